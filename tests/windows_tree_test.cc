// End-to-end tests of folder runs on what a tree may hold beside plain
// files and folders: devices, FIFOs, folders too deep to open, and an
// output that is a device. Under Wine the tree is made from Linux, so it
// can hold what a Linux tree holds.

#include <sys/stat.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "messages.h"
#include "program.h"

namespace {

using WindowsTree = Quoril;

// A device cannot be the output folder: the run says so with the code of
// the call that found it, never 0.
TEST_F(WindowsTree, DeviceAsOutputFolderNamesItsCode)
{
	WINDOWS_ONLY();
	make({{"in/a.txt", "caf\xE9"}});
	for (const char *device : {"NUL", "nul", "\\\\.\\NUL"})
		expect({"in", device}, failed(ERROR_CREATE_OUTPUT, NOT_A_FOLDER));
}

// Links to devices and FIFOs are never read as files (with /L a link to
// /dev/zero would be read for ever): each is skipped with its line.
TEST_F(WindowsTree, DevicesAndFifosAreSkipped)
{
	make({{"in/a.txt", "caf\xE9"}});
	ASSERT_EQ(mkfifo((work_ / "in/fifo").c_str(), 0644), 0);
	fs::create_symlink("/dev/zero", work_ / "in/zero");
	fs::create_symlink("/dev/null", work_ / "in/null");

	Result r = run({"in", "out"});
	EXPECT_EQ(r.out, folder_report({{"a.txt", folder_line(replaced(1))},
	    {"fifo", SKIPPED_OTHER_TEXT}, {"null", SKIPPED_OTHER_TEXT},
	    {"zero", SKIPPED_OTHER_TEXT}}, 1, 0, 1));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(replaced(1)));
	EXPECT_EQ(slurp(work_ / "out/a.txt"), "caf&#233;");
	for (const char *name : {"fifo", "zero", "null"})
		EXPECT_FALSE(fs::exists(work_ / "out" / name)) << name;
}

// A link from the tree to a file outside it is skipped with its line and
// never read; one to a file inside converts. Under Wine a Linux link to a
// file is listed as a plain file: only the opened file's final path shows
// where it leads. Before, the outside file's text was written out.
TEST_F(WindowsTree, LinkOutOfTheTreeIsSkipped)
{
	make({{"in/a.txt", "caf\xE9"}, {"secret.txt", "SECRET \xE9"}});
	fs::create_symlink(work_ / "secret.txt", work_ / "in/shadow");
	fs::create_symlink("a.txt", work_ / "in/inner");

	Result r = run({"in", "out"});
	EXPECT_EQ(r.out, folder_report({{"a.txt", folder_line(replaced(1))},
	    {"inner", folder_line(replaced(1))},
	    {"shadow", SKIPPED_LINK_OUT_TEXT}}, 2, 0, 2));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(replaced(2)));
	EXPECT_EQ(slurp(work_ / "out/inner"), "caf&#233;");
	EXPECT_FALSE(fs::exists(work_ / "out/shadow"));
}

// A folder too deep for the system to open is an error of its own, with
// the failing call's code and the error status, never a skipped link: the
// files below it were not converted. Under Wine every path passes through
// Linux, which opens none past 4,096 bytes.
TEST_F(WindowsTree, FolderTooDeepIsAnError)
{
	WINDOWS_ONLY();
	const std::string name(200, 'd');
	make({{"in/a.txt", "caf\xE9"}});
	int folder = open((work_ / "in").c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_NE(folder, -1);
	for (int depth = 0; depth < 25; depth++) {
		ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0);
		int below = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
		ASSERT_NE(below, -1);
		close(folder);
		folder = below;
	}
	int file = openat(folder, "deep.txt", O_WRONLY | O_CREAT, 0644);
	ASSERT_NE(file, -1);
	close(file);
	close(folder);

	Result r = run({"in", "out"});
	EXPECT_EQ(r.out.find(SKIPPED_LINK_TEXT), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Error: unable to open input file"),
	    std::string::npos) << r.out;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, expected_status(failed(ERROR_OPEN_INPUT, NO_CODE)));
	EXPECT_EQ(slurp(work_ / "out/a.txt"), "caf&#233;");
}

// Every name in a tree is used exactly as listed: names that Windows
// would read as devices (NUL, CON, COM1), or rewrite (a. to a, b  to b),
// convert as the files they are, and a name that could be no single entry
// (one holding \ or :, as a Linux name may) is refused with its line and
// never opened, so ..\secret.txt never leads out of either tree.
TEST_F(WindowsTree, NamesAreUsedExactlyAsListed)
{
	WINDOWS_ONLY();
	std::vector<std::string> good = {"AUX", "COM1", "CON/x.txt", "NUL",
	    "nul.txt"};
	// Names that Windows' final names fold into one another: with /O
	// each pair's two threads race for the same final name.
	for (const char *stem : {"a", "b", "c", "d", "e", "f"}) {
		good.push_back(stem);
		good.push_back(std::string(stem) + ".");
		good.push_back(std::string(stem) + " ");
	}
	good.push_back("g..");
	good.push_back("g. ");
	const std::vector<std::string> bad = {"..\\secret.txt", "c:d"};
	Files files = {{"secret.txt", "secret"}};
	for (const std::string &name : good)
		files["in/" + name] = name + "\xE9";
	for (const std::string &name : bad)
		files["in/" + name] = name + "\xE9";
	make(files);

	std::vector<std::pair<std::string, std::string>> lines;
	for (const std::string &name : good)
		lines.emplace_back(name, folder_line(replaced(1)));
	for (const std::string &name : bad)
		lines.emplace_back(name, REFUSED_NAME_TEXT);
	std::sort(lines.begin(), lines.end());
	const int converted = static_cast<int>(good.size());
	for (const char *overwrite : {"", "/O", "/O"}) {
		SCOPED_TRACE(overwrite);
		std::vector<std::string> args = {"in", "out"};
		if (*overwrite != '\0')
			args.push_back(overwrite);
		Result r = run(args);
		EXPECT_EQ(r.out, folder_report(lines, converted, 2, converted));
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, expected_status(failed(ERROR_OPEN_INPUT,
		    NO_CODE)));
		for (const std::string &name : good)
			EXPECT_EQ(slurp(work_ / "out" / name), name + "&#233;") << name;
		for (const std::string &name : bad)
			EXPECT_FALSE(fs::exists(work_ / "out" / name)) << name;
		EXPECT_EQ(slurp(work_ / "secret.txt"), "secret");
		// Every file, and the folder CON.
		EXPECT_EQ(std::distance(fs::recursive_directory_iterator(
		    work_ / "out"), {}), converted + 1);
	}
}

// Linux names that are not UTF-8 (a\xE8.txt, a\xE9.txt) are listed under
// Wine with U+FFFD for each byte it cannot read, both as a\uFFFD.txt, and
// that name opens only one of them. Each is refused with its line, never
// converted under the other's name; a name so listed once converts.
TEST_F(WindowsTree, NamesListedAlikeAreRefused)
{
	WINDOWS_ONLY();
	make({{"in/a\xE8.txt", "one\xE9"}, {"in/a\xE9.txt", "two\xE9"},
	    {"in/b\xE8.txt", "lone\xE9"}, {"in/c.txt", "c\xE9"}});
	// U+FFFD in UTF-8, as the run prints it and names the output.
	const std::string a = "a\xEF\xBF\xBD.txt";
	const std::string b = "b\xEF\xBF\xBD.txt";

	for (const char *overwrite : {"", "/O"}) {
		SCOPED_TRACE(overwrite);
		std::vector<std::string> args = {"in", "out"};
		if (*overwrite != '\0')
			args.push_back(overwrite);
		Result r = run(args);
		EXPECT_EQ(r.out, folder_report({{a, SHARED_NAME_TEXT},
		    {a, SHARED_NAME_TEXT}, {b, folder_line(replaced(1))},
		    {"c.txt", folder_line(replaced(1))}}, 2, 2, 2));
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, expected_status(failed(ERROR_OPEN_INPUT,
		    NO_CODE)));
		std::vector<std::string> outputs;
		for (const fs::directory_entry &e : fs::directory_iterator(work_ / "out"))
			outputs.push_back(e.path().filename().string());
		std::sort(outputs.begin(), outputs.end());
		EXPECT_EQ(outputs, (std::vector<std::string>{b, "c.txt"}));
		EXPECT_EQ(slurp(work_ / "out" / b), "lone&#233;");
	}
}

// A typed name that begins with \\?\ is used as typed: a. is not a, and
// NUL is a file, not the device.
TEST_F(WindowsTree, TypedExactNameIsUsedAsTyped)
{
	WINDOWS_ONLY();
	make({{"a", "plain"}, {"a.", "dot\xE9"}});

	expect({exact_name(work_ / "a."), exact_name(work_ / "NUL")},
	    replaced(1));
	EXPECT_EQ(slurp(work_ / "NUL"), "dot&#233;");
	EXPECT_EQ(slurp(work_ / "a"), "plain");
}

// /O onto a symbolic link replaces the file it leads to, never the link,
// on both platforms.
TEST_F(WindowsTree, OverwriteThroughLinkReplacesItsFile)
{
	make({{"a.txt", "new\xE9"}, {"real/target.html", "old"}});
	fs::create_symlink("real/target.html", work_ / "link.html");

	expect({"a.txt", "link.html", "/O"}, replaced(1));
	EXPECT_TRUE(fs::is_symlink(work_ / "link.html"));
	EXPECT_EQ(fs::read_symlink(work_ / "link.html"), "real/target.html");
	EXPECT_EQ(slurp(work_ / "real/target.html"), "new&#233;");
	EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "real"), {}), 1);
}

// Under Wine a link's file whose name ends in a dot cannot be named
// exactly (the final name drops the dot): the run is refused and both the
// link and the files are left as they were.
TEST_F(WindowsTree, OverwriteThroughLinkToUnnamableFileIsRefused)
{
	WINDOWS_ONLY();
	make({{"a.txt", "new\xE9"}, {"real/t.", "old"}, {"real/t", "other"}});
	fs::create_symlink("real/t.", work_ / "link.html");

	expect({"a.txt", "link.html", "/O"},
	    failed(ERROR_CREATE_OUTPUT, TOO_MANY_LINKS));
	EXPECT_TRUE(fs::is_symlink(work_ / "link.html"));
	EXPECT_EQ(slurp(work_ / "real/t."), "old");
	EXPECT_EQ(slurp(work_ / "real/t"), "other");
}

} // namespace
