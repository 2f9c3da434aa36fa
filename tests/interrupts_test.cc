// End-to-end tests of interruptions: a signal that ends a run waits until
// no thread of it is writing over an old text or naming an output,
// whichever thread the signal reaches.

#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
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

} // namespace
