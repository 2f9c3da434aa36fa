// End-to-end tests of pipes and FIFOs as the input or the output.
//
// The same tests run against the Linux build and, under Wine, the Windows
// build (see end_to_end.h).

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "end_to_end.h"
#include "locks.h"
#include "messages.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

TEST_F(Quoril, PipeAsInput)
{
	POSIX_ONLY();
	expect({"/dev/stdin", "a.htm"}, replaced(1), std::string("caf\xE9"));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");

	expect({"/dev/stdin", "b.htm"}, replaced(65536), repeat("\x80", 65536));
	EXPECT_EQ(slurp(work_ / "b.htm"), repeat("&#128;", 65536));

	expect({"/dev/stdin", "c.htm"}, failed(ERROR_INPUT_TOO_LARGE, TOO_LARGE),
	    repeat("a", 65537));
	EXPECT_FALSE(fs::exists(work_ / "c.htm"));
}

// A named pipe whose server ends as servers do (flush, disconnect) ends
// the input; the read does not fail.
TEST_F(Quoril, NamedPipeServerEndsTheInput)
{
	WINDOWS_ONLY();
	const std::string pipe = "\\\\.\\pipe\\" + root_.filename().string();
	Holder server(work_, pipe, "server");
	expect({pipe, "a.htm"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
}

// A FIFO is judged by its type: the check never opens it, so a writer
// waiting on it keeps waiting and loses nothing.
TEST_F(Quoril, FifoWithWaitingWriterAsOutput)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}});
	const fs::path fifo = work_ / "out.fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	pid_t writer = fork();
	if (writer == 0) {
		int fd = open(fifo.c_str(), O_WRONLY);
		_exit(fd != -1 && write(fd, "text", 4) == 4 ? 0 : 1);
	}
	// Wait until it sleeps in its open, for want of a reader.
	for (int i = 0; i < 500; i++) {
		std::string stat = slurp("/proc/" + std::to_string(writer) + "/stat");
		size_t end = stat.rfind(')');
		if (end != std::string::npos && stat.compare(end, 4, ") S ") == 0)
			break;
		usleep(10000);
	}

	expect({"a.txt", "out.fifo"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE));
	int status;
	ASSERT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer has ended";
	int fd = open(fifo.c_str(), O_RDONLY);
	char text[8] = {};
	EXPECT_EQ(read(fd, text, sizeof text), 4);
	close(fd);
	EXPECT_STREQ(text, "text");
	ASSERT_EQ(waitpid(writer, &status, 0), writer);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Input from a FIFO, which has no size to check: read to its end.
TEST_F(Quoril, FifoAsInput)
{
	const fs::path fifo = work_ / "in.fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	struct {
		std::string text;
		Outcome outcome;
		Files changed;
	} cases[] = {
	    {"caf\xE9", replaced(1), {{"a.htm", "caf&#233;"}}},
	    {repeat("a", 65537), failed(ERROR_INPUT_TOO_LARGE, TOO_LARGE), {}},
	};
	for (const auto &c : cases) {
		pid_t writer = fork();
		if (writer == 0) {
			std::signal(SIGPIPE, SIG_IGN);
			int fd = open(fifo.c_str(), O_WRONLY);
			(void)write(fd, c.text.data(), c.text.size());
			_exit(0);
		}
		expect({"in.fifo", "a.htm"}, c.outcome);
		waitpid(writer, nullptr, 0);
		Files expected = {{"in.fifo", FIFO}};
		expected.insert(c.changed.begin(), c.changed.end());
		EXPECT_EQ(snapshot(), expected);
		fs::remove(work_ / "a.htm");
	}
}

} // namespace
