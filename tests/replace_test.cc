// End-to-end tests of replacing an output: what the new file keeps of the
// old one (links, mode, owner, group, ACL, attributes), and the folders
// where it cannot be replaced by a new file.
//
// The same tests run against the Linux build and, under Wine, the Windows
// build (see end_to_end.h).

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "messages.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

// A replaced output is a new file under the old name: a symbolic link to
// it stays a link, its mode stays, other hard links keep the old text.
TEST_F(Quoril, ReplacedOutputKeepsItsLinksAndMode)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}, {"dir/target.htm", "old"}});
	fs::create_symlink("dir/target.htm", work_ / "link.htm");
	fs::create_hard_link(work_ / "dir/target.htm", work_ / "hard.htm");
	ASSERT_EQ(chmod((work_ / "dir/target.htm").c_str(), 0640), 0);

	expect({"a.txt", "link.htm", "/O"}, replaced(1));
	EXPECT_TRUE(fs::is_symlink(work_ / "link.htm"));
	EXPECT_EQ(slurp(work_ / "dir/target.htm"), "caf&#233;");
	EXPECT_EQ(slurp(work_ / "hard.htm"), "old");
	struct stat st;
	ASSERT_EQ(stat((work_ / "dir/target.htm").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	// A new output gets the usual mode of a new file.
	mode_t mask = umask(022);
	expect({"a.txt", "new.htm"}, replaced(1));
	umask(mask);
	ASSERT_EQ(stat((work_ / "new.htm").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(fs::directory_iterator(work_ / "dir")->path().filename(),
	    "target.htm");
}

// The replacing file starts with a mode that the umask may cut down, and
// is given the old file's mode and owner afterwards.
TEST_F(Quoril, ReplacedOutputKeepsModesTheUmaskWouldCut)
{
	POSIX_ONLY();
	mode_t mask = umask(027);
	const mode_t modes[] = {0600, 0604, 0640, 0664, 0666, 04755};
	for (mode_t mode : modes) {
		SCOPED_TRACE(mode);
		make({{"a.txt", "caf\xE9"}, {"a.htm", "old"}});
		ASSERT_EQ(chmod((work_ / "a.htm").c_str(), mode), 0);
		expect({"a.txt", "a.htm", "/O"}, replaced(1));
		struct stat st;
		ASSERT_EQ(stat((work_ / "a.htm").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, mode);
	}
	umask(mask);
	if (geteuid() != 0)
		GTEST_SKIP() << "giving a file away needs root";
	ASSERT_EQ(chown((work_ / "a.htm").c_str(), 65534, 65534), 0);
	ASSERT_EQ(chmod((work_ / "a.htm").c_str(), 04755), 0);
	expect({"a.txt", "a.htm", "/O"}, replaced(1));
	struct stat st;
	ASSERT_EQ(stat((work_ / "a.htm").c_str(), &st), 0);
	EXPECT_EQ(st.st_uid, 65534u);
	EXPECT_EQ(st.st_gid, 65534u);
	EXPECT_EQ(st.st_mode & 07777, 04755u);
}

// The value of a file's extended attribute, or nothing where it has none.
std::optional<std::string>
xattr(const fs::path &path, const char *name)
{
	char value[4096];
	ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);

	if (n == -1)
		return std::nullopt;
	return std::string(value, static_cast<size_t>(n));
}

// A replaced output keeps exactly its access ACL and its extended
// attributes, and gains none from its folder's default ACL; a capability
// is never passed on to a converted file. A new output is made as any new
// file is, with the folder's defaults.
TEST_F(Quoril, ReplacedOutputKeepsItsAclAndAttributes)
{
	POSIX_ONLY();
	if (!fs::exists("/usr/bin/setfacl"))
		GTEST_SKIP() << "needs setfacl (Debian: acl)";
	make({{"a.txt", "caf\xE9"}, {"b.txt", "other"}, {"acl.htm", "old"},
	    {"d/plain.htm", "old"}});
	const fs::path acl = work_ / "acl.htm";
	ASSERT_EQ(chmod(acl.c_str(), 0640), 0);
	const std::string setfacl = "cd '" + work_.string() + "' && setfacl ";
	if (std::system((setfacl + "-m u:nobody:r--,g::--- acl.htm").c_str()) != 0 ||
	    setxattr(acl.c_str(), "user.note", "kept", 4, 0) != 0)
		GTEST_SKIP() << "this file system takes no ACL or user attribute";
	// A capability, version 2: permitted CAP_NET_RAW, effective.
	const unsigned char capability[20] = {1, 0, 0, 2, 0, 0x20};
	bool root = geteuid() == 0 && setxattr(acl.c_str(), "security.capability",
	    capability, sizeof capability, 0) == 0;
	const std::optional<std::string> old_acl =
	    xattr(acl, "system.posix_acl_access");
	ASSERT_TRUE(old_acl);
	ASSERT_EQ(std::system((setfacl + "-d -m u:nobody:rwx d").c_str()), 0);
	ASSERT_EQ(std::system((setfacl + "-b d/plain.htm").c_str()), 0);
	ASSERT_EQ(chmod((work_ / "d/plain.htm").c_str(), 0600), 0);

	expect({"a.txt", "acl.htm", "/O"}, replaced(1));
	EXPECT_EQ(slurp(acl), "caf&#233;");
	EXPECT_EQ(xattr(acl, "system.posix_acl_access"), old_acl);
	EXPECT_EQ(xattr(acl, "user.note"), "kept");
	EXPECT_EQ(xattr(acl, "security.capability"), std::nullopt);
	if (!root)
		std::cout << "[  NOTE    ] capability case not run: needs root\n";

	expect({"a.txt", "d/plain.htm", "/O"}, replaced(1));
	EXPECT_EQ(xattr(work_ / "d/plain.htm", "system.posix_acl_access"),
	    std::nullopt);
	struct stat st;
	ASSERT_EQ(stat((work_ / "d/plain.htm").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);

	expect({"a.txt", "d/new.htm"}, replaced(1));
	EXPECT_NE(xattr(work_ / "d/new.htm", "system.posix_acl_access"),
	    std::nullopt);

	// An ACL that cannot be given to the new file refuses the run.
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "the refusal needs strace";
	ASSERT_EQ(std::system((setfacl + "-m u:nobody:r-- acl.htm").c_str()), 0);
	const std::optional<std::string> acl_before =
	    xattr(acl, "system.posix_acl_access");
	wrapper_ = strace({"-o", "/dev/null", "-e",
	    "inject=fsetxattr:error=EOPNOTSUPP"});
	expect({"b.txt", "acl.htm", "/O"}, failed(ERROR_CREATE_OUTPUT, NOT_SUPPORTED));
	EXPECT_EQ(slurp(acl), "caf&#233;");
	EXPECT_EQ(xattr(acl, "system.posix_acl_access"), acl_before);
}

// A user who may not give a file away replaces one of another owner:
// the group is kept where the user is in it; where not, the group's
// permissions go with it, never to the user's own group.
TEST_F(Quoril, ReplacedOutputKeepsItsGroupOrItsGroupsBitsGo)
{
	POSIX_ONLY();
	if (geteuid() != 0)
		GTEST_SKIP() << "files of another user need root";
	make({{"a.txt", "caf\xE9"}, {"g/member.htm", "old"}, {"g/other.htm", "old"}});
	ASSERT_EQ(chown((work_ / "g").c_str(), 65534, 65534), 0);
	ASSERT_EQ(chown((work_ / "g/member.htm").c_str(), 0, 100), 0);
	ASSERT_EQ(chmod((work_ / "g/member.htm").c_str(), 0660), 0);
	ASSERT_EQ(chown((work_ / "g/other.htm").c_str(), 0, 1), 0);
	ASSERT_EQ(chmod((work_ / "g/other.htm").c_str(), 02662), 0);
	if (!as_nobody("100"))
		GTEST_SKIP() << "nobody cannot run the program here";

	struct {
		const char *output;
		gid_t gid;
		mode_t mode;
	} cases[] = {
	    {"g/member.htm", 100, 0660},
	    {"g/other.htm", 65534, 0602},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.output);
		expect({"a.txt", c.output, "/O"}, replaced(1));
		struct stat st;
		ASSERT_EQ(stat((work_ / c.output).c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, 65534u);
		EXPECT_EQ(st.st_gid, c.gid);
		EXPECT_EQ(st.st_mode & 07777, c.mode);
		EXPECT_EQ(slurp(work_ / c.output), "caf&#233;");
	}
}

// What Windows' own attrib says of a file in the work folder.
std::string
attributes(const fs::path &work, const fs::path &scratch, const std::string &file)
{
	std::vector<std::string> command = launch("cmd");
	command.insert(command.end(), {"/c", "attrib", file});
	std::string out = run_program(command, work, scratch).out;
	return out.substr(0, out.find(' ', out.find_first_not_of(' ')));
}

// A replaced output keeps its attributes; a read-only one is refused as
// Windows refuses to write it, and left as it was.
TEST_F(Quoril, ReplacedOutputKeepsItsAttributes)
{
	WINDOWS_ONLY();
	make({{"a.txt", "caf\xE9"}, {"s.htm", "old"}, {"r.htm", "old"}});
	std::vector<std::string> attrib = launch("cmd");
	attrib.insert(attrib.end(), {"/c", "attrib", "+s", "s.htm"});
	ASSERT_EQ(run_program(attrib, work_, root_).status, 0);
	attrib.back() = "r.htm";
	attrib[attrib.size() - 2] = "+r";
	ASSERT_EQ(run_program(attrib, work_, root_).status, 0);
	const std::string system = attributes(work_, root_, "s.htm");
	ASSERT_NE(system.find('S'), std::string::npos) << system;

	expect({"a.txt", "s.htm", "/O"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "s.htm"), "caf&#233;");
	EXPECT_EQ(attributes(work_, root_, "s.htm"), system);

	expect({"a.txt", "r.htm", "/O"}, failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED));
	EXPECT_EQ(slurp(work_ / "r.htm"), "old");
}

// Under Wine a replaced output's DACL stands for its Linux mode: the new
// file gets the old one's read and write for its owner and for others,
// never more. The group gets what others get, as Wine's DACL says nothing
// of it, and no one executes, as Wine's DACL cannot tell read from it.
TEST_F(Quoril, ReplacedOutputKeepsItsModeUnderWine)
{
	WINDOWS_ONLY();
	const struct {
		mode_t old_mode;
		mode_t new_mode;
	} cases[] = {
	    {0600, 0600}, {0644, 0644}, {0666, 0666}, {0640, 0600}, {0755, 0644},
	};
	make({{"a.txt", "caf\xE9"}, {"a.htm", "old"}});
	for (const auto &c : cases) {
		SCOPED_TRACE(c.old_mode);
		ASSERT_EQ(chmod((work_ / "a.htm").c_str(), c.old_mode), 0);
		expect({"a.txt", "a.htm", "/O"}, replaced(1));
		struct stat st;
		ASSERT_EQ(stat((work_ / "a.htm").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, c.new_mode);
		EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
	}
}

// An append-only folder (chattr +a) takes new names but lets none go: a
// new output is linked in whole, with /O too, in a single run or a folder
// run (those failed with 1 and left a .quoril-XXXXXX there that could not
// be removed); a replacement is refused before anything is made there.
TEST_F(Quoril, AppendOnlyFolderGetsNothingItCannotLetGo)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}, {"ao/a.htm", "old"}, {"in/b.txt", "\xE9t\xE9"}});
	const std::string folder = (work_ / "ao").string();
	if (std::system(("chattr +a '" + folder + "' 2>/dev/null").c_str()) != 0)
		GTEST_SKIP() << "cannot make an append-only folder here";
	// Lifted whatever happens, or the folder could never be removed.
	struct Lift {
		std::string folder;
		~Lift() { (void)std::system(("chattr -a '" + folder + "'").c_str()); }
	} lift{folder};
	expect({"a.txt", "ao/new.htm"}, replaced(1));
	expect({"a.txt", "ao/a.htm", "/O"}, failed(ERROR_CREATE_OUTPUT, NOT_PERMITTED));
	expect({"a.txt", "ao/o.htm", "/O"}, replaced(1));
	Result r = run({"in", "ao", "/O"});
	EXPECT_EQ(r.out, folder_report({{"b.txt", folder_line(replaced(2))}}, 1, 0, 2));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(replaced(2)));
	std::vector<std::string> names;
	for (const fs::directory_entry &e : fs::directory_iterator(work_ / "ao"))
		names.push_back(e.path().filename().string());
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"a.htm", "b.txt", "new.htm", "o.htm"}));
	EXPECT_EQ(slurp(work_ / "ao/a.htm"), "old");
	EXPECT_EQ(slurp(work_ / "ao/new.htm"), "caf&#233;");
	EXPECT_EQ(slurp(work_ / "ao/o.htm"), "caf&#233;");
	EXPECT_EQ(slurp(work_ / "ao/b.txt"), "&#233;t&#233;");
}

// A program that is running can be replaced, as cp and a move replace it:
// the old file is held read-only, never opened for writing.
TEST_F(Quoril, RunningProgramIsReplaced)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}});
	fs::copy_file("/bin/sleep", work_ / "prog");
	pid_t pid = fork();
	if (pid == 0) {
		execl((work_ / "prog").c_str(), "prog", "30", nullptr);
		_exit(127);
	}
	for (int i = 0; i < 500 && slurp("/proc/" + std::to_string(pid) + "/comm") != "prog\n"; i++)
		usleep(10000);
	expect({"a.txt", "prog", "/O"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "prog"), "caf&#233;");
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

// A folder that refuses new files, holding an output we may write: the
// output is written in place.
TEST_F(Quoril, ReadOnlyFolderWithWritableOutput)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}, {"ro/a.htm", "old"}});
	fs::permissions(work_ / "ro/a.htm", fs::perms(0666));
	fs::permissions(work_ / "ro", fs::perms(0555));
	if (geteuid() == 0) {
		// Root may write anywhere: run as nobody.
		if (!as_nobody())
			GTEST_SKIP() << "nobody cannot run the program here";
	}
	expect({"a.txt", "ro/a.htm", "/O"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "ro/a.htm"), "caf&#233;");
	EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "ro"),
	    fs::directory_iterator()), 1);
	fs::permissions(work_ / "ro", fs::perms(0755));
}

// Old outputs of a folder run that are names of one file (hard links),
// each another input's output, with /O: each name becomes a new file with
// its own input's text, whichever threads reach them at once, and none is
// refused for another thread's hold on the file (32, 11) or its move (5).
TEST_F(Quoril, LinkedOldOutputsOfAFolderRunEachBecomeANewFile)
{
	constexpr int FILES = 32;
	std::vector<std::pair<std::string, std::string>> lines;
	make({{"out/f00.txt", "the old text"}});
	for (int i = 0; i < FILES; i++) {
		char name[16];
		std::snprintf(name, sizeof name, "f%02d.txt", i);
		make({{std::string("in/") + name, name + std::string("\xE9")}});
		if (i > 0)
			fs::create_hard_link(work_ / "out/f00.txt", work_ / "out" / name);
		lines.emplace_back(name, folder_line(replaced(1)));
	}

	Result r = run({"in", "out", "/O"});
	EXPECT_EQ(r.out, folder_report(lines, FILES, 0, FILES));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(replaced(FILES)));
	for (const auto &[name, line] : lines) {
		EXPECT_EQ(slurp(work_ / "out" / name), name + "&#233;") << name;
		EXPECT_EQ(fs::hard_link_count(work_ / "out" / name), 1u) << name;
	}
}

} // namespace
