// End-to-end tests of runs that fail or are ended midway, by a failing
// call, a full disk, a size limit or a signal: every file stays as it was,
// and no temporary file is left behind.
//
// The same tests run against the Linux build and, under Wine, the Windows
// build (see end_to_end.h).

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "messages.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

// A run killed outright in the middle of its writing (taskkill /F, a
// lost process) leaves no temporary file: it is marked for deletion until
// its move, so Windows deletes it with the process. Ctrl-C (which Wine
// makes of SIGINT) does the same and ends the run with -1, never 0. The
// old output, or its absence, stays.
TEST_F(Quoril, InterruptedRunLeavesNothingBehind)
{
	WINDOWS_ONLY();
	if (target().kill_shim.empty())
		GTEST_SKIP() << "needs the kill shim (QUORIL_KILL_SHIM)";
	const Files before = {{"a.txt", repeat("\xE9", 100)}, {"a.htm", "old"}};
	make(before);
	for (bool ctrl_c : {false, true}) {
		wrapper_ = {"/usr/bin/env", "LD_PRELOAD=" + target().kill_shim};
		if (ctrl_c)
			wrapper_.push_back("QUORIL_SHIM_CTRL_C=1");
		for (const std::vector<std::string> &args :
		    {std::vector<std::string>{"a.txt", "a.htm", "/O"}, {"a.txt", "new.htm"}}) {
			SCOPED_TRACE(args[1] + (ctrl_c ? " Ctrl-C" : " killed"));
			Result r = run(args);
			EXPECT_EQ(r.status, ctrl_c ? expected_status(failed(ERROR_WRITE_OUTPUT, NO_CODE)) : -1);
			EXPECT_EQ(snapshot(), before);
		}
	}
}

// A run killed outright after its text is whole, as it looks at the old
// output one last time before moving the new text onto it (the shim kills
// it there), leaves no temporary file: the deletion mark stays on until
// the move itself, in a single run and in a folder run alike.
TEST_F(Quoril, RunKilledBeforeItsMoveLeavesNothingBehind)
{
	WINDOWS_ONLY();
	if (target().kill_shim.empty())
		GTEST_SKIP() << "needs the kill shim (QUORIL_KILL_SHIM)";
	struct {
		const char *name;
		Files before;
		std::vector<std::string> args;
		const char *old_output;
	} cases[] = {
	    {"single run", {{"a.txt", "caf\xE9"}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/O"}, "/a.htm"},
	    {"folder run", {{"in/a.txt", "caf\xE9"}, {"out/a.txt", "old"}},
		{"in", "out", "/O"}, "/out/a.txt"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		make(c.before);
		wrapper_ = {"/usr/bin/env", "LD_PRELOAD=" + target().kill_shim,
		    std::string("QUORIL_SHIM_KILL_AT=") + c.old_output};
		EXPECT_EQ(run(c.args).status, -1);
		Files after;
		for (const fs::directory_entry &e :
		    fs::recursive_directory_iterator(work_)) {
			if (e.is_regular_file())
				after[fs::relative(e.path(), work_).string()] = slurp(e.path());
		}
		EXPECT_EQ(after, c.before);
		fs::remove_all(work_);
		fs::create_directory(work_);
	}
}

// A file system of 64 KiB over the work folder, where we may mount one
// (as root). Every case's output is larger than that.
class FullDisk : public Quoril {
protected:
	bool mounted_ = false;

	void
	SetUp() override
	{
		Quoril::SetUp();
		if (mount("tmpfs", work_.c_str(), "tmpfs", 0, "size=64k") != 0)
			GTEST_SKIP() << "cannot mount a tmpfs here: "
				     << std::strerror(errno);
		mounted_ = true;
	}

	void
	TearDown() override
	{
		if (mounted_)
			umount2(work_.c_str(), MNT_DETACH);
		Quoril::TearDown();
	}
};

// Whatever the output was, it is exactly that after a failed write, and
// no temporary file is left behind.
TEST_F(FullDisk, FailedWriteLeavesEverythingAsItWas)
{
	const std::string big = repeat("\xE9", 12000);
	struct {
		const char *name;
		Files before;
		std::vector<std::string> args;
	} cases[] = {
	    {"new output", {{"a.txt", big}}, {"a.txt", "a.htm"}},
	    {"replacing an output", {{"a.txt", big}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/O"}},
	    {"in place", {{"a.txt", big}}, {"./a.txt", "a.txt", "/O"}},
	    // Pieces of a long input, written by two threads in turn.
	    {"/L, replacing an output", {{"a.htm", "old"}},
		{"../big.txt", "a.htm", "/O", "/L"}},
	    {"/L onto itself", {{"a.txt", big}}, {"./a.txt", "a.txt", "/O", "/L"}},
	};
	std::ofstream(root_ / "big.txt", std::ios::binary) << repeat(big, 30);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		make(c.before);
		expect(c.args, failed(ERROR_WRITE_OUTPUT, DISK_FULL));
		EXPECT_EQ(snapshot(), c.before);
		for (const auto &[name, content] : c.before)
			fs::remove(work_ / name);
	}
}

// A folder that refuses new files, holding an output we may write: the
// new text is written over the old one only once its whole room is
// reserved. On a disk too full for it, the run is refused and the old
// text stays whole; one that fits ends exactly where the new text does.
TEST_F(FullDisk, OldTextIsWrittenOverOnlyWithRoomForTheNew)
{
	POSIX_ONLY();
	const std::string old = repeat("old text ", 1000);
	make({{"a.txt", repeat("\xE9", 12000)}, {"b.txt", "caf\xE9"}, {"ro/a.htm", old}});
	fs::permissions(work_ / "ro/a.htm", fs::perms(0666));
	fs::permissions(work_ / "ro", fs::perms(0555));
	if (geteuid() == 0 && !as_nobody())
		GTEST_SKIP() << "nobody cannot run the program here";

	expect({"a.txt", "ro/a.htm", "/O"}, failed(ERROR_WRITE_OUTPUT, DISK_FULL));
	EXPECT_EQ(slurp(work_ / "ro/a.htm"), old);
	expect({"b.txt", "ro/a.htm", "/O"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "ro/a.htm"), "caf&#233;");
	fs::permissions(work_ / "ro", fs::perms(0755));
}

// Failures of single system calls, made with strace on the program.
TEST_F(Quoril, FailingCallsLeaveEverythingAsItWas)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	// big.txt's output takes two writes of the output buffer.
	const Files before = {{"a.txt", "caf\xE9"}, {"a.htm", "old"},
	    {"big.txt", repeat("\xE9", 10000)}};
	struct {
		const char *inject;
		std::vector<std::string> args;
		Outcome outcome;
		Files changed;
	} cases[] = {
	    {"write:error=EIO:when=1", {"a.txt", "a.htm", "/O"},
		failed(ERROR_WRITE_OUTPUT, IO_ERROR), {}},
	    {"write:error=EIO:when=2", {"big.txt", "a.htm", "/O"},
		failed(ERROR_WRITE_OUTPUT, IO_ERROR), {}},
	    {"write:error=EIO:when=2", {"big.txt", "new.htm"},
		failed(ERROR_WRITE_OUTPUT, IO_ERROR), {}},
	    // A file system that cannot lock: the check's refused lock
	    // leaves no code behind.
	    {"flock:error=ENOLCK:when=1", {"a.txt", "a.htm"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"rename,renameat,renameat2:error=EXDEV", {"a.txt", "a.htm", "/O"},
		failed(ERROR_CREATE_OUTPUT, CROSS_DEVICE), {}},
	    // A new output that another program creates after the check.
	    {"linkat:error=EEXIST", {"a.txt", "new.htm"},
		failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS), {}},
	    // Linking the unnamed file under its temporary name.
	    {"linkat:error=EIO", {"a.txt", "a.htm", "/O"},
		failed(ERROR_CREATE_OUTPUT, IO_ERROR), {}},
	    // No /proc (a chroot): no unnamed file, which could not be named.
	    {"access:error=ENOENT", {"a.txt", "a.htm", "/O"}, replaced(1),
		{{"a.htm", "caf&#233;"}}},
	    {"access:error=ENOENT", {"a.txt", "new.htm"}, replaced(1),
		{{"new.htm", "caf&#233;"}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.inject);
		make(before);
		wrapper_ = strace({"-o", "/dev/null", "-e",
		    std::string("inject=") + c.inject});
		expect_files(c.args, c.outcome, before, c.changed);
		fs::remove(work_ / "new.htm");
	}
}

// A file-size limit fails the write (EFBIG) instead of killing the run.
TEST_F(Quoril, FileSizeLimitIsAnError)
{
	POSIX_ONLY();
	const Files before = {{"a.txt", repeat("\xE9", 500)}, {"a.htm", "old"}};
	make(before);
	wrapper_ = {"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\""};
	expect({"a.txt", "a.htm", "/O"}, failed(ERROR_WRITE_OUTPUT, SIZE_LIMIT));
	expect({"a.txt", "b.htm"}, failed(ERROR_WRITE_OUTPUT, SIZE_LIMIT));
	EXPECT_EQ(snapshot(), before);
}

// Which openat call of a run, counted from 1 as strace's when= counts,
// makes its unnamed file; 0 where none does.
int
unnamed_file_call(const std::vector<std::string> &args, const fs::path &work,
    const fs::path &scratch)
{
	return call_index(args, work, scratch, "openat", "O_TMPFILE");
}

// Runs command in work and returns its wait status, with no core dump.
int
run_for_status(const std::vector<std::string> &command, const fs::path &work,
    const fs::path &scratch)
{
	rlimit core{};
	int status = 0;

	// The soft limit only, which can be raised again.
	getrlimit(RLIMIT_CORE, &core);
	const rlimit no_core = {0, core.rlim_max};
	setrlimit(RLIMIT_CORE, &no_core);
	int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
	pid_t pid = start_program(command, work, in, scratch / "out", scratch / "err");
	close(in);
	setrlimit(RLIMIT_CORE, &core);
	if (pid != -1)
		waitpid(pid, &status, 0);
	return status;
}

// A signal that ends a run in the middle of its writing leaves nothing
// behind: the unnamed file goes with the process, and a named one, where
// the file system has no unnamed files, is removed before the run dies
// of that same signal. The old output, or its absence, stays. strace
// sends the signal as the first write of the text begins, so where it
// lands is fixed, not a race.
TEST_F(Quoril, SignalLeavesNothingBehind)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	const Files before = {{"a.txt", repeat("\xE9", 100)}, {"a.htm", "old"}};
	const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM};
	for (bool named : {false, true}) {
		for (bool overwrite : {false, true}) {
			std::vector<std::string> args = {"a.txt", overwrite ? "a.htm" : "new.htm"};
			if (overwrite)
				args.push_back("/O");
			make(before);
			int call = named ? unnamed_file_call(args, work_, root_) : 0;
			ASSERT_TRUE(!named || call > 0);
			fs::remove(work_ / "new.htm");
			make(before);
			for (int signal_number : signals) {
				SCOPED_TRACE(std::string(named ? "named " : "unnamed ") +
				    args[1] + " " + strsignal(signal_number));
				std::vector<std::string> options = {"-o", "/dev/null", "-e",
				    "inject=write:signal=" + std::to_string(signal_number) +
				    ":when=1"};
				if (named) {
					options.insert(options.end(), {"-e",
					    "inject=openat:error=EOPNOTSUPP:when=" +
					    std::to_string(call)});
				}
				std::vector<std::string> command = strace(options);
				command.push_back(target().program);
				command.insert(command.end(), args.begin(), args.end());
				int status = run_for_status(command, work_, root_);
				EXPECT_TRUE(WIFSIGNALED(status) &&
				    WTERMSIG(status) == signal_number) << status;
				EXPECT_EQ(snapshot(), before);
			}
		}
	}
}

// Where the file system has no unnamed files, the named temporary file
// takes the output's name as before, and still never replaces a name
// that appeared since the check.
TEST_F(Quoril, NamedTemporaryFileWhereNoUnnamedOne)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	const Files before = {{"a.txt", "caf\xE9"}, {"a.htm", "old"}};
	struct {
		std::vector<std::string> args;
		const char *inject;
		Outcome outcome;
		Files changed;
	} cases[] = {
	    {{"a.txt", "a.htm", "/O"}, nullptr, replaced(1), {{"a.htm", "caf&#233;"}}},
	    {{"a.txt", "new.htm"}, nullptr, replaced(1), {{"new.htm", "caf&#233;"}}},
	    {{"a.txt", "new.htm"}, "renameat2:error=EEXIST",
		failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS), {}},
	    // A file system that cannot refuse to replace in one call.
	    {{"a.txt", "new.htm"}, "renameat2:error=EINVAL", replaced(1),
		{{"new.htm", "caf&#233;"}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[1] + " " + (c.inject ? c.inject : ""));
		make(before);
		int call = unnamed_file_call(c.args, work_, root_);
		ASSERT_GT(call, 0);
		fs::remove(work_ / "new.htm");
		make(before);
		wrapper_ = strace({"-o", "/dev/null", "-e",
		    "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call)});
		if (c.inject != nullptr)
			wrapper_.insert(wrapper_.end(), {"-e", std::string("inject=") + c.inject});
		expect_files(c.args, c.outcome, before, c.changed);
		fs::remove(work_ / "new.htm");
	}
}

} // namespace
