// End-to-end tests of names and links: long names, names in any script,
// links as outputs, and the rules of sticky folders.
//
// The same tests run against the Linux build and, under Wine, the Windows
// build (see end_to_end.h).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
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

TEST_F(Quoril, LongNamesAreUsedWhole)
{
	// Over 300 characters each, past any fixed name buffer.
	const std::string folder =
	    repeat("f", 100) + "/" + repeat("g", 100) + "/" + repeat("h", 100);
	const std::string input = folder + "/input.txt";
	const std::string output = folder + "/output.htm";
	const std::string option = "/o" + repeat("x", 200);
	make({{input, "caf\xE9"}, {output, "old"}});

	expect({input, output, option}, replaced(1));
	EXPECT_EQ(slurp(work_ / output), "caf&#233;");
}

TEST_F(Quoril, DanglingLinkAsOutput)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}});
	fs::create_symlink("target.htm", work_ / "a.htm");

	expect({"a.txt", "a.htm"}, failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS));
	EXPECT_FALSE(fs::exists(work_ / "target.htm"));

	expect({"a.txt", "a.htm", "/O"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "target.htm"), "caf&#233;");
	EXPECT_TRUE(fs::is_symlink(work_ / "a.htm"));
}

uid_t
owner(const fs::path &path)
{
	struct stat st {};
	lstat(path.c_str(), &st);
	return st.st_uid;
}

// A sticky folder that everyone may write, as /tmp: a link or a file
// that a stranger put there is neither followed nor replaced, even by
// root and whatever the kernel's own settings; one that belongs to the
// run's user or to the folder's owner is.
TEST_F(Quoril, StickyFolderTakesOnlyTrustedLinksAndFiles)
{
	POSIX_ONLY();
	if (geteuid() != 0)
		GTEST_SKIP() << "links and files of another user need root";
	const uid_t stranger = 65534;
	make({{"a.txt", "caf\xE9"}, {"victim.htm", "root's own"},
	    {"tmp/stranger.htm", "theirs"}, {"tmp/mine.htm", "mine"},
	    {"theirs/stranger.htm", "theirs"}});
	fs::create_symlink("../victim.htm", work_ / "tmp/stranger-link");
	fs::create_symlink("../victim.htm", work_ / "tmp/my-link");
	fs::create_symlink("../victim.htm", work_ / "theirs/stranger-link");
	for (const char *name : {"tmp/stranger-link", "tmp/stranger.htm",
	    "theirs/stranger-link", "theirs/stranger.htm", "theirs"})
		ASSERT_EQ(lchown((work_ / name).c_str(), stranger, stranger), 0);
	ASSERT_EQ(chmod((work_ / "tmp").c_str(), 01777), 0);
	ASSERT_EQ(chmod((work_ / "theirs").c_str(), 01777), 0);

	struct {
		const char *output;
		Outcome outcome;
		const char *changed;
	} cases[] = {
	    {"tmp/stranger-link", failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED), nullptr},
	    {"tmp/stranger.htm", failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED), nullptr},
	    {"tmp/my-link", replaced(1), "victim.htm"},
	    {"tmp/mine.htm", replaced(1), "tmp/mine.htm"},
	    // The folder's owner is trusted in their own folder.
	    {"theirs/stranger-link", replaced(1), "victim.htm"},
	    {"theirs/stranger.htm", replaced(1), "theirs/stranger.htm"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.output);
		make({{"victim.htm", "root's own"}});
		std::string before = slurp(work_ / c.output);
		expect({"a.txt", c.output, "/O"}, c.outcome);
		EXPECT_EQ(slurp(work_ / "victim.htm"),
		    c.changed != nullptr && std::string(c.changed) == "victim.htm"
		    ? "caf&#233;" : "root's own");
		if (c.changed == nullptr) {
			EXPECT_EQ(slurp(work_ / c.output), before);
		}
		EXPECT_TRUE(fs::is_symlink(work_ / "tmp/stranger-link"));
	}
	EXPECT_EQ(owner(work_ / "tmp/stranger.htm"), stranger);
}

// A name means exactly the file that was typed, whatever its script: on
// Windows no code page's "best fit" may turn it into another (żółw into
// an existing zolw, a full-width backslash into a real one that leads
// out of the folder).
TEST_F(Quoril, NamesAreNeverChangedIntoOthers)
{
	const std::string fullwidth_up = "..\xEF\xBC\xBC" "victim.html"; // ..＼
	const std::string fullwidth_dots =
	    "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\xBC" "x.htm"; // ．．＼
	const std::string polish = "\xC5\xBC\xC3\xB3\xC5\x82w.html"; // żółw
	const std::string greek = "\xCE\xB1\xCE\xB2\xCE\xB3.txt"; // αβγ
	const std::string cjk = "\xE6\x96\x87\xE5\xAD\x97.htm"; // 文字
	const std::string emoji = "\xF0\x9F\x98\x80.htm"; // 😀
	make({{greek, "caf\xE9"}, {"zolw.html", "other file"}});
	std::ofstream(root_ / "victim.html") << "outside";

	struct {
		std::vector<std::string> args;
		std::string output;
	} cases[] = {
	    {{greek, polish}, polish},
	    {{greek, cjk}, cjk},
	    {{greek, emoji, "/O"}, emoji},
	    {{cjk, "a" + emoji}, "a" + emoji},
	    {{greek, fullwidth_up, "/O"}, fullwidth_up},
	    {{greek, fullwidth_dots, "/O"}, fullwidth_dots},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.output);
		expect(c.args, replaced(c.args[0] == greek ? 1 : 0));
		EXPECT_EQ(slurp(work_ / c.output), "caf&#233;");
	}
	EXPECT_EQ(slurp(work_ / "zolw.html"), "other file");
	EXPECT_EQ(slurp(root_ / "victim.html"), "outside");
	EXPECT_EQ(snapshot().size(), std::size(cases) + 2);
}

// The output's links are followed as the system follows them: a link to
// a pipe (/dev/stdout), and a chain of 40 links, the most the kernel
// follows.
TEST_F(Quoril, OutputLinksLeadWhereTheSystemLeads)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}, {"end.htm", "old"}});
	std::string next = "end.htm";
	for (int i = 1; i <= 41; i++) {
		std::string name = "link" + std::to_string(i);
		fs::create_symlink(next, work_ / name);
		next = name;
	}
	expect({"a.txt", "link40", "/O"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "end.htm"), "caf&#233;");
	expect({"a.txt", "link41", "/O"}, failed(ERROR_CREATE_OUTPUT, TOO_MANY_LINKS));

	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	std::vector<std::string> command = launch(target().program);
	command.insert(command.end(), {"a.txt", "/dev/stdout", "/O"});
	int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
	pid_t pid = start_program(command, work_, in, fds[1], root_ / "err");
	close(fds[1]);
	close(in);
	std::string piped;
	char buffer[4096];
	for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
		piped.append(buffer, static_cast<size_t>(n));
	close(fds[0]);
	EXPECT_EQ(wait_program(pid), expected_status(replaced(1)));
	EXPECT_EQ(piped, "caf&#233;" + expected_out(replaced(1)));
}

// An output path as long as the system takes (4,095 bytes), whose
// temporary file's path would be longer: names are taken relative to the
// folder's handle.
TEST_F(Quoril, LongestOutputPath)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}});
	const std::string part = repeat("d", 254);
	std::string path;
	int folder = open(work_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	for (int i = 0; i < 16; i++) {
		ASSERT_EQ(mkdirat(folder, part.c_str(), 0755), 0);
		int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		close(folder);
		folder = next;
		path += part + "/";
	}
	const std::string name = repeat("x", 4095 - path.size() - 5) + ".html";
	path += name;
	ASSERT_EQ(path.size(), 4095u);

	expect({"a.txt", path}, replaced(1));
	expect({"a.txt", path, "/O"}, replaced(1));
	int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
	char text[16] = {};
	EXPECT_EQ(read(fd, text, sizeof text), 9);
	EXPECT_STREQ(text, "caf&#233;");
	close(fd);
	close(folder);
	EXPECT_EQ(std::system(("rm -rf '" + (work_ / part).string() + "'").c_str()), 0);
}

} // namespace
