// End-to-end tests of an output folder that the run may write in but not
// read (a drop box, mode 0300), on a file system whose syncfs the program
// cannot vouch for (ramfs here, as FUSE or a network one elsewhere): such
// a folder's names cannot be flushed, so a new name there is never
// reported as on the disk.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "program.h"

namespace {

class UnreadableFolder : public Quoril {
protected:
	bool mounted_ = false;

	void
	SetUp() override
	{
		Quoril::SetUp();
		if (target().windows)
			GTEST_SKIP() << "a folder one may write but not read is POSIX's";
		if (mount("ramfs", work_.c_str(), "ramfs", 0, "mode=0755") != 0)
			GTEST_SKIP() << "cannot mount a ramfs here: "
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

// A single run and a folder run, with and without /O: the new name is
// taken back and the file fails with 13, as its folder's names could not
// be put on the disk; so does a folder that a folder run makes there.
TEST_F(UnreadableFolder, NewNameThatCannotBeFlushedIsRefused)
{
	const std::string failed_line = folder_line(failed(ERROR_WRITE_OUTPUT,
	    ACCESS_DENIED));
	struct {
		std::vector<std::string> args;
		std::string out;  // a folder run's report
	} cases[] = {
	    {{"a.txt", "drop/a.htm"}, ""},
	    {{"a.txt", "drop/a.htm", "/O"}, ""},
	    {{"in", "drop"}, folder_report({{"a.txt", failed_line}}, 0, 1, 0)},
	    {{"in", "drop", "/O"}, folder_report({{"a.txt", failed_line}}, 0, 1, 0)},
	    // The folder made for sub/a.txt is taken back too.
	    {{"in", "drop"}, folder_report({{"sub/a.txt", folder_line(failed(
		ERROR_CREATE_OUTPUT, ACCESS_DENIED))}}, 0, 1, 0)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " /O" : ""));
		std::string input = c.out.find("sub/") == std::string::npos ?
		    "in/a.txt" : "in/sub/a.txt";
		make({{"a.txt", "caf\xE9"}, {input, "caf\xE9"}, {"drop", DIR}});
		ASSERT_EQ(chown((work_ / "drop").c_str(), 65534, 65534), 0);
		fs::permissions(work_ / "drop", fs::perms(0300));
		if (!as_nobody())
			GTEST_SKIP() << "nobody cannot run the program here";
		if (c.out.empty()) {
			expect(c.args, failed(ERROR_WRITE_OUTPUT, ACCESS_DENIED));
		} else {
			Result r = run(c.args);
			EXPECT_EQ(r.out, c.out);
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.status, expected_status(failed(ERROR_WRITE_OUTPUT, NO_CODE)));
		}
		wrapper_.clear();
		fs::permissions(work_ / "drop", fs::perms(0700));
		EXPECT_TRUE(fs::is_empty(work_ / "drop"));
		fs::remove_all(work_ / "drop");
		fs::remove_all(work_ / "in");
	}
}

} // namespace
