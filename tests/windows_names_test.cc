// End-to-end tests of the Windows build's final names: which file a name
// leads to, and whether it lies inside a folder, are decided by identities
// (volume serial number and file index), never by comparing names. Under
// Wine the final names drop trailing dots and spaces, and name a file
// below the prefix's drive_c through drive C:, however it was opened.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "messages.h"
#include "program.h"

namespace {

using WindowsNames = Quoril;

// The final name of data. is ...\data under Wine, so a string test once
// took data./shadow -> ../data/secret.txt for a file of the input folder
// and converted the secret. Below an input folder whose final name names
// another folder no file can be checked: each is an error with its line,
// and none is read. A subfolder named so is checked through the input
// folder above it, and converts.
TEST_F(WindowsNames, InsideTheInputFolderIsDecidedByIdentities)
{
	WINDOWS_ONLY();
	make({{"data./a.txt", "caf\xE9"}, {"data/secret.txt", "SECRET \xE9"},
	    {"in/sub./b.txt", "caf\xE9"}});
	fs::create_symlink("../data/secret.txt", work_ / "data./shadow");
	fs::create_symlink("../../data/secret.txt", work_ / "in/sub./shadow");
	const std::string unchecked =
	    folder_line(failed(ERROR_OPEN_INPUT, TOO_MANY_LINKS));

	Result r = run({exact_name(work_ / "data."), "out"});
	EXPECT_EQ(r.out, folder_report({{"a.txt", unchecked},
	    {"shadow", unchecked}}, 0, 2, 0));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(failed(ERROR_OPEN_INPUT, NO_CODE)));
	EXPECT_FALSE(fs::exists(work_ / "out/shadow"));

	r = run({"in", "out2"});
	EXPECT_EQ(r.out, folder_report({{"sub./b.txt", folder_line(replaced(1))},
	    {"sub./shadow", SKIPPED_LINK_OUT_TEXT}}, 1, 0, 1));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(replaced(1)));
	EXPECT_EQ(slurp(work_ / "out2/sub./b.txt"), "caf&#233;");
	EXPECT_FALSE(fs::exists(work_ / "out2/sub./shadow"));
}

// Under Wine a Linux link to a file opens as the file itself, and the
// final name of t. is ...\t: the link t -> t. once looked like its own
// file, and /O made it a plain file. Such a link, and x. -> x, which Wine
// cannot tell from x -> x., is refused with 1921 and stays as it was, its
// file too.
TEST_F(WindowsNames, OverwriteOntoLinkWineCannotNameIsRefused)
{
	WINDOWS_ONLY();
	const std::vector<std::pair<std::string, std::string>> links = {
	    {"t", "t."}, {"s", "s  "}, {"x.", "x"}};
	make({{"a.txt", "new\xE9"}});
	for (const auto &[link, file] : links) {
		SCOPED_TRACE(link);
		make({{file, "old"}});
		fs::create_symlink(file, work_ / link);

		expect({"a.txt", exact_name(work_ / link), "/O"},
		    failed(ERROR_CREATE_OUTPUT, TOO_MANY_LINKS));
		ASSERT_TRUE(fs::is_symlink(work_ / link));
		EXPECT_EQ(fs::read_symlink(work_ / link), file);
		EXPECT_EQ(slurp(work_ / file), "old");
	}
}

// A name past MAX_PATH, where Wine's GetFinalPathNameByHandleW fails
// with 234, still converts, in a folder run and in a single run with /O;
// once it was skipped as a link out of the folder, with success. Linux
// takes no path past 4,096 bytes, so the longest here is below that.
TEST_F(WindowsNames, LongPathsConvert)
{
	WINDOWS_ONLY();
	for (int parts : {2, 16}) {
		SCOPED_TRACE(parts);
		std::string folder = "in" + std::to_string(parts);
		std::string below;
		for (int i = 0; i < parts; i++)
			below += repeat(std::string(1, static_cast<char>('a' + i)),
			    200) + "/";
		make({{folder + "/" + below + "a.txt", "caf\xE9"},
		    {"old/" + below + "a.html", "old"}});

		Result r = run({folder, "out" + std::to_string(parts)});
		EXPECT_EQ(r.out, folder_report({{below + "a.txt",
		    folder_line(replaced(1))}}, 1, 0, 1));
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, expected_status(replaced(1)));
		EXPECT_EQ(slurp(work_ / ("out" + std::to_string(parts)) / below /
		    "a.txt"), "caf&#233;");

		expect({folder + "/" + below + "a.txt", "old/" + below + "a.html",
		    "/O"}, replaced(1));
		EXPECT_EQ(slurp(work_ / "old" / below / "a.html"), "caf&#233;");
		fs::remove_all(work_ / "old");
	}
}

// Wine's drive C: is the prefix's drive_c, which drive Z: shows too, and
// the final name of a file there is on C:. An output named through Z: is
// still that file: /O replaces it, in a single run and in a folder run,
// where once both were refused with 1921.
TEST_F(WindowsNames, OutputThroughAnotherDriveLetterIsItsFile)
{
	WINDOWS_ONLY();
	const char *prefix = std::getenv("WINEPREFIX");
	if (prefix == nullptr)
		GTEST_SKIP() << "needs WINEPREFIX, the prefix whose drive_c is C:";
	std::string pattern =
	    (fs::path(prefix) / "drive_c/quoril-test-XXXXXX").string();
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	struct Removed {
		fs::path path;
		~Removed()
		{
			std::error_code ignored;
			fs::remove_all(path, ignored);
		}
	} c{pattern};
	make({{"a.txt", "caf\xE9"}, {"in/b.txt", "caf\xE9"}});
	fs::create_directory(c.path / "out");
	std::ofstream(c.path / "a.html") << "old";
	std::ofstream(c.path / "out/b.txt") << "old";

	expect({"a.txt", exact_name(c.path / "a.html"), "/O"}, replaced(1));
	EXPECT_EQ(slurp(c.path / "a.html"), "caf&#233;");

	Result r = run({"in", exact_name(c.path / "out"), "/O"});
	EXPECT_EQ(r.out, folder_report({{"b.txt", folder_line(replaced(1))}},
	    1, 0, 1));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(replaced(1)));
	EXPECT_EQ(slurp(c.path / "out/b.txt"), "caf&#233;");
}

} // namespace
