// End-to-end tests of /L: inputs past the 64 KiB window, streamed through
// it, from files, pipes and sparse files past 4 GiB, and converted onto
// themselves.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "locks.h"
#include "messages.h"
#include "program.h"
#include "reference.h"
#include "terminal.h"

namespace {

constexpr size_t WINDOW = 65536;

// Text of about size bytes, dense in what a window's edge can cut: UTF-8
// sequences of 2, 3 and 4 bytes, malformed ones, Latin-1 letters and
// NULs. It starts with a byte-order mark, and has another right at the
// second window's start, after plain text that ends the first window
// cleanly: only the first is dropped in UTF-8 mode.
std::string
mixed_text(size_t size)
{
	static const std::string pieces[] = {"caf\xE9 ", "na\xC3\xAFve ",
	    "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF0\x9F\x98", " \x80",
	    std::string("a\0b", 3), "Stra\xDF" "e ", "\xED\xA0\x80",
	    "plain words ", "\xC3\xA9\xC3\xA9"};
	std::string text = "\xEF\xBB\xBF";
	uint32_t state = 12345;

	text.reserve(size + 16);
	while (text.size() < size) {
		if (text.size() >= WINDOW - 64 && text.size() < WINDOW) {
			text.resize(WINDOW, 'x');
			text += "\xEF\xBB\xBF";
		}
		state = state * 1103515245u + 12345u;
		text += pieces[(state >> 16) % std::size(pieces)];
	}
	return text;
}

struct LargeCase {
	const char *name;
	bool utf8;
	bool pipe;
};

class LargeInput : public Quoril,
		   public ::testing::WithParamInterface<LargeCase> {
};

// Several MiB across many windows, from a file and from a pipe, in both
// modes: exactly the reference's text and count.
TEST_P(LargeInput, StreamsThroughTheWindow)
{
	const LargeCase &c = GetParam();
	// Tens of MiB under Wine, where the program runs at full speed.
	const std::string text = mixed_text(target().windows ? 24 << 20
	    : (5 << 20) + 12345);
	Encoded want = c.utf8 ? reference_utf8(text.substr(3))
	    : reference(text);
	std::vector<std::string> args = {"big.txt", "big.htm", "/L"};
	if (c.utf8)
		args.push_back("/U");
	make({{"big.txt", text}});

	if (!c.pipe) {
		expect(args, replaced(want.replaced));
	} else if (!target().windows) {
		args[0] = "/dev/stdin";
		expect(args, replaced(want.replaced), text);
	} else {
		args[0] = "\\\\.\\pipe\\" + root_.filename().string();
		Holder server(work_, args[0], "server", "big.txt");
		expect(args, replaced(want.replaced));
	}
	EXPECT_TRUE(slurp(work_ / "big.htm") == want.text);
	EXPECT_EQ(snapshot().size(), 2u);
}

std::string
large_case_name(const ::testing::TestParamInfo<LargeCase> &info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, LargeInput, ::testing::Values(
    LargeCase{"Bytes", false, false},
    LargeCase{"Utf8", true, false},
    LargeCase{"BytesFromAPipe", false, true},
    LargeCase{"Utf8FromAPipe", true, true}), large_case_name);

TEST_F(Quoril, LargeOnlyLiftsTheLimit)
{
	const std::string text = std::string(WINDOW, 'a') + "\xE9";
	make({{"a.txt", text}});

	// Without /L the limit stands, as it always did.
	expect({"a.txt", "a.htm"}, failed(ERROR_INPUT_TOO_LARGE, TOO_LARGE));
	expect({"a.txt", "a.htm", "/l"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "a.htm"), std::string(WINDOW, 'a') + "&#233;");
	// An option word, not an output name.
	expect({"a.txt", "/L"}, usage());
	EXPECT_EQ(snapshot().size(), 2u);
}

// The input is still being read while the output is written: the run
// holds the file it reads, writes the new text beside it, and replaces
// it only once it has read it all.
TEST_F(Quoril, ConvertsAFileOntoItself)
{
	const std::string text = mixed_text(5 * WINDOW + 7);
	make({{"f.txt", text}, {"g.txt", text}});

	expect({"./f.txt", "f.txt", "/O", "/L"}, replaced(reference(text).replaced));
	expect({"./g.txt", "g.txt", "/o", "/l", "/u"},
	    replaced(reference_utf8(text.substr(3)).replaced));
	EXPECT_EQ(snapshot(), (Files{{"f.txt", reference(text).text},
	    {"g.txt", reference_utf8(text.substr(3)).text}}));
}

// Where the folder takes no new file, a writable output is written over
// in place, once a first pass over the input has measured the new text:
// never the input itself, which the run would read back, and never from
// a pipe, which cannot be read twice. The input is the run's user's, who
// may hold it against writers between the passes (in_place_test.cc).
TEST_F(Quoril, LargeInputOverAnOldTextInPlace)
{
	POSIX_ONLY();
	const std::string text = mixed_text(3 * WINDOW);
	make({{"ro/f.txt", text}, {"big.txt", text + text}});
	fs::permissions(work_ / "ro/f.txt", fs::perms(0666));
	fs::permissions(work_ / "ro", fs::perms(0555));
	if (geteuid() == 0) {
		ASSERT_EQ(chown((work_ / "big.txt").c_str(), 65534, 65534), 0);
	}
	if (geteuid() == 0 && !as_nobody())
		GTEST_SKIP() << "nobody cannot run the program here";

	expect({"./ro/f.txt", "ro/f.txt", "/O", "/L"},
	    failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED));
	EXPECT_TRUE(slurp(work_ / "ro/f.txt") == text);
	// A pipe of the run's own user, which it may open again by name.
	std::vector<std::string> as_user = wrapper_;
	wrapper_.insert(wrapper_.end(), {"/bin/sh", "-c",
	    "cat big.txt | \"$0\" \"$@\""});
	expect({"/dev/stdin", "ro/f.txt", "/O", "/L"},
	    failed(ERROR_WRITE_OUTPUT, ILLEGAL_SEEK));
	EXPECT_TRUE(slurp(work_ / "ro/f.txt") == text);
	wrapper_ = as_user;
	const Encoded want = reference(text + text);
	expect({"big.txt", "ro/f.txt", "/O", "/L"}, replaced(want.replaced));
	EXPECT_TRUE(slurp(work_ / "ro/f.txt") == want.text);
	fs::permissions(work_ / "ro", fs::perms(0755));
}

// A read that fails in the middle of a long run, in either thread, leaves
// the old output and nothing else. Reads of the input are counted per
// thread (strace -P counts only those), so the fault comes at the first
// thread's second piece or the second thread's.
TEST_F(Quoril, LargeRunReadFailureLeavesEverythingAsItWas)
{
	POSIX_ONLY();
	const Files before = {{"a.txt", mixed_text(16 * WINDOW)}, {"a.htm", "old"}};
	make(before);
	wrapper_ = strace({"-f", "-o", "/dev/null", "-P",
	    (work_ / "a.txt").string(), "-e", "trace=read", "-e",
	    "inject=read:error=EIO:when=2"});
	expect_files({"a.txt", "a.htm", "/O", "/L"},
	    failed(ERROR_READ_INPUT, IO_ERROR), before, {});
}

// A count past 2^31 is printed in full; the exit status saturates.
TEST_F(Quoril, CountPastTwoToTheThirtyFirst)
{
	POSIX_ONLY();
	constexpr uint64_t count = (uint64_t{1} << 31) + 1;
	int p[2];
	ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
	pid_t pid = start_program(command({"/dev/stdin", "/dev/null", "/O", "/L"}),
	    work_, p[0], root_ / "out", root_ / "err");
	ASSERT_NE(pid, -1);
	close(p[0]);
	std::thread writer([fd = p[1]] {
		std::vector<char> block(1 << 20, '\xFF');
		uint64_t left = count;
		while (left > 0) {
			size_t n = left < block.size() ? left : block.size();
			ssize_t w = write(fd, block.data(), n);
			if (w <= 0)
				break;
			left -= static_cast<uint64_t>(w);
		}
		close(fd);
	});
	int status = wait_program(pid);
	writer.join();

	EXPECT_EQ(slurp(root_ / "out"), expected_out(replaced(
	    static_cast<int64_t>(count))));
	EXPECT_EQ(slurp(root_ / "out"), std::string(BANNER_TEXT) +
	    "2147483649 character(s) replaced.\n");
	EXPECT_EQ(status, 254);
}

// A run that takes over a second shows its progress on a terminal, and
// erases it at the end; anywhere else it shows nothing. The main thread's
// second read of the input is held up 1.2 s (strace, counting only the
// reads of that file: the sanitizers' own reads vary from run to run), so
// the run takes that long whatever the machine's speed. A FIFO stands for
// an input whose size is unknown.
TEST_F(Quoril, ProgressOnlyOnATerminal)
{
	POSIX_ONLY();
	const std::string text(10 * WINDOW, '\xE9');
	const Encoded want = reference(text);
	make({{"a.txt", text}});
	ASSERT_EQ(mkfifo((work_ / "in.fifo").c_str(), 0644), 0);

	struct {
		std::vector<std::string> args;
		const char *shown;  // the progress line's end
	} runs[] = {{{"a.txt", "a.htm", "/O", "/L"}, "% read"},
	    {{"in.fifo", "b.htm", "/O", "/L"}, " bytes read"}};
	for (const auto &r : runs) {
		SCOPED_TRACE(r.args[0]);
		wrapper_ = strace({"-o", "/dev/null", "-P",
		    (work_ / r.args[0]).string(), "-e",
		    "trace=read", "-e", "inject=read:delay_exit=1200000:when=2"});
		for (bool terminal_err : {true, false}) {
			std::thread writer;
			if (r.args[0] == "in.fifo") {
				writer = std::thread([this, &text] {
					std::ofstream(work_ / "in.fifo",
					    std::ios::binary) << text;
				});
			}
			Terminal terminal;
			fs::path err = terminal_err ? fs::path(terminal.path())
			    : root_ / "err";
			int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
			int status = wait_program(start_program(command(r.args),
			    work_, none, root_ / "out", err));
			close(none);
			if (writer.joinable())
				writer.join();
			EXPECT_EQ(status, expected_status(replaced(want.replaced)));
			EXPECT_TRUE(slurp(work_ / r.args[1]) == want.text);
			if (!terminal_err) {
				EXPECT_EQ(slurp(root_ / "err"), "");
				continue;
			}
			std::string shown = terminal.text();
			EXPECT_EQ(shown.rfind("\rquoril: ", 0), 0u) << shown;
			EXPECT_NE(shown.find(r.shown), std::string::npos) << shown;
			size_t last = shown.rfind('\r', shown.size() - 2);
			ASSERT_NE(last, std::string::npos) << shown;
			EXPECT_EQ(shown.substr(last), "\r" +
			    std::string(shown.size() - last - 2, ' ') + "\r") << shown;
		}
	}
}

// A folder run on a terminal shows one progress line for the whole run,
// whichever of its threads read: the entries done and the bytes read by
// them all, erased before each report line, so that no report line ever
// lands on it. strace holds the first read of the first file 1.2 s, so
// the line is drawn once, as that read returns; the second file is empty,
// so the bytes read are the first one's, whatever the threads did when.
// Standard output and error are one raw terminal, read back byte for
// byte. Before, each thread drew its own file's line.
TEST_F(Quoril, FolderRunShowsOneProgressLine)
{
	NEEDS_STRACE();
	make({{"in/1.txt", std::string(1000, '\xE9')}, {"in/2.txt", ""}});
	wrapper_ = strace({"-f", "-o", "/dev/null", "-P",
	    (work_ / "in/1.txt").string(), "-e", "trace=read", "-e",
	    "inject=read:delay_exit=1200000:when=1"});
	Terminal terminal;
	int screen = open(terminal.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_NE(screen, -1);
	termios mode{};
	ASSERT_EQ(tcgetattr(screen, &mode), 0);
	cfmakeraw(&mode);
	ASSERT_EQ(tcsetattr(screen, TCSANOW, &mode), 0);
	int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
	int status = wait_program(start_program(command({"in", "out"}), work_,
	    none, screen, terminal.path()));
	close(none);
	close(screen);

	char line[128];
	std::snprintf(line, sizeof line, PROGRESS_RUN_FORMAT, 0LL, 2LL, 1000ULL);
	const std::string progress = line;
	std::snprintf(line, sizeof line, FOLDER_TOTAL_FORMAT, 2LL, 0LL, 1000LL);
	EXPECT_EQ(terminal.text(), std::string(BANNER_TEXT) + progress + "\r" +
	    std::string(progress.size() - 1, ' ') + "\r" +
	    "1.txt: 1000 character(s) replaced.\n" +
	    "2.txt: 0 character(s) replaced.\n" + line);
	EXPECT_EQ(status, expected_status(replaced(1000)));
	EXPECT_EQ(slurp(work_ / "out/1.txt"), repeat("&#233;", 1000));
}

} // namespace
