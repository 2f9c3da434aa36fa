// End-to-end tests of folder runs at their edges: an entry that turns
// into a FIFO, an output path that is no regular file, what a failing run
// leaves behind, and a run under a low limit of open files.

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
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

using Lines = std::vector<std::pair<std::string, std::string>>;

// Whether a thread of process pid is in an openat or openat2 of the name
// given, as the call has it (a folder run's paths are relative to its
// folders).
bool
opening(pid_t pid, const std::string &name)
{
	const fs::path proc = "/proc/" + std::to_string(pid);
	std::error_code error;

	for (const auto &task : fs::directory_iterator(proc / "task", error)) {
		long call = -1;
		std::string folder;
		std::string address;
		std::ifstream(task.path() / "syscall") >> call >> folder >> address;
		if ((call != SYS_openat && call != SYS_openat2) ||
		    address.rfind("0x", 0) != 0)
			continue;
		std::string text(name.size() + 1, '\0');
		int mem = open((proc / "mem").c_str(), O_RDONLY | O_CLOEXEC);
		ssize_t got = pread(mem, text.data(), text.size(),
		    static_cast<off_t>(std::stoull(address, nullptr, 16)));
		close(mem);
		if (got == static_cast<ssize_t>(text.size()) &&
		    text == name + '\0')
			return true;
	}
	return false;
}

// Whether a thread of process pid is in the system call number call.
bool
calling(pid_t pid, long call)
{
	const fs::path proc = "/proc/" + std::to_string(pid);
	std::error_code error;

	for (const auto &task : fs::directory_iterator(proc / "task", error)) {
		long number = -1;
		std::ifstream(task.path() / "syscall") >> number;
		if (number == call)
			return true;
	}
	return false;
}

// Opens the folder top/parts[0]/parts[1]/..., one part at a time, as a
// path past 4,096 bytes cannot be opened whole; -1 if any is missing.
int
open_parts(const fs::path &top, const std::vector<std::string> &parts)
{
	int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

	for (const std::string &part : parts) {
		if (folder == -1)
			break;
		int below = openat(folder, part.c_str(),
		    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		close(folder);
		folder = below;
	}
	return folder;
}

// The text of the file name in the folder that open_parts opens, or
// "(missing)".
std::string
slurp_below(const fs::path &top, const std::vector<std::string> &parts,
    const std::string &name)
{
	int folder = open_parts(top, parts);
	int file = folder == -1 ? -1
	    : openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
	std::string text;
	char buffer[4096];
	ssize_t got;

	if (folder != -1)
		close(folder);
	if (file == -1)
		return "(missing)";
	while ((got = read(file, buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<size_t>(got));
	close(file);
	return text;
}

class Tree : public Quoril {
protected:
	// Every path below folder, relative to it, with "/" for a folder.
	std::set<std::string>
	tree_of(const std::string &folder)
	{
		std::set<std::string> paths;

		for (const auto &e : fs::recursive_directory_iterator(work_ / folder)) {
			std::string path = fs::relative(e.path(), work_ / folder)
			    .generic_string();
			paths.insert(e.is_directory() ? path + "/" : path);
		}
		return paths;
	}

	// Runs a folder run from in to out under strace, held for two
	// seconds as it opens the input at held (its path below the input
	// folder, as strace's -P matches it), while then changes the tree.
	Result
	run_held_opening(const std::string &held, const std::function<void()> &then)
	{
		std::vector<std::string> traced = strace({"-f", "-o", "/dev/null",
		    "-P", held, "-e", "trace=openat2", "-e",
		    "inject=openat2:delay_enter=2000000:when=1"});
		for (const std::string &part :
		    command({(work_ / "in").string(), "out"}))
			traced.push_back(part);
		return run_bounded(traced, [&held](pid_t tracer) {
			pid_t run = child_of(tracer);
			return run != -1 && opening(run, held);
		}, then);
	}

	// Runs the program with args, for at most a minute: a run that is
	// still going then is killed, and its status is -1.
	Result
	run_bounded(const std::vector<std::string> &line,
	    const std::function<bool(pid_t)> &until = nullptr,
	    const std::function<void()> &then = nullptr)
	{
		pid_t pid = start(line);
		auto give_up = std::chrono::steady_clock::now() +
		    std::chrono::seconds(60);
		bool reached = until == nullptr;
		int status = 0;
		pid_t ended = 0;

		while (pid != -1 && ended == 0 &&
		    std::chrono::steady_clock::now() < give_up) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			if (!reached && until(pid)) {
				reached = true;
				then();
			}
			ended = waitpid(pid, &status, WNOHANG);
		}
		if (ended == 0) {
			// Under strace the run is the tracer's child.
			pid_t child = child_of(pid);
			if (child != -1)
				kill(child, SIGKILL);
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
		}
		EXPECT_TRUE(reached) << "the run never reached its hold";
		return {slurp(root_ / "out"), slurp(root_ / "err"),
		    ended != 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
	}

	void
	expect_result(const Result &r, const std::string &report, int status)
	{
		EXPECT_EQ(r.out, report);
		EXPECT_EQ(without_hint(r.err), "");
		EXPECT_EQ(r.status, status);
	}
};

// A file that the walk found regular, swapped for a FIFO before the run
// opens it: strace holds that open while the test swaps it. The run never
// waits for a writer: the entry gets its skipped line, the others are
// converted. It hung in the open before.
TEST_F(Tree, FileSwappedForAFifoIsSkipped)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	make({{"in/a.txt", "caf\xE9"}, {"in/f.txt", "x"}, {"in/z.txt", "\xE9"}});
	Result r = run_held_opening("f.txt", [this] {
		fs::remove(work_ / "in/f.txt");
		ASSERT_EQ(mkfifo((work_ / "in/f.txt").c_str(), 0644), 0);
	});
	expect_result(r, folder_report({{"a.txt", folder_line(replaced(1))},
	    {"f.txt", SKIPPED_OTHER_TEXT}, {"z.txt", folder_line(replaced(1))}},
	    2, 0, 2), expected_status(replaced(2)));
	EXPECT_FALSE(fs::exists(work_ / "out/f.txt"));
}

// With /O a folder run replaces regular files only: a FIFO or a folder at
// an output path is refused with its line and never opened for writing
// (a FIFO would wait for a reader for ever, as it did before), and the
// other files are converted.
TEST_F(Tree, OutputThatIsNoRegularFileIsRefused)
{
	POSIX_ONLY();
	make({{"in/a.txt", "caf\xE9"}, {"in/b.txt", "x"}, {"in/c.txt", "\xE9"},
	    {"out/b.txt", DIR}, {"out/c.txt", "old"}});
	ASSERT_EQ(mkfifo((work_ / "out/a.txt").c_str(), 0644), 0);

	expect_result(run_bounded(command({"in", "out", "/O"})), folder_report({
	    {"a.txt", folder_line(failed(ERROR_CREATE_OUTPUT, NOT_SUPPORTED))},
	    {"b.txt", folder_line(failed(ERROR_CREATE_OUTPUT, IS_DIRECTORY))},
	    {"c.txt", folder_line(replaced(1))}}, 1, 2, 1),
	    expected_status(failed(ERROR_CREATE_OUTPUT, NO_CODE)));
	EXPECT_TRUE(fs::is_fifo(work_ / "out/a.txt"));
	EXPECT_TRUE(fs::is_directory(work_ / "out/b.txt"));
	EXPECT_EQ(slurp(work_ / "out/c.txt"), "&#233;");
}

// A folder below the output folder that is a link is never followed,
// with or without /O: its files are refused with their lines, the link
// and the folder it leads to stay as they were, and the other files
// convert. Before, the files were written into the folder it led to.
TEST_F(Tree, OutputSubfolderLinkIsNeverFollowed)
{
	make({{"in/a.txt", "caf\xE9"}, {"in/sub/b.txt", "\xE9"},
	    {"out/a.txt", "old"}, {"elsewhere/b.txt", "theirs"}});
	fs::create_directory_symlink("../elsewhere", work_ / "out/sub");

	for (const char *overwrite : {"", "/O"}) {
		SCOPED_TRACE(overwrite);
		std::vector<std::string> args = {"in", "out"};
		if (*overwrite != '\0')
			args.push_back(overwrite);
		const bool replacing = *overwrite != '\0';
		expect_result(run(args), folder_report({
		    {"a.txt", folder_line(replacing ? replaced(1)
		    : failed(ERROR_OUTPUT_EXISTS, NO_CODE))},
		    {"sub/b.txt", folder_line(failed(ERROR_CREATE_OUTPUT,
		    TOO_MANY_LINKS))}}, replacing ? 1 : 0, replacing ? 1 : 2,
		    replacing ? 1 : 0),
		    expected_status(failed(ERROR_CREATE_OUTPUT, NO_CODE)));
		EXPECT_TRUE(fs::is_symlink(work_ / "out/sub"));
		EXPECT_EQ(tree_of("elsewhere"), std::set<std::string>{"b.txt"});
		EXPECT_EQ(slurp(work_ / "elsewhere/b.txt"), "theirs");
	}
}

// A folder that the run made only for files that all failed is removed
// again, the deepest first; one that also holds a converted file, or that
// was there before, stays. A run that converts nothing and fails removes
// the output folder it made, but not one that was there. Before, every
// folder made stayed behind, empty.
TEST_F(Tree, FailedFilesLeaveNoFolderBehind)
{
	const std::string big(65537, 'a');
	const std::string too_large = folder_line(failed(ERROR_INPUT_TOO_LARGE, TOO_LARGE));
	make({{"in/a.txt", "caf\xE9"}, {"in/s1/big.txt", big},
	    {"in/s2/t/big.txt", big}, {"in/s3/big.txt", big}, {"in/s3/ok.txt", "x"},
	    {"in/old/big.txt", big}, {"out/old", DIR},
	    {"in2/big.txt", big}, {"in2/d/big.txt", big}, {"out3", DIR}});
	const int failing = expected_status(failed(ERROR_OPEN_INPUT, NO_CODE));

	expect_result(run({"in", "out"}), folder_report({
	    {"a.txt", folder_line(replaced(1))}, {"old/big.txt", too_large},
	    {"s1/big.txt", too_large}, {"s2/t/big.txt", too_large},
	    {"s3/big.txt", too_large}, {"s3/ok.txt", folder_line(replaced(0))}},
	    2, 4, 1), failing);
	EXPECT_EQ(tree_of("out"), (std::set<std::string>{"a.txt", "old/", "s3/",
	    "s3/ok.txt"}));

	const std::string report = folder_report({{"big.txt", too_large},
	    {"d/big.txt", too_large}}, 0, 2, 0);
	expect_result(run({"in2", "out2"}), report, failing);
	EXPECT_FALSE(fs::exists(work_ / "out2"));
	expect_result(run({"in2", "out3"}), report, failing);
	EXPECT_EQ(tree_of("out3"), std::set<std::string>{});
}

// A run whose input folder cannot be listed (strace fails its first
// listing call) makes no output folder. Before, it made one and left it.
TEST_F(Tree, UnlistableInputMakesNoOutput)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	make({{"in/a.txt", "caf\xE9"}});
	wrapper_ = strace({"-f", "-o", "/dev/null", "-e", "trace=getdents64",
	    "-e", "inject=getdents64:error=EIO:when=1"});

	expect({"in", "out"}, failed(ERROR_READ_INPUT, IO_ERROR));
	EXPECT_FALSE(fs::exists(work_ / "out"));
}

// Under a limit of 8 open files, a folder run converts one file at a
// time, and every file of a tree of 30 in 3 folders converts: new, and
// then replaced with /O. Before, files failed with 24 (EMFILE), a
// different number from run to run; the replacing run holds each thread
// for a second as its first file takes a name (strace), while it holds
// three descriptors, so that a second thread always meets the limit.
// This process holds three more descriptors open across exec, as ctest
// leaves some of its own in a test: the run must not inherit them.
TEST_F(Tree, FewDescriptorsStillConvertTheWholeTree)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	std::vector<int> inherited;
	for (int i = 0; i < 3; i++)
		inherited.push_back(open("/dev/null", O_RDONLY));
	Files files;
	Lines lines;
	for (int i = 0; i < 30; i++) {
		std::string path = "d" + std::to_string(i % 3) + "/f" +
		    std::to_string(i) + ".txt";
		files["in/" + path] = "caf\xE9";
		lines.emplace_back(path, folder_line(replaced(1)));
	}
	std::sort(lines.begin(), lines.end());
	make(files);
	const std::vector<std::string> limited = {"/bin/sh", "-c",
	    "ulimit -n 8 && exec \"$0\" \"$@\""};

	const std::string report = folder_report(lines, 30, 0, 30);
	wrapper_ = limited;
	expect_result(run({"in", "out"}), report, expected_status(replaced(30)));
	wrapper_ = strace({"-f", "-o", "/dev/null", "-e", "trace=linkat", "-e",
	    "inject=linkat:delay_enter=1000000:when=1"});
	wrapper_.insert(wrapper_.end(), limited.begin(), limited.end());
	expect_result(run({"in", "out", "/O"}), report,
	    expected_status(replaced(30)));
	for (const auto &[path, l] : lines)
		EXPECT_EQ(slurp(work_ / "out" / path), "caf&#233;") << path;
	for (int fd : inherited)
		close(fd);
}

// A link to a file is followed only where it stays inside the input
// folder: one to a file outside it, by its full name or by "..", is
// skipped with its line, and nothing of that file is read or written;
// one to a file inside still converts. Before, the outside file's text
// was written into the output tree.
TEST_F(Tree, LinkOutOfTheTreeIsSkipped)
{
	POSIX_ONLY();
	make({{"in/a.txt", "caf\xE9"}, {"in/sub/b.txt", "x"},
	    {"secret.txt", "SECRET \xE9"}});
	fs::create_symlink(work_ / "secret.txt", work_ / "in/sub/shadow");
	fs::create_symlink("../../secret.txt", work_ / "in/sub/up");
	fs::create_symlink("../a.txt", work_ / "in/sub/inner");

	expect_result(run({"in", "out"}), folder_report({
	    {"a.txt", folder_line(replaced(1))},
	    {"sub/b.txt", folder_line(replaced(0))},
	    {"sub/inner", folder_line(replaced(1))},
	    {"sub/shadow", SKIPPED_LINK_OUT_TEXT},
	    {"sub/up", SKIPPED_LINK_OUT_TEXT}}, 3, 0, 2),
	    expected_status(replaced(2)));
	EXPECT_EQ(slurp(work_ / "out/sub/inner"), "caf&#233;");
	EXPECT_EQ(tree_of("out"), (std::set<std::string>{"a.txt", "sub/",
	    "sub/b.txt", "sub/inner"}));
}

// A subfolder swapped for a link to a folder outside the tree after the
// walk listed it is never followed. strace holds the run as it makes its
// output folder, once the walk is done, while the test swaps in/sub for
// a link to elsewhere: the file below it then fails with its line, and
// nothing of elsewhere is read. Before, elsewhere's file was converted.
TEST_F(Tree, SubfolderSwappedForALinkIsNeverFollowed)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	make({{"in/a.txt", "caf\xE9"}, {"in/sub/f.txt", "\xE9"},
	    {"elsewhere/f.txt", "SECRET \xE9"}});
	std::vector<std::string> traced = strace({"-f", "-o", "/dev/null",
	    "-e", "trace=mkdirat", "-e",
	    "inject=mkdirat:delay_enter=2000000:when=1"});
	for (const std::string &part : command({"in", "out"}))
		traced.push_back(part);

	Result r = run_bounded(traced, [](pid_t tracer) {
		pid_t run = child_of(tracer);
		return run != -1 && calling(run, SYS_mkdirat);
	}, [this] {
		fs::rename(work_ / "in/sub", work_ / "listed");
		fs::create_directory_symlink(work_ / "elsewhere", work_ / "in/sub");
	});
	expect_result(r, folder_report({{"a.txt", folder_line(replaced(1))},
	    {"sub/f.txt", folder_line(failed(ERROR_OPEN_INPUT, TOO_MANY_LINKS))}},
	    1, 1, 1), expected_status(failed(ERROR_OPEN_INPUT, NO_CODE)));
	EXPECT_EQ(tree_of("out"), std::set<std::string>{"a.txt"});
}

// An output subfolder moved out of the output folder, and swapped for a
// link, after the run looked for the file's old output there: strace
// holds the run as it opens the input, while the test moves out/sub to
// moved and links out/sub to elsewhere. The output is then refused with
// its line, and nothing lands in moved or elsewhere. Before, the folder
// found for the check was kept and the text was written into moved,
// outside the output folder, with a line saying it was converted.
TEST_F(Tree, OutputSubfolderMovedAwayIsNeverWrittenIn)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "needs strace";
	make({{"in/sub/f.txt", "\xE9"}, {"out/sub", DIR}, {"elsewhere", DIR}});
	Result r = run_held_opening("sub/f.txt", [this] {
		fs::rename(work_ / "out/sub", work_ / "moved");
		fs::create_directory_symlink(work_ / "elsewhere", work_ / "out/sub");
	});
	expect_result(r, folder_report({{"sub/f.txt", folder_line(failed(
	    ERROR_CREATE_OUTPUT, TOO_MANY_LINKS))}}, 0, 1, 0),
	    expected_status(failed(ERROR_CREATE_OUTPUT, NO_CODE)));
	EXPECT_TRUE(fs::is_empty(work_ / "moved"));
	EXPECT_TRUE(fs::is_empty(work_ / "elsewhere"));
}

// A tree deeper than the longest path the system takes whole (25 folders
// of 200 characters, past 4,096 bytes) converts whole: its files, a link
// beside one of them, and their lines with their whole paths. Before,
// the deep files failed with 36 (ENAMETOOLONG).
TEST_F(Tree, DeepTreeConvertsWhole)
{
	POSIX_ONLY();
	const std::vector<std::string> parts(25, std::string(200, 'd'));
	std::string below;
	make({{"in/a.txt", "caf\xE9"}});
	int folder = open((work_ / "in").c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_NE(folder, -1);
	for (const std::string &part : parts) {
		ASSERT_EQ(mkdirat(folder, part.c_str(), 0755), 0);
		int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY);
		ASSERT_NE(next, -1);
		close(folder);
		folder = next;
		below += part + "/";
	}
	int file = openat(folder, "deep.txt", O_WRONLY | O_CREAT, 0644);
	ASSERT_NE(file, -1);
	ASSERT_EQ(write(file, "\xE9\xE9", 2), 2);
	close(file);
	ASSERT_EQ(symlinkat("deep.txt", folder, "link.txt"), 0);
	close(folder);

	expect_result(run({"in", "out"}), folder_report({
	    {"a.txt", folder_line(replaced(1))},
	    {below + "deep.txt", folder_line(replaced(2))},
	    {below + "link.txt", folder_line(replaced(2))}}, 3, 0, 5),
	    expected_status(replaced(5)));
	EXPECT_EQ(slurp_below(work_ / "out", parts, "deep.txt"), "&#233;&#233;");
	EXPECT_EQ(slurp_below(work_ / "out", parts, "link.txt"), "&#233;&#233;");
}

// In a sticky folder that others may write (as /tmp), the output folder
// and every folder below it follow a single run's rules for its output:
// a stranger's link as the output folder, and a stranger's folder or
// link below it, are refused, even for root, and nothing is written where
// they lead; the run's own folders there are used. Before, the run wrote
// into the root-only folder behind the link.
TEST_F(Tree, StickyOutputFoldersTakeOnlyTrustedOnes)
{
	POSIX_ONLY();
	if (geteuid() != 0)
		GTEST_SKIP() << "folders and links of another user need root";
	const uid_t stranger = 65534;
	make({{"in/a.txt", "caf\xE9"}, {"in/s/b.txt", "\xE9"},
	    {"in/l/c.txt", "x"}, {"in/m/d.txt", "x"}, {"private/keep", "x"},
	    {"tmp/s", DIR}, {"tmp/m", DIR}});
	ASSERT_EQ(chmod((work_ / "private").c_str(), 0700), 0);
	fs::create_directory_symlink(work_ / "private", work_ / "tmp/out");
	fs::create_directory_symlink(work_ / "private", work_ / "tmp/l");
	for (const char *name : {"tmp/out", "tmp/l", "tmp/s"})
		ASSERT_EQ(lchown((work_ / name).c_str(), stranger, stranger), 0);
	ASSERT_EQ(chmod((work_ / "tmp").c_str(), 01777), 0);

	expect({"in", "tmp/out", "/O"}, failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED));
	expect_result(run({"in", "tmp", "/O"}), folder_report({
	    {"a.txt", folder_line(replaced(1))},
	    {"l/c.txt", folder_line(failed(ERROR_CREATE_OUTPUT, TOO_MANY_LINKS))},
	    {"m/d.txt", folder_line(replaced(0))},
	    {"s/b.txt", folder_line(failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED))}},
	    2, 2, 1), expected_status(failed(ERROR_CREATE_OUTPUT, NO_CODE)));
	EXPECT_EQ(tree_of("private"), std::set<std::string>{"keep"});
	EXPECT_FALSE(fs::exists(work_ / "tmp/s/b.txt"));
	EXPECT_EQ(slurp(work_ / "tmp/m/d.txt"), "x");
	// The run's own link there is followed.
	fs::create_directory(work_ / "mine");
	fs::create_directory_symlink(work_ / "mine", work_ / "tmp/my-out");
	expect_result(run({"in/s", "tmp/my-out", "/O"}), folder_report({
	    {"b.txt", folder_line(replaced(1))}}, 1, 0, 1),
	    expected_status(replaced(1)));
	EXPECT_EQ(slurp(work_ / "mine/b.txt"), "&#233;");
}

// Folders are opened one below the other, with what each allows: an
// input folder the run may not read is an error line of its own (13,
// EACCES), and an output folder that it may write but not read still
// takes its files. As nobody, since root reads anything.
TEST_F(Tree, FoldersWeMayNotReadAreUsedAsTheyAllow)
{
	POSIX_ONLY();
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run as nobody";
	make({{"in/a.txt", "caf\xE9"}, {"in/locked/b.txt", "x"},
	    {"in/sub/c.txt", "\xE9"}, {"out/sub", DIR}});
	ASSERT_EQ(chmod((work_ / "in/locked").c_str(), 0700), 0);
	ASSERT_EQ(chmod((work_ / "out").c_str(), 0777), 0);
	ASSERT_EQ(chmod((work_ / "out/sub").c_str(), 0733), 0);
	if (!as_nobody())
		GTEST_SKIP() << "nobody cannot run the program here";

	expect_result(run({"in", "out"}), folder_report({
	    {"a.txt", folder_line(replaced(1))},
	    {"locked", folder_line(failed(ERROR_OPEN_INPUT, ACCESS_DENIED))},
	    {"sub/c.txt", folder_line(replaced(1))}}, 2, 1, 2),
	    expected_status(failed(ERROR_OPEN_INPUT, NO_CODE)));
	EXPECT_EQ(slurp(work_ / "out/sub/c.txt"), "&#233;");
}

} // namespace
