// End-to-end tests: a new output is never more open than its input, as
// cp makes a copy, and a folder made by a folder run no more open to
// others than its input folder.

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

mode_t
mode_of(const fs::path &path)
{
	struct stat st;

	EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
	return st.st_mode & 07777;
}

class NewOutput : public Quoril {
protected:
	mode_t saved_ = 0;

	void
	SetUp() override
	{
		Quoril::SetUp();
		saved_ = umask(022);
	}

	void
	TearDown() override
	{
		umask(saved_);
		Quoril::TearDown();
	}
};

TEST_F(NewOutput, NeverMoreOpenThanItsInput)
{
	POSIX_ONLY();
	const struct {
		mode_t input;
		mode_t umask;
		bool overwrite;
		mode_t output;
	} cases[] = {
	    {0600, 022, false, 0600},
	    {0600, 022, true, 0600},  // /O, no old output: a new one still
	    {0640, 022, false, 0640},
	    {0644, 022, false, 0644},
	    {0666, 022, false, 0644},
	    {0755, 022, false, 0644}, // never executable
	    {0444, 077, false, 0400},
	};
	make({{"in.txt", "caf\xE9"}});
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.input) + " " + std::to_string(c.umask));
		fs::remove(work_ / "out.htm");
		ASSERT_EQ(chmod((work_ / "in.txt").c_str(), c.input), 0);
		umask(c.umask);
		if (c.overwrite)
			expect({"in.txt", "out.htm", "/O"}, replaced(1));
		else
			expect({"in.txt", "out.htm"}, replaced(1));
		EXPECT_EQ(mode_of(work_ / "out.htm"), c.output);
	}
}

// A replaced output keeps its own access, whatever the input's.
TEST_F(NewOutput, ReplacedKeepsItsOwn)
{
	POSIX_ONLY();
	make({{"in.txt", "caf\xE9"}, {"out.htm", "old"}});
	ASSERT_EQ(chmod((work_ / "in.txt").c_str(), 0600), 0);
	ASSERT_EQ(chmod((work_ / "out.htm").c_str(), 0664), 0);
	expect({"in.txt", "out.htm", "/O"}, replaced(1));
	EXPECT_EQ(mode_of(work_ / "out.htm"), 0664);
}

TEST_F(NewOutput, FolderRunMirrorsWhoMayRead)
{
	POSIX_ONLY();
	make({{"in/secret.txt", "\xE9"}, {"in/open.txt", "x"},
	    {"in/private/a.txt", "y"}, {"in/shared/b.txt", "z"}});
	ASSERT_EQ(chmod((work_ / "in/secret.txt").c_str(), 0600), 0);
	ASSERT_EQ(chmod((work_ / "in/private").c_str(), 0700), 0);
	ASSERT_EQ(chmod((work_ / "in/shared").c_str(), 0750), 0);
	ASSERT_EQ(chmod((work_ / "in").c_str(), 0711), 0);

	Result r = run({"in", "out"});
	EXPECT_EQ(r.status, expected_status(replaced(1)));
	EXPECT_EQ(mode_of(work_ / "out"), 0711);
	EXPECT_EQ(mode_of(work_ / "out/secret.txt"), 0600);
	EXPECT_EQ(mode_of(work_ / "out/open.txt"), 0644);
	EXPECT_EQ(mode_of(work_ / "out/private"), 0700);
	EXPECT_EQ(mode_of(work_ / "out/shared"), 0750);
}

// A new output, and each folder a folder run makes, takes its input's
// group where the run may set it (root, or a member of that group), and
// otherwise gives its own group nothing; under an input ACL the group
// class gets no more than the input's group entry. So nobody reads it who
// could not read the input. Inputs are root's, in group 100.
TEST_F(NewOutput, NobodyReadsItWhoCouldNotReadTheInput)
{
	POSIX_ONLY();
	if (geteuid() != 0)
		GTEST_SKIP() << "inputs of another user need root";
	if (!fs::exists("/usr/bin/setfacl"))
		GTEST_SKIP() << "needs setfacl (Debian: acl)";
	make({{"probe", ""}});
	const std::string setfacl = "cd '" + work_.string() + "' && setfacl ";
	if (std::system((setfacl + "-m u:nobody:r-- probe").c_str()) != 0)
		GTEST_SKIP() << "this file system takes no ACL";
	const struct {
		const char *name;
		const char *groups;  // nobody's, or nullptr for a run as root
		mode_t input;
		const char *acl;     // for setfacl -m, r becoming r-x on folders
		gid_t group;
		mode_t output;
	} cases[] = {
	    {"root", nullptr, 0640, "", 100, 0640},
	    {"member", "100", 0640, "", 100, 0640},
	    {"stranger", "", 0644, "", 65534, 0604},
	    {"stranger_acl", "", 0640, "u:nobody:r--", 65534, 0600},
	    {"member_acl", "100", 0640, "u:nobody:r--,g::---", 100, 0600},
	};
	fs::create_directory(work_ / "o");
	ASSERT_EQ(chown((work_ / "o").c_str(), 65534, 65534), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string in = std::string("in_") + c.name;
		// A folder lets in where its file lets read.
		const mode_t folder = c.input | (c.input & 0444) >> 2;
		std::string folder_acl = c.acl;
		for (size_t at; (at = folder_acl.find("r--")) != std::string::npos;)
			folder_acl.replace(at, 3, "r-x");
		make({{in + ".txt", "caf\xE9"}, {in + "/sub/pay.txt", "caf\xE9"}});
		for (const std::string &name : {in, in + "/sub"}) {
			ASSERT_EQ(chown((work_ / name).c_str(), 0, 100), 0);
			ASSERT_EQ(chmod((work_ / name).c_str(), folder), 0);
			if (*c.acl != '\0') {
				ASSERT_EQ(std::system((setfacl + "-m " + folder_acl +
				    " " + name).c_str()), 0);
			}
		}
		for (const std::string &name : {in + ".txt", in + "/sub/pay.txt"}) {
			ASSERT_EQ(chown((work_ / name).c_str(), 0, 100), 0);
			ASSERT_EQ(chmod((work_ / name).c_str(), c.input), 0);
			if (*c.acl != '\0') {
				ASSERT_EQ(std::system((setfacl + "-m " + c.acl + " " +
				    name).c_str()), 0);
			}
		}
		if (c.groups == nullptr)
			wrapper_ = {};
		else if (!as_nobody(c.groups))
			GTEST_SKIP() << "nobody cannot run the program here";

		expect({in + ".txt", "o/" + in + ".htm"}, replaced(1));
		Result r = run({in, "o/" + in});
		EXPECT_EQ(r.status, expected_status(replaced(1)));
		const struct {
			std::string path;
			mode_t mode;
		} made[] = {
		    {"o/" + in + ".htm", c.output},
		    {"o/" + in + "/sub/pay.txt", c.output},
		    {"o/" + in, c.output | (c.output & 0444) >> 2 | 0700},
		    {"o/" + in + "/sub", c.output | (c.output & 0444) >> 2 | 0700},
		};
		for (const auto &m : made) {
			SCOPED_TRACE(m.path);
			struct stat st;
			ASSERT_EQ(stat((work_ / m.path).c_str(), &st), 0);
			EXPECT_EQ(st.st_gid, c.group);
			EXPECT_EQ(st.st_mode & 07777, m.mode);
		}
		EXPECT_EQ(slurp(work_ / ("o/" + in + "/sub/pay.txt")), "caf&#233;");
	}
}

// In a folder with a default ACL a new output takes that ACL, as any new
// file there, with a group class (the ACL's mask) of no more than what the
// input grants both its group and everyone else: a user that the folder's
// ACL names reads it no more than they.
TEST_F(NewOutput, FolderDefaultAclGivesNoMoreThanTheInput)
{
	POSIX_ONLY();
	if (geteuid() != 0)
		GTEST_SKIP() << "inputs of another user need root";
	if (!fs::exists("/usr/bin/setfacl"))
		GTEST_SKIP() << "needs setfacl (Debian: acl)";
	make({{"in.txt", "caf\xE9"}});
	ASSERT_EQ(chown((work_ / "in.txt").c_str(), 0, 100), 0);
	ASSERT_EQ(chmod((work_ / "in.txt").c_str(), 0640), 0);
	fs::create_directory(work_ / "o");
	ASSERT_EQ(chown((work_ / "o").c_str(), 65534, 65534), 0);
	if (std::system(("setfacl -d -m u:daemon:rwx '" + (work_ / "o").string() +
	    "'").c_str()) != 0)
		GTEST_SKIP() << "this file system takes no ACL";
	if (!as_nobody("100"))
		GTEST_SKIP() << "nobody cannot run the program here";

	expect({"in.txt", "o/new.htm"}, replaced(1));
	const fs::path out = work_ / "o/new.htm";
	struct stat st;
	ASSERT_EQ(stat(out.c_str(), &st), 0);
	EXPECT_EQ(st.st_gid, 100u);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	EXPECT_NE(getxattr(out.c_str(), "system.posix_acl_access", nullptr, 0), -1);
}

// A file system that keeps no mode of each file (FAT) refuses to change
// it: the new output is then kept only where what it has lets its group
// and others read no more than the input did; otherwise the run is
// refused (1) and leaves no output. The refusal is injected.
TEST_F(NewOutput, ModeThatCannotBeSetMustGrantNoMore)
{
	NEEDS_STRACE();
	if (geteuid() != 0)
		GTEST_SKIP() << "inputs of another user need root";
	const struct {
		const char *name;
		const char *groups;  // nobody's
		mode_t input;
		bool kept;
		mode_t output;
	} cases[] = {
	    // Made 0600, and would be 0640 in group 100.
	    {"member", "100", 0640, true, 0600},
	    // Made 0644 in nobody's group, which may not read the input.
	    {"stranger", "", 0644, false, 0},
	};
	fs::create_directory(work_ / "o");
	ASSERT_EQ(chown((work_ / "o").c_str(), 65534, 65534), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string in = std::string(c.name) + ".txt";
		const fs::path out = work_ / "o" / (std::string(c.name) + ".htm");
		make({{in, "caf\xE9"}});
		ASSERT_EQ(chown((work_ / in).c_str(), 0, 100), 0);
		ASSERT_EQ(chmod((work_ / in).c_str(), c.input), 0);
		if (!as_nobody(c.groups))
			GTEST_SKIP() << "nobody cannot run the program here";
		const std::vector<std::string> traced = strace({"-o", "/dev/null",
		    "-e", "inject=fchmod:error=EPERM"});
		wrapper_.insert(wrapper_.end(), traced.begin(), traced.end());

		const std::vector<std::string> args = {in, out.string()};
		if (!c.kept) {
			expect(args, failed(ERROR_CREATE_OUTPUT, NOT_PERMITTED));
			EXPECT_FALSE(fs::exists(out));
			continue;
		}
		expect(args, replaced(1));
		struct stat st;
		ASSERT_EQ(stat(out.c_str(), &st), 0);
		EXPECT_EQ(st.st_gid, 100u);
		EXPECT_EQ(st.st_mode & 07777, c.output);
	}
}

// Where the file system has no unnamed files, the temporary file has a
// name from its first moment, in the runner's group: it starts with what
// everyone who may read the input has, here the owner's bits alone, and
// gets the input's group and its mode before any text is written.
TEST_F(NewOutput, NamedTemporaryFileStartsOpenToNoOneElse)
{
	NEEDS_STRACE();
	if (geteuid() != 0)
		GTEST_SKIP() << "inputs of another user need root";
	make({{"in.txt", "caf\xE9"}});
	ASSERT_EQ(chown((work_ / "in.txt").c_str(), 0, 100), 0);
	ASSERT_EQ(chmod((work_ / "in.txt").c_str(), 0640), 0);
	fs::create_directory(work_ / "o");
	ASSERT_EQ(chown((work_ / "o").c_str(), 65534, 65534), 0);
	const std::vector<std::string> args = {"in.txt", "o/new.htm"};
	int call = call_index(args, work_, root_, "openat", "O_TMPFILE");
	ASSERT_GT(call, 0);
	fs::remove(work_ / "o/new.htm");
	const fs::path trace = root_ / "named-trace";
	std::ofstream(trace).close();
	ASSERT_EQ(chown(trace.c_str(), 65534, 65534), 0);
	if (!as_nobody("100"))
		GTEST_SKIP() << "nobody cannot run the program here";
	const std::vector<std::string> traced = strace({"-o", trace.string(),
	    "-e", "trace=openat,fchown,fchmod,write", "-e",
	    "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call)});
	wrapper_.insert(wrapper_.end(), traced.begin(), traced.end());

	expect(args, replaced(1));
	struct stat st;
	ASSERT_EQ(stat((work_ / "o/new.htm").c_str(), &st), 0);
	EXPECT_EQ(st.st_gid, 100u);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	// The calls on the temporary file, up to its text.
	std::vector<std::string> calls;
	std::istringstream lines(slurp(trace));
	for (std::string line; std::getline(lines, line);) {
		if (line.find(".quoril-") != std::string::npos &&
		    line.find("O_CREAT") != std::string::npos)
			calls.push_back(line.substr(line.rfind(", ") + 2, 4));
		else if (!calls.empty() && line.rfind("write(", 0) == 0)
			break;
		else if (!calls.empty())  // the call and its arguments after the file
			calls.push_back(line.substr(0, line.find('(')) + " " +
			    line.substr(line.find(", ") + 2,
			    line.find(')') - line.find(", ") - 2));
	}
	EXPECT_EQ(calls, (std::vector<std::string>{"0600", "fchown -1, 100",
	    "fchmod 0640"}));
}

} // namespace
