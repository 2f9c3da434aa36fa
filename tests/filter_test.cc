// End-to-end tests of "-": the standard input as the input, the standard
// output as the output, as a Unix filter reads and writes them.
//
// The same tests run against the Linux build and, under Wine, the Windows
// build (see end_to_end.h), whose standard handles are then the pipes and
// files that the harness or the shell gives it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "messages.h"
#include "program.h"
#include "terminal.h"

namespace fs = std::filesystem;

namespace {

// Bytes that a text mode would change (CR LF, a lone LF, Ctrl+Z), a NUL
// and a high byte: the text must pass byte for byte.
const std::string RAW = std::string("caf\xE9\r\nx\n\x1Ay\0z", 12);
const std::string RAW_HTML = "caf&#233;\r\nx\n\x1Ayz";

// The text goes to standard output, which holds nothing else; the banner
// and the report go to standard error. Where the output is a file, the
// report stays on standard output, as ever.
TEST_F(Quoril, DashIsTheStandardInputAndOutput)
{
	struct {
		const char *name;
		std::vector<std::string> args;
		std::string input;     // fed to the standard input
		Outcome outcome;
		std::string out;       // the text on standard output
		Files changed;
	} cases[] = {
	    {"file to stdout", {"a.txt", "-"}, "", replaced(1), RAW_HTML, {}},
	    {"stdin to file", {"-", "b.html"}, RAW, replaced(1), "",
		{{"b.html", RAW_HTML}}},
	    {"stdin to stdout", {"-", "-"}, RAW, replaced(1), RAW_HTML, {}},
	    {"stdin to stdout, /C", {"-", "-", "/C:windows-1250"}, "\xB3", replaced(1),
		"&#322;", {}},
	    {"stdin to stdout, /U", {"-", "-", "/U"}, "\xC5\x82\xE9", replaced(2),
		"&#322;&#233;", {}},
	    {"stdin to stdout, nothing", {"-", "-"}, "", replaced(0), "", {}},
	    // Its size is unknown: read as with /L.
	    {"stdin past 65,536 bytes", {"-", "-"}, repeat("\xE9", 70000),
		replaced(70000), repeat("&#233;", 70000), {}},
	    // An existing output is written, with or without /O: the shell
	    // made it.
	    {"stdout with /O", {"a.txt", "-", "/O"}, "", replaced(1), RAW_HTML, {}},
	    {"stdin to stdout with /O and /L", {"-", "-", "/O", "/L"}, RAW,
		replaced(1), RAW_HTML, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const Files before = {{"a.txt", RAW}};
		make(before);
		Result r = run(c.args, c.input);
		bool to_stdout = c.args[1] == "-";
		EXPECT_EQ(r.out, to_stdout ? c.out : expected_out(c.outcome));
		EXPECT_EQ(r.err, to_stdout ? expected_out(c.outcome) : "");
		EXPECT_EQ(r.status, expected_status(c.outcome));
		Files expected = before;
		expected.insert(c.changed.begin(), c.changed.end());
		EXPECT_EQ(snapshot(), expected);
		fs::remove_all(work_);
		fs::create_directory(work_);
	}
}

// A file named "-" is "./-": as the input and as the output.
TEST_F(Quoril, FileNamedDashIsDotSlashDash)
{
	make({{"-", "caf\xE9"}, {"a.txt", "\xE9t\xE9"}});
	expect({"./-", "out.html"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "out.html"), "caf&#233;");
	expect({"a.txt", "./-", "/O"}, replaced(2));
	EXPECT_EQ(slurp(work_ / "-"), "&#233;t&#233;");
}

// A folder run writes a folder: "-" is no output of one, and no folder of
// that name is made. A file named "-" in a folder is a file like any other.
TEST_F(Quoril, FolderRunsNeedFolders)
{
	make({{"in/-", "caf\xE9"}});
	Result r = run({"in", "-"});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, expected_out(failed(ERROR_CREATE_OUTPUT, NOT_A_FOLDER)));
	EXPECT_EQ(r.status, expected_status(failed(ERROR_CREATE_OUTPUT, NOT_A_FOLDER)));
	EXPECT_EQ(snapshot(), (Files{{"in", DIR}}));

	r = run({"in", "out"});
	EXPECT_EQ(r.out, folder_report({{"-", folder_line(replaced(1))}}, 1, 0, 1));
	EXPECT_EQ(slurp(work_ / "out" / "-"), "caf&#233;");
}

// The output that is the input, through the shell: the run would read its
// own text, and is refused as two equal names are, whatever the shell
// already did to the file (> emptied it). A file given as the standard
// input is replaced by name, with /O, as another name of the input is.
TEST_F(Quoril, StandardStreamThatIsTheInput)
{
	const std::string old = "caf\xE9";
	struct {
		const char *name;
		std::string shell;  // runs "$0" "$@", the program and its arguments
		std::vector<std::string> args;
		Outcome outcome;
		bool to_stdout;     // the report is on standard error
		std::string left;   // what j holds after the run
	} cases[] = {
	    {">>", "\"$0\" \"$@\" >>j", {"j", "-"},
		failed(ERROR_SAME_NAMES, NO_CODE), true, old},
	    {">>, /L", "\"$0\" \"$@\" >>j", {"j", "-", "/L"},
		failed(ERROR_SAME_NAMES, NO_CODE), true, old},
	    {">", "\"$0\" \"$@\" >j", {"j", "-"},
		failed(ERROR_SAME_NAMES, NO_CODE), true, ""},
	    {"both ways", "\"$0\" \"$@\" <j >>j", {"-", "-"},
		failed(ERROR_SAME_NAMES, NO_CODE), true, old},
	    {"read and written", "\"$0\" \"$@\" <>j >&0", {"-", "-"},
		failed(ERROR_SAME_NAMES, NO_CODE), true, old},
	    {"stdin as the output", "\"$0\" \"$@\" <j", {"-", "j"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), false, old},
	    {"stdin as the output, /O", "\"$0\" \"$@\" <j", {"-", "j", "/O"},
		replaced(1), false, "caf&#233;"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		make({{"j", old}});
		wrapper_ = {"/bin/sh", "-c", c.shell};
		Result r = run(c.args);
		EXPECT_EQ(r.out, c.to_stdout ? "" : expected_out(c.outcome));
		EXPECT_EQ(r.err, c.to_stdout ? expected_out(c.outcome) : "");
		EXPECT_EQ(r.status, expected_status(c.outcome));
		EXPECT_EQ(snapshot(), (Files{{"j", c.left}}));
	}
}

// One FIFO as both standard streams: the run would read back its own
// text, and with it more text, without end. (A Windows pipe has two ends
// and cannot be both.)
TEST_F(Quoril, OneFifoBothWays)
{
	POSIX_ONLY();
	ASSERT_EQ(mkfifo((work_ / "f").c_str(), 0644), 0);
	wrapper_ = {"/bin/sh", "-c", "exec 3<>f && echo caf\\351 >&3 && \"$0\" \"$@\" <&3 >&3"};
	Result r = run({"-", "-"});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, expected_out(failed(ERROR_SAME_NAMES, NO_CODE)));
	EXPECT_EQ(r.status, expected_status(failed(ERROR_SAME_NAMES, NO_CODE)));
}

// A failing write to the standard output is an error, reported on
// standard error with the error status: a full disk, a pipe that no one
// reads (no signal ends the run unannounced), with /L too, midway.
TEST_F(Quoril, FailingStandardOutput)
{
	const std::string big = repeat("caf\xE9 ", 100000);
	make({{"a.txt", "caf\xE9"}, {"big.txt", big}});
	struct {
		const char *name;
		std::vector<std::string> args;
		bool full;          // to /dev/full, else a pipe without a reader
		Outcome outcome;
	} cases[] = {
	    {"full", {"a.txt", "-"}, true, failed(ERROR_WRITE_OUTPUT, DISK_FULL)},
	    {"full, /L", {"big.txt", "-", "/L"}, true,
		failed(ERROR_WRITE_OUTPUT, DISK_FULL)},
	    {"no reader", {"a.txt", "-"}, false,
		failed(ERROR_WRITE_OUTPUT, BROKEN_PIPE)},
	    {"no reader, stdin, /L", {"-", "-"}, false,
		failed(ERROR_WRITE_OUTPUT, BROKEN_PIPE)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int out = -1;
		int ends[2];
		if (c.full) {
			out = open("/dev/full", O_WRONLY | O_CLOEXEC);
		} else {
			ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
			close(ends[0]);
			out = ends[1];
		}
		ASSERT_NE(out, -1);
		int in = open((work_ / "big.txt").c_str(), O_RDONLY | O_CLOEXEC);
		pid_t pid = start_program(command(c.args), work_, in, out,
		    root_ / "err");
		close(in);
		close(out);
		EXPECT_EQ(wait_program(pid), expected_status(c.outcome));
		EXPECT_EQ(slurp(root_ / "err"), expected_out(c.outcome));
	}
}

// The progress line is never drawn over the text: where the text goes to
// a terminal, standard error shows none, even where it is a terminal (the
// same one); where the text goes elsewhere it shows. strace holds the
// main thread's second read of the input 1.2 s (with /L a helper reads
// every other piece), so the run goes on past the second after which the
// line shows, whatever the machine's speed; all but the last bytes are
// NUL bytes, which are dropped, so the text stays short.
TEST_F(Quoril, NoProgressOverTheText)
{
	NEEDS_STRACE();
	make({{"a.txt", std::string(3 * 65536, '\0') + "caf\xE9"}});
	wrapper_ = strace({"-o", "/dev/null", "-P", (work_ / "a.txt").string(),
	    "-e", "trace=read", "-e", "inject=read:delay_exit=1200000:when=2"});
	for (bool text_on_terminal : {true, false}) {
		SCOPED_TRACE(text_on_terminal ? "text on the terminal" : "text in a file");
		Terminal terminal;
		int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
		int out = open(text_on_terminal ? terminal.path().c_str()
		    : (root_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		int status = wait_program(start_program(command({"a.txt", "-", "/L"}),
		    work_, none, out, terminal.path()));
		close(none);
		close(out);
		EXPECT_EQ(status, expected_status(replaced(1)));
		std::string shown = terminal.text();
		EXPECT_NE(shown.find("1 character(s) replaced."), std::string::npos) << shown;
		if (text_on_terminal) {
			EXPECT_NE(shown.find("caf&#233;"), std::string::npos) << shown;
			EXPECT_EQ(shown.find("quoril: "), std::string::npos) << shown;
		} else {
			EXPECT_EQ(slurp(root_ / "out"), "caf&#233;");
			EXPECT_EQ(shown.rfind("\rquoril: ", 0), 0u) << shown;
		}
	}
}

// A standard stream that the run was started without: nothing else
// takes its place (an input opened as descriptor 1 was taken for the
// standard output).
TEST_F(Quoril, ClosedStandardStreams)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}});
	wrapper_ = {"/bin/sh", "-c", "\"$0\" \"$@\" >&-"};
	Result r = run({"a.txt", "-"});
	EXPECT_EQ(r.err, expected_out(failed(ERROR_CREATE_OUTPUT, BAD_HANDLE)));
	EXPECT_EQ(r.status, expected_status(failed(ERROR_CREATE_OUTPUT, BAD_HANDLE)));

	wrapper_ = {"/bin/sh", "-c", "\"$0\" \"$@\" <&-"};
	expect({"-", "b.html"}, failed(ERROR_OPEN_INPUT, BAD_HANDLE));
	EXPECT_EQ(snapshot(), (Files{{"a.txt", "caf\xE9"}}));
}

} // namespace
