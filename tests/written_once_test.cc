// End-to-end tests of a folder run in which two inputs have one output
// file: an output folder that does not tell names apart by case (Windows;
// a case-folding folder on Linux), where Case.txt and case.txt meet, or
// two names of one file written over in place. The run writes the file
// once, for whichever input's output takes it first, and refuses the
// other with its line; it never replaces its own output.

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "messages.h"
#include "program.h"

namespace {

class WrittenOnce : public Quoril {
protected:
	bool mounted_ = false;

	void
	TearDown() override
	{
		if (mounted_)
			umount2((work_ / "out").c_str(), MNT_DETACH);
		Quoril::TearDown();
	}

	// Makes work_/out a case-folding folder: on Windows any folder; on
	// Linux one of an ext4 image made with casefold, mounted over it,
	// where the kernel and we may (root, loop devices, CONFIG_UNICODE).
	bool
	make_folded_output(std::string &why)
	{
		fs::create_directory(work_ / "out");
		if (target().windows)
			return true;
		const std::string image = (root_ / "folded.img").string();
		const std::string out = (work_ / "out").string();
		const std::string setup = "truncate -s 16M " + image +
		    " && mkfs.ext4 -q -O casefold " + image +
		    " && mount -o loop " + image + " " + out;
		if (std::system((setup + " 2>/dev/null").c_str()) != 0) {
			why = "cannot mount a casefold ext4 image here";
			return false;
		}
		mounted_ = true;
		fs::create_directory(work_ / "out/f");
		if (std::system(("chattr +F " + out + "/f 2>/dev/null").c_str())
		    != 0) {
			why = "cannot make a case-folding folder here";
			return false;
		}
		return true;
	}
};

// The run that tracer traces, once strace has seen it stopped by
// SIGSTOP in its trace, or -1 after a minute: a bound, never a wait for
// timing.
pid_t
stopped_run(pid_t tracer, const fs::path &trace)
{
	auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);

	while (std::chrono::steady_clock::now() < give_up) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		if (slurp(trace).find("--- stopped by SIGSTOP ---") != std::string::npos)
			return child_of(tracer);
	}
	return -1;
}

// A file's inode and birth time (statx), or {0, 0} where it has none.
std::pair<uint64_t, uint64_t>
inode_and_birth(const fs::path &path)
{
	struct statx st;

	if (statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) == -1 ||
	    (st.stx_mask & STATX_BTIME) == 0)
		return {0, 0};
	return {st.stx_ino, static_cast<uint64_t>(st.stx_btime.tv_sec) *
	    1000000000u + st.stx_btime.tv_nsec};
}

// The folder that folds case: out itself under Wine, out/f on Linux.
std::string
folded(const std::string &below)
{
	return target().windows ? "out" + below : "out/f" + below;
}

TEST_F(WrittenOnce, SecondInputOfOneOutputIsRefused)
{
	std::string why;
	if (!make_folded_output(why))
		GTEST_SKIP() << why;
	make({{"in/Case.txt", "upper\xE9"}, {"in/case.txt", "lower\xE9"}});

	Result r = run({"in", folded(""), "/O"});
	const std::string taken = folder_line(failed(ERROR_OUTPUT_TAKEN,
	    ALREADY_EXISTS));
	const std::string done = folder_line(replaced(1));
	// Which input's output takes the name first is the threads' race;
	// either way the other is refused and the first kept.
	std::string upper_first = folder_report({{"Case.txt", done},
	    {"case.txt", taken}}, 1, 1, 1);
	std::string lower_first = folder_report({{"Case.txt", taken},
	    {"case.txt", done}}, 1, 1, 1);
	EXPECT_TRUE(r.out == upper_first || r.out == lower_first) << r.out;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(failed(ERROR_OUTPUT_TAKEN, NO_CODE)));
	std::vector<fs::path> outputs;
	for (const fs::directory_entry &e :
	    fs::directory_iterator(work_ / folded("")))
		outputs.push_back(e.path());
	ASSERT_EQ(outputs.size(), 1u);
	EXPECT_EQ(slurp(outputs[0]), r.out == upper_first ? "upper&#233;"
	    : "lower&#233;");
}

// Another process frees the inode of an output that the run wrote
// (out/a.txt) and makes the next old output (out/b.txt) anew, which gets
// that inode again (ext4, mounted over out). The run stops (strace,
// SIGSTOP) as it opens b.txt, one helper thread (a low limit on open
// files) having flushed and closed a.txt's output on its own. The new
// file is none that the run wrote: it is replaced as any old output is.
TEST_F(WrittenOnce, ReusedInodeIsNoOutputOfTheRun)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	fs::create_directory(work_ / "out");
	const std::string image = (root_ / "ext4.img").string();
	const std::string setup = "truncate -s 16M " + image +
	    " && mkfs.ext4 -q -I 256 " + image + " && mount -o loop " + image +
	    " " + (work_ / "out").string();
	if (std::system((setup + " 2>/dev/null").c_str()) != 0)
		GTEST_SKIP() << "cannot mount an ext4 image here";
	mounted_ = true;
	make({{"in/a.txt", "A\xE9"}, {"in/b.txt", "B\xE9"}, {"out/b.txt", "old"}});
	wrapper_ = {"/bin/sh", "-c", "ulimit -n 8 && exec \"$0\" \"$@\""};
	pid_t tracer = start_traced({"-f", "-o", (root_ / "trace").string(), "-P",
	    (work_ / "in/b.txt").string(), "-e", "trace=flock", "-e",
	    "inject=flock:signal=SIGSTOP:when=1"}, {"in", "out", "/O"});
	ASSERT_NE(tracer, -1);
	pid_t run = stopped_run(tracer, root_ / "trace");
	if (run != -1) {
		auto written = inode_and_birth(work_ / "out/a.txt");
		fs::rename(work_ / "out/b.txt", work_ / "out/kept");
		fs::remove(work_ / "out/a.txt");
		// Made again until the coarse clock of birth times has moved on.
		auto made = written;
		for (int tries = 0; tries < 100000 && written.second != 0 &&
		    made == written; tries++) {
			fs::remove(work_ / "out/b.txt");
			std::ofstream(work_ / "out/b.txt") << "another";
			made = inode_and_birth(work_ / "out/b.txt");
		}
		EXPECT_NE(written.second, 0u) << "ext4 here keeps no birth time";
		EXPECT_EQ(made.first, written.first) << "the inode was not reused";
		EXPECT_NE(made.second, written.second);
		kill(run, SIGCONT);
	} else if (child_of(tracer) != -1) {
		kill(child_of(tracer), SIGKILL);
	}
	int status = wait_program(tracer);
	ASSERT_NE(run, -1) << "the run never stopped";
	EXPECT_EQ(slurp(root_ / "out"), folder_report({{"a.txt",
	    folder_line(replaced(1))}, {"b.txt", folder_line(replaced(1))}},
	    2, 0, 2));
	EXPECT_EQ(status, 2);
	EXPECT_EQ(slurp(work_ / "out/b.txt"), "B&#233;");
	EXPECT_EQ(slurp(work_ / "out/kept"), "old");
}

// Two names of one file (hard links) in a folder that refuses new files,
// so that each output would be written over in place: the run writes
// neither, as each would write over the other name's text too (31); the
// file keeps its old text under both names. One helper thread (a low
// limit on open files) takes them in order.
TEST_F(WrittenOnce, SecondNameOfOneFileWrittenInPlaceIsRefused)
{
	POSIX_ONLY();
	make({{"in/a.txt", "first\xE9"}, {"in/b.txt", "second\xE9"},
	    {"ro/a.txt", "the old text"}});
	fs::create_hard_link(work_ / "ro/a.txt", work_ / "ro/b.txt");
	fs::permissions(work_ / "ro/a.txt", fs::perms(0666));
	fs::permissions(work_ / "ro", fs::perms(0555));
	if (geteuid() == 0 && !as_nobody())
		GTEST_SKIP() << "nobody cannot run the program here";
	wrapper_.insert(wrapper_.end(), {"/bin/sh", "-c",
	    "ulimit -n 8 && exec \"$0\" \"$@\""});

	Result r = run({"in", "ro", "/O"});
	fs::permissions(work_ / "ro", fs::perms(0755));
	EXPECT_EQ(r.out, folder_report({{"a.txt", folder_line(failed(
	    ERROR_CREATE_OUTPUT, OTHER_NAMES))}, {"b.txt", folder_line(failed(
	    ERROR_CREATE_OUTPUT, OTHER_NAMES))}}, 0, 2, 0));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(failed(ERROR_CREATE_OUTPUT, NO_CODE)));
	EXPECT_EQ(slurp(work_ / "ro/a.txt"), "the old text");
	EXPECT_TRUE(fs::equivalent(work_ / "ro/a.txt", work_ / "ro/b.txt"));
}

// Two names of one existing output (hard links) in a folder that takes
// new files, with /O: one helper thread (strace fails the run's second
// thread) parks the first output with the old file locked until its
// batch is flushed. Each name is an output of its own, replaced by its
// own text; the second failed on the first's lock (11).
TEST_F(WrittenOnce, ParkedOutputKeepsNoOtherNameOfItsFileFromTheRun)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	make({{"in/a.txt", "A\xE9"}, {"in/b.txt", "B\xE9"},
	    {"out/b.txt", "the old text"}});
	fs::create_hard_link(work_ / "out/b.txt", work_ / "out/a.txt");
	wrapper_ = strace({"-f", "-o", "/dev/null", "-e",
	    "inject=clone3:error=EAGAIN:when=2+"});

	Result r = run({"in", "out", "/O"});
	EXPECT_EQ(r.out, folder_report({{"a.txt", folder_line(replaced(1))},
	    {"b.txt", folder_line(replaced(1))}}, 2, 0, 2));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(slurp(work_ / "out/a.txt"), "A&#233;");
	EXPECT_EQ(slurp(work_ / "out/b.txt"), "B&#233;");
}

// An existing output that is another name of a later input (a hard
// link), with /O and one helper thread as above: the first output is
// parked with that file locked, and the input is still read through its
// other name. Each output gets its own input's text; the input stays.
TEST_F(WrittenOnce, ParkedOutputKeepsNoInputOfTheRunUnread)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	make({{"in/a.txt", "A\xE9"}, {"in/b.txt", "B\xE9"}, {"out", DIR}});
	fs::create_hard_link(work_ / "in/b.txt", work_ / "out/a.txt");
	wrapper_ = strace({"-f", "-o", "/dev/null", "-e",
	    "inject=clone3:error=EAGAIN:when=2+"});

	Result r = run({"in", "out", "/O"});
	EXPECT_EQ(r.out, folder_report({{"a.txt", folder_line(replaced(1))},
	    {"b.txt", folder_line(replaced(1))}}, 2, 0, 2));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(slurp(work_ / "out/a.txt"), "A&#233;");
	EXPECT_EQ(slurp(work_ / "out/b.txt"), "B&#233;");
	EXPECT_EQ(slurp(work_ / "in/b.txt"), "B\xE9");
}

} // namespace
