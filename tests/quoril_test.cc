// End-to-end tests: the built program, run in a temporary folder of its own,
// judged by its exact standard output, an empty standard error, its exit
// status and the files it leaves behind. The same cases run against the
// Linux build and, under Wine, the Windows build.

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "messages.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

struct Case {
	const char *name;
	Files before;
	std::vector<std::string> args;
	Outcome outcome;
	Files changed; // what the run adds or rewrites; the rest stays
	bool posix_only = false;
};

void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

std::vector<Case>
cases()
{
	const std::string cafe = "caf\xE9";
	const std::string cafe_html = "caf&#233;";
	const std::string e9 = "\xE9";
	const std::string ref = "&#233;";
	// Every byte value in turn, 256 times over: the output's writes end
	// inside references, ASCII runs and dropped NULs alike.
	std::string every_byte, every_byte_html;
	for (int i = 0; i < 65536; i++) {
		auto c = static_cast<unsigned char>(i);
		every_byte += static_cast<char>(c);
		if (c >= 0x80)
			every_byte_html += "&#" + std::to_string(c) + ";";
		else if (c != 0)
			every_byte_html += static_cast<char>(c);
	}

	return {
	    {"no arguments", {}, {}, usage(), {}},
	    {"one argument", {{"a.txt", "x"}}, {"a.txt"}, usage(), {}},
	    {"converts", {{"a.txt", cafe}}, {"a.txt", "a.htm"}, replaced(1),
		{{"a.htm", cafe_html}}},
	    {"drops NUL and keeps the rest",
		{{"a.txt", std::string("A\0B&<\r\n\n\r", 9)}}, {"a.txt", "a.htm"},
		replaced(0), {{"a.htm", "AB&<\r\n\n\r"}}},
	    {"empty input", {{"a.txt", ""}}, {"a.txt", "a.htm"}, replaced(0),
		{{"a.htm", ""}}},
	    {"names differ only in case", {{"A.HTM", cafe}}, {"A.HTM", "a.htm"},
		failed(ERROR_SAME_NAMES, NO_CODE), {}},
	    {"output exists", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"output exists is checked before the input", {{"a.htm", "old"}},
		{"missing.txt", "a.htm"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"/O overwrites", {{"a.txt", cafe}, {"a.htm", "a much longer old text"}},
		{"a.txt", "a.htm", "/O"}, replaced(1), {{"a.htm", cafe_html}}},
	    {"/o overwrites", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/o"}, replaced(1), {{"a.htm", cafe_html}}},
	    {"/Overwrite overwrites", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/Overwrite"}, replaced(1), {{"a.htm", cafe_html}}},
	    // An option argument begins with its only slash: a path is
	    // never one, so a shell's docs/*.txt cannot turn on /O.
	    {"x/oy is no option", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "junk", "x/oy"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"a path is no option",
		{{"a.txt", cafe}, {"b.txt", "only copy"}, {"docs", DIR}},
		{"a.txt", "b.txt", "docs/overview.txt"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"an absolute path is no option", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/opt/x.txt"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    // An option word where the output name belongs: the name was
	    // left out, and nothing is created.
	    {"/O as the output name", {{"a.txt", cafe}}, {"a.txt", "/O"}, usage(),
		{}},
	    {"/o as the output name, a name after it", {{"a.txt", cafe}},
		{"a.txt", "/o", "a.htm"}, usage(), {}},
	    {"/U as the output name", {{"a.txt", cafe}}, {"a.txt", "/U"}, usage(),
		{}},
	    {"O is no option", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "O"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"dash O is no option", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "-O"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"/O first is the input name", {{"a.htm", "old"}}, {"/O", "a.htm"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"/O first, missing input", {}, {"/O", "a.htm"},
		failed(ERROR_OPEN_INPUT, NOT_FOUND), {}},
	    {"in place with /O", {{"a.htm", cafe}}, {"./a.htm", "a.htm", "/O"},
		replaced(1), {{"a.htm", cafe_html}}},
	    {"in place without /O", {{"a.htm", cafe}}, {"./a.htm", "a.htm"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"missing input", {}, {"missing.txt", "a.htm"},
		failed(ERROR_OPEN_INPUT, NOT_FOUND), {}},
	    {"directory as output", {{"a.txt", cafe}, {"d", DIR}}, {"a.txt", "d"},
		failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS), {}},
	    {"directory as output with /O", {{"a.txt", cafe}, {"d", DIR}},
		{"a.txt", "d", "/O"}, failed(ERROR_CREATE_OUTPUT, IS_DIRECTORY), {}},
	    {"output in a missing folder", {{"a.txt", cafe}}, {"a.txt", "no/a.htm"},
		failed(ERROR_CREATE_OUTPUT, PATH_NOT_FOUND), {}},
	    {"full disk", {{"a.txt", cafe}}, {"a.txt", "/dev/full", "/O"},
		failed(ERROR_WRITE_OUTPUT, DISK_FULL), {}},
	    {"largest input", {{"a.txt", repeat("a", 65536)}}, {"a.txt", "a.htm"},
		replaced(0), {{"a.htm", repeat("a", 65536)}}},
	    {"largest input, all replaced", {{"a.txt", repeat("\xFF", 65536)}},
		{"a.txt", "a.htm"}, replaced(65536),
		{{"a.htm", repeat("&#255;", 65536)}}},
	    {"largest input, every byte value", {{"a.txt", every_byte}},
		{"a.txt", "a.htm"}, replaced(32768), {{"a.htm", every_byte_html}}},
	    {"input one byte too large", {{"a.txt", repeat("a", 65537)}},
		{"a.txt", "a.htm"}, failed(ERROR_INPUT_TOO_LARGE, TOO_LARGE), {}},
	    {"253 replaced", {{"a.txt", repeat(e9, 253)}}, {"a.txt", "a.htm"},
		replaced(253), {{"a.htm", repeat(ref, 253)}}},
	    {"254 replaced", {{"a.txt", repeat(e9, 254)}}, {"a.txt", "a.htm"},
		replaced(254), {{"a.htm", repeat(ref, 254)}}},
	    {"255 replaced", {{"a.txt", repeat(e9, 255)}}, {"a.txt", "a.htm"},
		replaced(255), {{"a.htm", repeat(ref, 255)}}},
	    {"256 replaced", {{"a.txt", repeat(e9, 256)}}, {"a.txt", "a.htm"},
		replaced(256), {{"a.htm", repeat(ref, 256)}}},
	    // UTF-8 mode.
	    {"/U decodes UTF-8", {{"a.txt", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"}},
		{"a.txt", "a.htm", "/U"}, replaced(3),
		{{"a.htm", "caf&#233; &#8364; &#128512;"}}},
	    {"/u keeps Latin-1 right", {{"a.txt", cafe}}, {"a.txt", "a.htm", "/u"},
		replaced(1), {{"a.htm", cafe_html}}},
	    {"/U drops a byte-order mark at the start only",
		{{"a.txt", "\xEF\xBB\xBF" "a\xEF\xBB\xBF"}}, {"a.txt", "a.htm", "/U"},
		replaced(1), {{"a.htm", "a&#65279;"}}},
	    {"/U then /O", {{"a.txt", "caf\xC3\xA9"}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/U", "/O"}, replaced(1), {{"a.htm", cafe_html}}},
	    {"/O then /U", {{"a.txt", "caf\xC3\xA9"}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/O", "/U"}, replaced(1), {{"a.htm", cafe_html}}},
	    // "/UO" holds no "/O" and is not "/U": it is ignored.
	    {"/UO is no UTF-8", {{"a.txt", "caf\xC3\xA9"}},
		{"a.txt", "a.htm", "/UO"}, replaced(2),
		{{"a.htm", "caf&#195;&#169;"}}},
	    {"/UO is no overwrite", {{"a.txt", "caf\xC3\xA9"}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/UO"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"/U 300 characters", {{"a.txt", repeat("\xC3\xA9", 300)}},
		{"a.txt", "a.htm", "/U"}, replaced(300), {{"a.htm", repeat(ref, 300)}}},
	    {"/U largest input of three-byte characters",
		{{"a.txt", repeat("\xE2\x82\xAC", 21845) + "a"}},
		{"a.txt", "a.htm", "/U"}, replaced(21845),
		{{"a.htm", repeat("&#8364;", 21845) + "a"}}},
	    // Reading process memory at address 0 fails with EIO.
	    {"unreadable input", {}, {"/proc/self/mem", "a.htm"},
		failed(ERROR_READ_INPUT, IO_ERROR), {}, true},
	};
}

class QuorilCase : public Quoril, public ::testing::WithParamInterface<Case> {
};

TEST_P(QuorilCase, Runs)
{
	const Case &c = GetParam();
	if (c.posix_only)
		POSIX_ONLY();
	make(c.before);
	// Nor anything at the root, where an option word taken for a name
	// would land (on Windows too: Wine's drive Z: is the root).
	const char *const at_root[] = {"/O", "/o", "/U"};
	std::vector<bool> there;
	for (const char *name : at_root)
		there.push_back(fs::exists(name));

	expect_files(c.args, c.outcome, c.before, c.changed);
	for (size_t i = 0; i < std::size(at_root); i++)
		EXPECT_EQ(fs::exists(at_root[i]), there[i]) << at_root[i];
}

std::string
case_name(const ::testing::TestParamInfo<Case> &info)
{
	std::string name;

	for (const char *p = info.param.name; *p != '\0'; p++)
		name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	return name;
}

INSTANTIATE_TEST_SUITE_P(Table, QuorilCase, ::testing::ValuesIn(cases()), case_name);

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

// An input that a run is writing is refused; one that others only read
// is read all the same.
TEST_F(Quoril, LockedInputIsRefusedOnlyByAWriter)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}});
	{
		HeldLock lock(work_ / "a.txt");
		expect({"a.txt", "a.htm"}, failed(ERROR_OPEN_INPUT, LOCKED));
		EXPECT_EQ(snapshot(), (Files{{"a.txt", "caf\xE9"}}));
	}
	HeldLock reader(work_ / "a.txt", LOCK_SH);
	expect({"a.txt", "a.htm"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
}

TEST_F(Quoril, LockedOutputIsLeftAlone)
{
	POSIX_ONLY();
	const Files before = {{"a.txt", "caf\xE9"}, {"a.htm", "old"}};
	make(before);
	HeldLock lock(work_ / "a.htm");

	expect({"a.txt", "a.htm", "/O"}, failed(ERROR_CREATE_OUTPUT, LOCKED));
	EXPECT_EQ(snapshot(), before);
	// The probe cannot share a locked file, so it sees no output; the
	// exclusive create then still refuses to replace it.
	expect({"a.txt", "a.htm"}, failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS));
	EXPECT_EQ(snapshot(), before);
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

TEST_F(Quoril, InputHeldOpenIsRefused)
{
	WINDOWS_ONLY();
	make({{"a.txt", "caf\xE9"}});
	// The input is shared with readers only: a program writing it, or
	// one that shares it with no one, stops the run.
	for (const char *mode : {"exclusive", "writer"}) {
		SCOPED_TRACE(mode);
		Holder holder(work_, "a.txt", mode);
		expect({"a.txt", "a.htm"}, failed(ERROR_OPEN_INPUT, LOCKED));
		EXPECT_EQ(snapshot(), (Files{{"a.txt", "caf\xE9"}}));
	}
	Holder reader(work_, "a.txt", "reader");
	expect({"a.txt", "a.htm"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
}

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

TEST_F(Quoril, OutputHeldOpenIsLeftAlone)
{
	WINDOWS_ONLY();
	const Files before = {{"a.txt", "caf\xE9"}, {"a.htm", "old"}};
	make(before);
	{
		Holder holder(work_, "a.htm", "exclusive");
		expect({"a.txt", "a.htm", "/O"}, failed(ERROR_CREATE_OUTPUT, LOCKED));
		EXPECT_EQ(snapshot(), before);
	}
	// The probe shares reading only, so an output open for writing
	// elsewhere looks absent; the exclusive create still refuses it.
	Holder writer(work_, "a.htm", "writer");
	expect({"a.txt", "a.htm"}, failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS));
	EXPECT_EQ(snapshot(), before);
}

// Wine hands Linux only the low 8 bits of an exit code; cmd reads the
// whole code through Windows itself.
TEST_F(Quoril, FullExitCodeOnWindows)
{
	WINDOWS_ONLY();
	std::string program = "Z:" + target().program;
	for (char &c : program)
		c = c == '/' ? '\\' : c;
	make({{"a.txt", repeat("\xE9", 1000)},
	    {"status.bat", "@" + program + " a.txt a.htm > NUL\r\n"
		"@echo %ERRORLEVEL%\r\n"
		"@" + program + " a.txt a.htm > NUL\r\n"
		"@echo %ERRORLEVEL%\r\n"}});

	std::vector<std::string> command = launch("cmd");
	command.insert(command.end(), {"/c", "status.bat"});
	Result r = run_program(command, work_, root_);
	EXPECT_EQ(r.out, "1000\r\n-1\r\n");
	EXPECT_EQ(slurp(work_ / "a.htm"), repeat("&#233;", 1000));
}


// Many runs at once on the same files: writers replacing one output with
// /O and racing to create another without it, readers converting those
// same files as their input. Each version has its own length, so a torn
// read or a mixed write cannot pass for a whole one, and neither can an
// output that a run has not finished. Every run either succeeds or stops
// at the other's lock or file.
TEST_F(Quoril, ConcurrentRunsNeverMixOrTear)
{
	// Under Wine, fewer at once: 16 Wine programs starting together
	// made Wine itself fail a start now and then (status 1, no output).
	const int writers = target().windows ? 2 : 4;
	const int readers = target().windows ? 2 : 4;
	const int rounds = target().windows ? 4 : 25;
	std::vector<std::string> versions = {"initial"};
	Files sources;
	for (int k = 0; k < writers; k++) {
		std::string text = repeat(std::string(1, static_cast<char>('a' + k)),
		    3000 * static_cast<size_t>(k + 1));
		// Two copies: a run locks its input, and runs of the same
		// input would stop each other.
		sources["src" + std::to_string(k) + ".txt"] = text + "\xE9";
		sources["new" + std::to_string(k) + ".txt"] = text + "\xE9";
		versions.push_back(text + "&#233;");
	}
	make(sources);
	make({{"shared.htm", versions[0]}});

	const std::string wrote = expected_out(replaced(1));
	const std::string copied = expected_out(replaced(0));
	std::vector<std::string> write_refusals = {
	    expected_out(failed(ERROR_CREATE_OUTPUT, LOCKED))};
	std::vector<std::string> create_refusals = {
	    expected_out(failed(ERROR_OUTPUT_EXISTS, NO_CODE)),
	    expected_out(failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS))};
	std::vector<std::string> read_refusals = {
	    expected_out(failed(ERROR_OPEN_INPUT, LOCKED)),
	    expected_out(failed(ERROR_OPEN_INPUT, NOT_FOUND))};
	if (target().windows) {
		// Windows refuses to open a file that another run is just
		// replacing, and to replace one that another run opened in
		// that instant (ERROR_ACCESS_DENIED both).
		write_refusals.push_back(
		    expected_out(failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED)));
		create_refusals.push_back(
		    expected_out(failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED)));
		read_refusals.push_back(
		    expected_out(failed(ERROR_OPEN_INPUT, ACCESS_DENIED)));
	}
	auto is_version = [&](const std::string &text) {
		return std::find(versions.begin(), versions.end(), text) !=
		    versions.end();
	};
	struct Run {
		std::vector<std::string> args;
		bool reader;
		const std::vector<std::string> &refusals;
	};

	for (int round = 0; round < rounds; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		fs::remove(work_ / "new.htm");
		std::vector<Run> runs;
		for (int k = 0; k < writers; k++) {
			std::string n = std::to_string(k);
			runs.push_back({{"src" + n + ".txt", "shared.htm", "/O"}, false,
			    write_refusals});
			runs.push_back({{"new" + n + ".txt", "new.htm"}, false,
			    create_refusals});
		}
		for (int j = 0; j < readers; j++) {
			std::string n = std::to_string(j);
			runs.push_back({{"shared.htm", "copy" + n + ".htm", "/O"}, true,
			    read_refusals});
			runs.push_back({{"new.htm", "new" + n + ".htm", "/O"}, true,
			    read_refusals});
		}

		std::vector<pid_t> pids;
		int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
		for (size_t i = 0; i < runs.size(); i++) {
			std::vector<std::string> command = launch(target().program);
			command.insert(command.end(), runs[i].args.begin(),
			    runs[i].args.end());
			std::string n = std::to_string(i);
			pids.push_back(start_program(command, work_, in,
			    root_ / ("out" + n), root_ / ("err" + n)));
		}
		close(in);

		for (size_t i = 0; i < runs.size(); i++) {
			const Run &run = runs[i];
			SCOPED_TRACE(run.args[0] + " " + run.args[1]);
			std::string n = std::to_string(i);
			int status = wait_program(pids[i]);
			std::string out = slurp(root_ / ("out" + n));
			EXPECT_EQ(slurp(root_ / ("err" + n)), "");
			if (out == (run.reader ? copied : wrote)) {
				EXPECT_EQ(status, expected_status(replaced(run.reader ? 0 : 1)));
				if (run.reader) {
					EXPECT_TRUE(is_version(slurp(work_ / run.args[1])));
				}
			} else {
				EXPECT_NE(std::find(run.refusals.begin(), run.refusals.end(),
				    out), run.refusals.end()) << out;
				EXPECT_EQ(status, 255);
			}
		}
		EXPECT_TRUE(is_version(slurp(work_ / "shared.htm")));
		EXPECT_TRUE(is_version(slurp(work_ / "new.htm")));
		for (int j = 0; j < readers; j++)
			fs::remove(work_ / ("new" + std::to_string(j) + ".htm"));
	}
	// No run left a temporary file behind.
	for (const auto &[name, content] : snapshot())
		EXPECT_EQ(name.find("quoril"), std::string::npos) << name;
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

// An append-only folder (chattr +a) takes new names but lets none go: a
// new output is linked in whole, a replacement is refused before anything
// is made there.
TEST_F(Quoril, AppendOnlyFolderGetsNothingItCannotLetGo)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}, {"ao/a.htm", "old"}});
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
	std::vector<std::string> names;
	for (const fs::directory_entry &e : fs::directory_iterator(work_ / "ao"))
		names.push_back(e.path().filename().string());
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"a.htm", "new.htm"}));
	EXPECT_EQ(slurp(work_ / "ao/a.htm"), "old");
	EXPECT_EQ(slurp(work_ / "ao/new.htm"), "caf&#233;");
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

// A report that cannot be written is a failed run: the file work stands,
// the exit status says error.
TEST_F(Quoril, UnwritableStandardOutputIsAnError)
{
	make({{"a.txt", "caf\xE9"}});
	std::vector<std::string> command = launch(target().program);
	command.insert(command.end(), {"a.txt", "a.htm", "/O"});
	int in = open("/dev/null", O_RDONLY | O_CLOEXEC);

	pid_t pid = start_program(command, work_, in, "/dev/full", root_ / "err");
	EXPECT_EQ(wait_program(pid), expected_status(failed(ERROR_WRITE_OUTPUT, NO_CODE)));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
	fs::remove(work_ / "a.htm");

	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	close(fds[0]);
	pid = start_program(command, work_, in, fds[1], root_ / "err");
	close(fds[1]);
	EXPECT_EQ(wait_program(pid), expected_status(failed(ERROR_WRITE_OUTPUT, NO_CODE)));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
	close(in);
}

} // namespace
