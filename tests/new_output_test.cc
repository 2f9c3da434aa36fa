// End-to-end tests: a new output is never more open than its input, as
// cp makes a copy, and a folder made by a folder run no more open to
// others than its input folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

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

} // namespace
