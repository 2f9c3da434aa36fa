// End-to-end tests of interruptions: a signal that ends a run waits until
// no thread of it is writing over an old text or naming an output,
// whichever thread the signal reaches, and leaves no temporary file and
// no empty folder that the run made.

#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "program.h"

namespace {

// Any file left under folder whose name begins as the program's
// temporary files do.
std::vector<std::string>
temporary_files(const fs::path &folder)
{
	std::vector<std::string> found;

	for (const auto &e : fs::recursive_directory_iterator(folder)) {
		if (e.path().filename().string().rfind(".quoril-", 0) == 0)
			found.push_back(e.path().string());
	}
	return found;
}

// A folder run as a user who may write the old outputs but not their
// folder, so that each old text is written over in place. A helper thread
// is held by strace in its second write over f2's old text, the first one
// done, and SIGTERM is then sent to the process: the kernel gives it to
// the run's main thread, as the helpers keep every signal off. The run
// must wait for the helper's step to end, and then die of that signal:
// f2 whole and new, every other output old or new, nothing else left.
// Before the hold was the process's, f2 kept the new text's first 32 KiB
// over the old text's rest.
TEST_F(Quoril, InterruptWaitsForAHelperWritingInPlace)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	const std::string old = repeat("old text ", 10000);
	const std::vector<std::string> names = {"f1", "f2", "f3", "f4"};
	for (const std::string &name : names) {
		make({{"in/" + name, repeat("\xE9", name == "f2" ? 20000 : 200)},
		    {"out/" + name, old}});
		fs::permissions(work_ / "out" / name, fs::perms(0666));
	}
	fs::permissions(work_ / "out", fs::perms(0555));
	if (geteuid() == 0 && !as_nobody())
		GTEST_SKIP() << "nobody cannot run the program here";
	const fs::path held = work_ / "out/f2";
	pid_t tracer = start_traced({"-f", "-o", "/dev/null", "-P",
	    held.string(), "-e", "trace=write", "-e",
	    "inject=write:delay_enter=3000000:when=2"}, {"in", "out", "/O"});
	ASSERT_NE(tracer, -1);
	// The helper is in the held write once the first one is on the disk
	// and a thread writes to f2 again. A bound, never a wait for timing.
	const std::string first = repeat("&#233;", 20000).substr(0, 32768);
	auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	pid_t run = -1;
	bool held_now = false;
	while (!held_now && std::chrono::steady_clock::now() < give_up) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		// strace starts children of its own first, to try ptrace.
		run = child_of(tracer);
		held_now = run != -1 && slurp(held).substr(0, first.size()) == first &&
		    in_call(run, SYS_write, held);
	}
	if (held_now) {
		EXPECT_EQ(kill(run, SIGTERM), 0);
	}
	int status = 0;
	waitpid(tracer, &status, 0);
	fs::permissions(work_ / "out", fs::perms(0755));
	ASSERT_TRUE(held_now) << "the helper was never held in its write";

	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
	EXPECT_TRUE(slurp(held) == repeat("&#233;", 20000));
	for (const std::string &name : names) {
		std::string text = slurp(work_ / "out" / name);
		EXPECT_TRUE(text == old || text == repeat("&#233;", 200) ||
		    name == "f2") << name;
	}
	EXPECT_EQ(temporary_files(work_ / "out"), std::vector<std::string>{});
}

// Every path below folder, relative to it, in order; none where it is
// missing.
std::vector<std::string>
paths_below(const fs::path &folder)
{
	std::vector<std::string> found;
	std::error_code missing;

	for (const auto &e : fs::recursive_directory_iterator(folder, missing))
		found.push_back(fs::relative(e.path(), folder).string());
	std::sort(found.begin(), found.end());
	return found;
}

// A signal that ends a folder run removes the folders it made that are
// still empty, as a failed run does, and then the run dies of it; the
// input is untouched. SIGTERM comes as the run's main thread makes the
// output folder, and as it makes a folder deep below it (strace), and
// while a helper reads the second file, held there by strace, under a
// limit of 8 open files where each file is flushed on its own: the first
// file's folder then stays, with its output whole, and nothing else.
// Before, every folder made stayed behind.
TEST_F(Quoril, InterruptedFolderRunLeavesNoEmptyFolder)
{
	NEEDS_STRACE();
	const Files in = {{"in/a/1.txt", "caf\xE9"}, {"in/b/c/2.txt", "caf\xE9"},
	    {"in/d/3.txt", "caf\xE9"}};
	const fs::path second = work_ / "in/b/c/2.txt";
	make(in);
	struct {
		std::vector<std::string> trace;
		std::vector<std::string> left;  // every path left below out
	} cases[] = {
	    {{"-e", "inject=mkdirat:signal=SIGTERM:when=1"}, {}},
	    {{"-e", "inject=mkdirat:signal=SIGTERM:when=4"}, {}},
	    {{"-f", "-P", second.string(), "-e", "trace=read", "-e",
		"inject=read:delay_enter=5000000:when=1"}, {"a", "a/1.txt"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.trace.back());
		bool held = c.trace[0] == "-f";
		std::vector<std::string> options = {"-o", "/dev/null"};
		options.insert(options.end(), c.trace.begin(), c.trace.end());
		wrapper_.clear();
		if (held)
			wrapper_ = {"/bin/sh", "-c", "ulimit -n 8 && exec \"$0\" \"$@\""};
		pid_t tracer = start_traced(options, {"in", "out"});
		ASSERT_NE(tracer, -1);
		if (held) {
			pid_t run = wait_in_call(tracer, SYS_read, second);
			EXPECT_NE(run, -1) << "the read was never held";
			if (run != -1) {
				EXPECT_EQ(kill(run, SIGTERM), 0);
			}
		}
		int status = 0;
		waitpid(tracer, &status, 0);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
		    << status;
		for (const auto &[name, text] : in)
			EXPECT_EQ(slurp(work_ / name), text) << name;
		EXPECT_EQ(paths_below(work_ / "out"), c.left);
		EXPECT_EQ(fs::exists(work_ / "out"), !c.left.empty());
		if (!c.left.empty()) {
			EXPECT_EQ(slurp(work_ / "out/a/1.txt"), "caf&#233;");
		}
		fs::remove_all(work_ / "out");
	}
}

// On Windows a console event that ends a folder run removes the folders
// it made that are still empty. The kill shim turns a thread's write of a
// text into Ctrl-C and holds it there, so that the threads are held in
// the first of the 100 files of a/ long before any could reach the last
// file, whose folder z/ is made but holds nothing: it goes. A file of a/
// whose held write Ctrl-C cut short may be done, whole; the texts under
// way go only with the process. Before, z/ stayed.
TEST_F(Quoril, ConsoleEventRemovesEmptyFolders)
{
	WINDOWS_ONLY();
	if (target().kill_shim.empty())
		GTEST_SKIP() << "needs the kill shim (QUORIL_KILL_SHIM)";
	Files in;
	for (int i = 100; i < 200; i++)
		in["in/a/" + std::to_string(i) + ".txt"] = "caf\xE9";
	in["in/z/9.txt"] = "caf\xE9";
	make(in);
	wrapper_ = {"/usr/bin/env", "LD_PRELOAD=" + target().kill_shim,
	    "QUORIL_SHIM_CTRL_C=1"};
	pid_t pid = start(command({"in", "out"}));
	// Wine, ending a process while several of its threads are held in
	// a write, deadlocks now and then (about once in 60 runs on a busy
	// machine): the run has removed what it removes and called
	// TerminateProcess, which never returns. What is on the disk is
	// then checked all the same; only the status cannot be.
	int status = wait_for_ending(pid, work_, std::chrono::seconds(90));
	if (status == STUCK_ENDING)
		std::cout << "Wine deadlocked ending the run; its status is "
			     "not checked\n";
	else
		EXPECT_EQ(status, expected_status(failed(ERROR_WRITE_OUTPUT, NO_CODE)));
	std::vector<std::string> left = paths_below(work_ / "out");
	ASSERT_FALSE(left.empty());
	EXPECT_EQ(left[0], "a");
	for (size_t i = 1; i < left.size(); i++) {
		EXPECT_EQ(left[i].rfind("a/", 0), 0u) << left[i];
		// A temporary file that a thread was making as the event
		// came (under Wine, once in about 30 runs, empty) belongs to
		// the temporary files' own tests, not to this one.
		if (left[i].rfind("a/quoril-", 0) != 0 &&
		    fs::is_regular_file(work_ / "out" / left[i])) {
			EXPECT_EQ(slurp(work_ / "out" / left[i]), "caf&#233;") << left[i];
		}
	}
}

} // namespace
