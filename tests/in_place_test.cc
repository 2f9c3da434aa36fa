// End-to-end tests of outputs written in place (POSIX): an old text
// written over from an input read twice (/L, in a folder that refuses new
// files) while another process changes that input, and outputs named
// through the kernel's links to open files (/proc/self/fd/N, /dev/stdout).

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "program.h"
#include "reference.h"

namespace {

// What another process does to the input while the run holds it.
enum Change { APPEND, TRUNCATE, REWRITE };

const char *const CHANGE_NAMES[] = {"append", "truncate", "rewrite"};

// Makes the change to the file at path, as any writer would: the kernel
// makes it wait while the run holds the file.
void
change(const fs::path &path, Change c)
{
	if (c == TRUNCATE) {
		EXPECT_EQ(truncate(path.c_str(), 1000), 0);
		return;
	}
	int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (c == APPEND ? O_APPEND : 0));
	ASSERT_NE(fd, -1);
	EXPECT_EQ(write(fd, "changed", 7), 7);
	close(fd);
}

// The input's text after the change.
std::string
changed(const std::string &text, Change c)
{
	if (c == APPEND)
		return text + "changed";
	if (c == TRUNCATE)
		return text.substr(0, 1000);
	return "changed" + text.substr(7);
}

// A run as the user nobody of in.txt (nobody's, as a lease needs its
// owner) over ro/f.htm, writable in a folder that is not: the old text
// is written over in place, after a first pass over the input.
class OverOldText : public Quoril {
protected:
	const std::string text_ = repeat("caf\xE9 ", 40000);
	const std::string old_ = repeat("old text ", 5000);
	fs::path input_;
	fs::path output_;

	// False where nobody cannot run the program here.
	bool
	set_up()
	{
		input_ = work_ / "in.txt";
		output_ = work_ / "ro/f.htm";
		make({{"in.txt", text_}, {"ro/f.htm", old_}});
		fs::permissions(output_, fs::perms(0666));
		fs::permissions(work_ / "ro", fs::perms(0555));
		if (geteuid() != 0)
			return true;
		EXPECT_EQ(chown(input_.c_str(), 65534, 65534), 0);
		return as_nobody();
	}

	// Lets the test change ro/ again, if it was made.
	void
	open_up()
	{
		std::error_code absent;
		fs::permissions(work_ / "ro", fs::perms(0755), absent);
	}

	void
	TearDown() override
	{
		open_up();
		Quoril::TearDown();
	}
};

// The standard input ("-") is read once, never twice: neither a file
// (the shell's, which others may read further, and which no lease may
// hold past the run) nor a pipe can be measured before the old text is
// written over, so the run is refused, the old text whole.
TEST_F(OverOldText, StandardInputIsNeverReadTwice)
{
	POSIX_ONLY();
	if (!set_up())
		GTEST_SKIP() << "nobody cannot run the program here";
	const std::vector<std::string> as_user = wrapper_;
	for (const char *shell : {"\"$0\" \"$@\" <in.txt",
	    "cat in.txt | \"$0\" \"$@\""}) {
		SCOPED_TRACE(shell);
		wrapper_ = as_user;
		wrapper_.insert(wrapper_.end(), {"/bin/sh", "-c", shell});
		expect({"-", "ro/f.htm", "/O"},
		    failed(ERROR_WRITE_OUTPUT, ILLEGAL_SEEK));
		EXPECT_TRUE(slurp(output_) == old_);
	}
}

// The run is held by strace at a call (between its two passes over the
// input, or in its second write over the old text), and another process
// then asks to change the input: a writer that opens it without waiting
// is refused at once (the run holds it), which starts the lease's break;
// then it changes the input, waiting as the kernel makes it. Held between
// the passes, the run sees the writer before the old text is touched,
// and refuses with 11, the old text whole. Held in its writing, it
// finishes from the input it measured, and the change lands after it.
// Before the input was held, an append between the passes made the run
// fail with 28 after it had written over the old text.
TEST_F(OverOldText, WriterWaitsOrTheRunIsRefusedWhole)
{
	NEEDS_STRACE();
	const Encoded want = reference(text_);
	struct Hold {
		const char *where;
		std::string strace_call;
		long call;
		const fs::path *file;
		Outcome outcome;
		bool converted;
	} holds[] = {
	    {"between the passes", "lseek", SYS_lseek, &input_,
		failed(ERROR_WRITE_OUTPUT, LOCKED), false},
	    {"writing over the old text", "write", SYS_write, &output_,
		replaced(want.replaced), true},
	};
	for (const Hold &h : holds) {
		for (Change c : {APPEND, TRUNCATE, REWRITE}) {
			SCOPED_TRACE(std::string(h.where) + ", " + CHANGE_NAMES[c]);
			open_up();
			if (!set_up())
				GTEST_SKIP() << "nobody cannot run the program here";
			pid_t tracer = start_traced({"-f", "-o", "/dev/null",
			    "-P", h.file->string(), "-e", "trace=" + h.strace_call, "-e",
			    "inject=" + h.strace_call + ":delay_enter=3000000:when=2"},
			    {"in.txt", "ro/f.htm", "/O", "/L"});
			ASSERT_NE(tracer, -1);
			bool held = wait_in_call(tracer, h.call, *h.file) != -1;
			std::thread writer;
			if (held) {
				int fd = open(input_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
				EXPECT_TRUE(fd == -1 && errno == EWOULDBLOCK);
				if (fd != -1)
					close(fd);
				writer = std::thread(change, input_, c);
			}
			int status = wait_program(tracer);
			if (writer.joinable())
				writer.join();
			ASSERT_TRUE(held) << "the run was never held";

			EXPECT_EQ(slurp(root_ / "out"), expected_out(h.outcome));
			EXPECT_EQ(status, expected_status(h.outcome));
			EXPECT_TRUE(slurp(output_) == (h.converted ? want.text : old_));
			EXPECT_TRUE(slurp(input_) == changed(text_, c));
		}
	}
}

// An input that the run cannot hold is refused before the old text is
// touched: one that another process has open for writing (11), and one
// of another user's, which only its owner may hold (13).
TEST_F(OverOldText, InputThatCannotBeHeldIsRefused)
{
	POSIX_ONLY();
	if (!set_up())
		GTEST_SKIP() << "nobody cannot run the program here";
	int fd = open(input_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
	ASSERT_NE(fd, -1);
	expect({"in.txt", "ro/f.htm", "/O", "/L"}, failed(ERROR_WRITE_OUTPUT, LOCKED));
	close(fd);
	EXPECT_TRUE(slurp(output_) == old_);
	if (geteuid() == 0) {
		ASSERT_EQ(chown(input_.c_str(), 0, 0), 0);
		expect({"in.txt", "ro/f.htm", "/O", "/L"},
		    failed(ERROR_WRITE_OUTPUT, ACCESS_DENIED));
		EXPECT_TRUE(slurp(output_) == old_);
		ASSERT_EQ(chown(input_.c_str(), 65534, 65534), 0);
	}
	expect({"in.txt", "ro/f.htm", "/O", "/L"}, replaced(reference(text_).replaced));
	EXPECT_TRUE(slurp(output_) == reference(text_).text);
}

// The old text written over in place is the file that was checked and
// held: another file moved onto its name meanwhile (by the folder's
// owner, here while strace holds the run at its look at the folder's
// flags) is not written, and the run is refused with 11. (The new text
// went into the other file, which no lock of the run guarded.)
TEST_F(OverOldText, FileMovedOntoTheNameIsNotWrittenOver)
{
	NEEDS_STRACE();
	if (!set_up())
		GTEST_SKIP() << "nobody cannot run the program here";
	make({{"ro/g.htm", "another file\n"}});
	fs::permissions(work_ / "ro/g.htm", fs::perms(0666));
	pid_t tracer = start_traced({"-f", "-o", "/dev/null", "-P",
	    (work_ / "ro").string(), "-e", "trace=ioctl", "-e",
	    "inject=ioctl:delay_enter=3000000:when=1"},
	    {"in.txt", "ro/f.htm", "/O", "/L"});
	ASSERT_NE(tracer, -1);
	bool held = wait_in_call(tracer, SYS_ioctl, work_ / "ro") != -1;
	if (held)
		fs::rename(work_ / "ro/g.htm", output_);
	int status = wait_program(tracer);
	ASSERT_TRUE(held) << "the run was never held";

	EXPECT_EQ(slurp(root_ / "out"), expected_out(failed(ERROR_CREATE_OUTPUT, LOCKED)));
	EXPECT_EQ(status, expected_status(failed(ERROR_CREATE_OUTPUT, LOCKED)));
	EXPECT_TRUE(slurp(output_) == "another file\n");
}

// An old text with other names is never written over in place: they
// would read the new text. Another name outside, or the run's own input
// in a folder run, keeps the old text, and the output is refused (31).
TEST_F(OverOldText, OldTextWithOtherNamesIsRefused)
{
	if (!set_up())
		GTEST_SKIP() << "nobody cannot run the program here";
	open_up();
	make({{"in/a.txt", "a\xE9"}, {"in/b.txt", "b\xE9"}});
	fs::create_hard_link(output_, work_ / "keep.htm");
	fs::create_hard_link(work_ / "in/b.txt", work_ / "ro/a.txt");
	fs::permissions(work_ / "ro/a.txt", fs::perms(0666));
	ASSERT_EQ(chown((work_ / "in/b.txt").c_str(), 65534, 65534), 0);
	fs::permissions(work_ / "ro", fs::perms(0555));

	expect({"in.txt", "ro/f.htm", "/O", "/L"},
	    failed(ERROR_CREATE_OUTPUT, OTHER_NAMES));
	EXPECT_TRUE(slurp(work_ / "keep.htm") == old_);
	Result r = run({"in", "ro", "/O"});
	EXPECT_EQ(r.out, folder_report({{"a.txt", folder_line(failed(
	    ERROR_CREATE_OUTPUT, OTHER_NAMES))}, {"b.txt", folder_line(failed(
	    ERROR_CREATE_OUTPUT, ACCESS_DENIED))}}, 0, 2, 0));
	EXPECT_EQ(slurp(work_ / "in/b.txt"), "b\xE9");
}

// A writer that waits out the lease's break time (45 s by default) may
// change the input in the middle of the second pass, after the old text
// was touched: the run checks that it read the input exactly as it held
// it, and fails (11) rather than vouch for a text made of two inputs.
// strace stands in for the lapsed lease: the run's fcntl calls on its two
// files are F_SETSIG, F_SETLEASE and F_GETLEASE, and the last two succeed
// without a lease, so that a writer open from before the run appends to
// the input, or cuts it, while the run is held in its second write.
TEST_F(OverOldText, InputChangedInTheSecondPassFailsTheRun)
{
	NEEDS_STRACE();
	for (Change c : {APPEND, TRUNCATE}) {
		SCOPED_TRACE(CHANGE_NAMES[c]);
		open_up();
		if (!set_up())
			GTEST_SKIP() << "nobody cannot run the program here";
		int writer = open(input_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
		ASSERT_NE(writer, -1);
		pid_t tracer = start_traced({"-f", "-o", "/dev/null",
		    "-P", input_.string(), "-P", output_.string(), "-e",
		    "trace=fcntl,write", "-e", "inject=fcntl:retval=0:when=2..3", "-e",
		    "inject=write:delay_enter=3000000:when=2"},
		    {"in.txt", "ro/f.htm", "/O", "/L"});
		ASSERT_NE(tracer, -1);
		bool held = wait_in_call(tracer, SYS_write, output_) != -1;
		if (held && c == APPEND) {
			EXPECT_EQ(write(writer, "changed", 7), 7);
		}
		if (held && c == TRUNCATE) {
			EXPECT_EQ(ftruncate(writer, 1000), 0);
		}
		int status = wait_program(tracer);
		close(writer);
		ASSERT_TRUE(held) << "the run was never held";

		EXPECT_EQ(slurp(root_ / "out"), expected_out(failed(ERROR_READ_INPUT, LOCKED)));
		EXPECT_EQ(status, expected_status(failed(ERROR_READ_INPUT, LOCKED)));
	}
}

// A name through a kernel link to an open file is written through it:
// a deleted file open as descriptor 3 is written from its start and cut
// to the new text's length (it kept the old text's tail); the run's own
// standard output is written through that descriptor, so that >> appends
// (it replaced log.txt with a new file, and the report went to that one)
// and > writes from where the shell left it; the report follows the
// text. Without /O such an output exists, and is refused as any other;
// the input itself as output is refused as busy.
TEST_F(Quoril, KernelLinksAreWrittenThrough)
{
	POSIX_ONLY();
	const std::string old = "old text, longer than the new one\n";
	struct {
		const char *name;
		std::string shell;  // runs "$0" "$@", the program and its arguments
		std::vector<std::string> args;
		Outcome outcome;
		std::string left;   // what the file holds after the run, less the report
		bool reported;      // whether the report went to that file too
	} cases[] = {
	    {"a deleted file", "exec 3<>j && rm j && \"$0\" \"$@\"; s=$?; cat <&3 >left; exit $s",
		{"s.txt", "/proc/self/fd/3", "/O"}, replaced(1), "caf&#233;", false},
	    {"a deleted file through /dev/fd",
		"exec 3<>j && rm j && \"$0\" \"$@\"; s=$?; cat <&3 >left; exit $s",
		{"s.txt", "/dev/fd/3", "/O"}, replaced(1), "caf&#233;", false},
	    {"a deleted file without /O",
		"exec 3<>j && rm j && \"$0\" \"$@\"; s=$?; cat <&3 >left; exit $s",
		{"s.txt", "/proc/self/fd/3"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE),
		old, false},
	    {">>", "\"$0\" \"$@\" >>j; s=$?; mv j left; exit $s",
		{"s.txt", "/dev/stdout", "/O"}, replaced(1), old + "caf&#233;", true},
	    {">", "\"$0\" \"$@\" >j; s=$?; mv j left; exit $s",
		{"s.txt", "/dev/stdout", "/O"}, replaced(1), "caf&#233;", true},
	    {"2>>", "\"$0\" \"$@\" 2>>j; s=$?; mv j left; exit $s",
		{"s.txt", "/dev/stderr", "/O"}, replaced(1), old + "caf&#233;", false},
	    {">> without /O", "\"$0\" \"$@\" >>j; s=$?; mv j left; exit $s",
		{"s.txt", "/dev/stdout"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), old, true},
	    {"the input as >>", "\"$0\" \"$@\" >>j; s=$?; mv j left; exit $s",
		{"j", "/dev/stdout", "/O", "/L"}, failed(ERROR_CREATE_OUTPUT, BUSY), old, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		make({{"s.txt", "caf\xE9"}, {"j", old}});
		wrapper_ = {"/bin/sh", "-c", c.shell};
		Result r = run(c.args);
		EXPECT_EQ(r.status, expected_status(c.outcome));
		EXPECT_EQ(r.err, "");
		std::string report = expected_out(c.outcome);
		EXPECT_EQ(slurp(work_ / "left"), c.left + (c.reported ? report : ""));
		EXPECT_EQ(r.out, c.reported ? "" : report);
		EXPECT_EQ(snapshot(), (Files{{"s.txt", "caf\xE9"},
		    {"left", slurp(work_ / "left")}}));
		fs::remove(work_ / "left");
	}
}

// A file of /sys says it holds 4,096 bytes whatever its text: the run,
// over an old text in place through descriptor 3, read fewer in its
// first pass than the size it holds the input at, and is refused then,
// old text whole. (It wrote over the old text and failed at its end.)
TEST_F(Quoril, InputShorterThanItsSizeLeavesTheOldTextWhole)
{
	POSIX_ONLY();
	const char *input = "/sys/devices/system/cpu/online";
	struct stat st;
	if (stat(input, &st) != 0 || !S_ISREG(st.st_mode) ||
	    static_cast<size_t>(st.st_size) == slurp(input).size())
		GTEST_SKIP() << "no file in /sys shorter than its size here";
	const std::string old(5000, 'O');
	make({{"j", old}});
	wrapper_ = {"/bin/sh", "-c", "exec 3<>j && \"$0\" \"$@\""};

	Result r = run({input, "/proc/self/fd/3", "/O", "/L"});
	EXPECT_EQ(r.out, expected_out(failed(ERROR_WRITE_OUTPUT, LOCKED)));
	EXPECT_EQ(r.status, expected_status(failed(ERROR_WRITE_OUTPUT, LOCKED)));
	EXPECT_EQ(slurp(work_ / "j"), old);
}

// With /O, a regular file that takes the output's name after the run
// found none there (here, the run is told so: strace makes its look at
// the name fail with 2) is no device to write in place: the run is
// refused with 11, the file's old text whole. (It was written over in
// place, neither reserved nor cut: the new text, then the old one's tail.)
TEST_F(Quoril, FileThatTookTheNameAfterTheCheckIsNotWrittenInPlace)
{
	NEEDS_STRACE();
	const std::string old = repeat("old text\n", 500);
	make({{"s.txt", "caf\xE9"}, {"j", old}});
	const std::string output = (work_ / "j").string();
	wrapper_ = strace({"-f", "-o", "/dev/null", "-P", output, "-e",
	    "trace=newfstatat", "-e", "inject=newfstatat:error=ENOENT:when=1"});

	expect({"s.txt", output, "/O"}, failed(ERROR_CREATE_OUTPUT, LOCKED));
	EXPECT_TRUE(slurp(work_ / "j") == old);
}

// To a pipe, without /O, the run's standard output exists, and is
// refused as any other; with /O the text goes first, then the report.
TEST_F(Quoril, StandardOutputOnAPipe)
{
	POSIX_ONLY();
	make({{"s.txt", "caf\xE9"}});
	wrapper_ = {"/bin/bash", "-c", "\"$0\" \"$@\" | cat; exit ${PIPESTATUS[0]}"};
	Result r = run({"s.txt", "/dev/stdout"});
	EXPECT_EQ(r.out, expected_out(failed(ERROR_OUTPUT_EXISTS, NO_CODE)));
	EXPECT_EQ(r.status, expected_status(failed(ERROR_OUTPUT_EXISTS, NO_CODE)));
	r = run({"s.txt", "/dev/stdout", "/O"});
	EXPECT_EQ(r.out, "caf&#233;" + expected_out(replaced(1)));
	EXPECT_EQ(r.status, expected_status(replaced(1)));
}

} // namespace
