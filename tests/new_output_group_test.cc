// End-to-end tests: a new output, and a folder that a folder run makes,
// is never readable by anyone who could not read its input: it takes the
// input's group where the run may set it, or gives its group nothing, and
// gives its group and others no more than the input's mode and ACL gave.
// The inputs are root's, in group 100; the runs are mostly nobody's.

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end.h"

#define NEEDS_ROOT()                                                          \
	do {                                                                  \
		if (geteuid() != 0)                                           \
			GTEST_SKIP() << "inputs of another user need root";   \
	} while (0)

namespace {

class NewOutputGroup : public Quoril {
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

	// Makes the input name, "caf\xE9", root's in group 100 with mode.
	void
	make_roots_input(const std::string &name, mode_t mode)
	{
		make({{name, "caf\xE9"}});
		ASSERT_EQ(chown((work_ / name).c_str(), 0, 100), 0);
		ASSERT_EQ(chmod((work_ / name).c_str(), mode), 0);
	}

	// Makes the folder o, where nobody may write the outputs.
	void
	make_nobodys_folder()
	{
		fs::create_directory(work_ / "o");
		ASSERT_EQ(chown((work_ / "o").c_str(), 65534, 65534), 0);
	}
};

// A new output, and each folder a folder run makes, takes its input's
// group where the run may set it (root, or a member of that group), and
// otherwise gives its own group nothing; under an input ACL the group
// class gets no more than the input's group entry. So nobody reads it who
// could not read the input. Inputs are root's, in group 100.
TEST_F(NewOutputGroup, NobodyReadsItWhoCouldNotReadTheInput)
{
	POSIX_ONLY();
	NEEDS_ROOT();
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
	make_nobodys_folder();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string in = std::string("in_") + c.name;
		// A folder lets in where its file lets read.
		const mode_t folder = c.input | (c.input & 0444) >> 2;
		std::string folder_acl = c.acl;
		for (size_t at; (at = folder_acl.find("r--")) != std::string::npos;)
			folder_acl.replace(at, 3, "r-x");
		for (const std::string &name : {in + ".txt", in + "/sub/pay.txt"}) {
			make_roots_input(name, c.input);
			if (*c.acl != '\0') {
				ASSERT_EQ(std::system((setfacl + "-m " + c.acl + " " +
				    name).c_str()), 0);
			}
		}
		for (const std::string &name : {in, in + "/sub"}) {
			ASSERT_EQ(chown((work_ / name).c_str(), 0, 100), 0);
			ASSERT_EQ(chmod((work_ / name).c_str(), folder), 0);
			if (*c.acl != '\0') {
				ASSERT_EQ(std::system((setfacl + "-m " + folder_acl +
				    " " + name).c_str()), 0);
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
TEST_F(NewOutputGroup, FolderDefaultAclGivesNoMoreThanTheInput)
{
	POSIX_ONLY();
	NEEDS_ROOT();
	if (!fs::exists("/usr/bin/setfacl"))
		GTEST_SKIP() << "needs setfacl (Debian: acl)";
	make_roots_input("in.txt", 0640);
	make_nobodys_folder();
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
TEST_F(NewOutputGroup, ModeThatCannotBeSetMustGrantNoMore)
{
	NEEDS_STRACE();
	NEEDS_ROOT();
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
	make_nobodys_folder();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string in = std::string(c.name) + ".txt";
		const fs::path out = work_ / "o" / (std::string(c.name) + ".htm");
		make_roots_input(in, c.input);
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
TEST_F(NewOutputGroup, NamedTemporaryFileStartsOpenToNoOneElse)
{
	NEEDS_STRACE();
	NEEDS_ROOT();
	make_roots_input("in.txt", 0640);
	make_nobodys_folder();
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
