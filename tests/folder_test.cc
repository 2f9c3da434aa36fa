// End-to-end tests of folder runs: quoril IN_FOLDER OUT_FOLDER.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "locks.h"
#include "messages.h"
#include "program.h"
#include "reference.h"

namespace {

class Folder : public Quoril {
protected:
	// A tree with nested folders, a hidden file and a file over the
	// limit.
	const Files tree = {{"in/a.txt", "caf\xE9"}, {"in/.hidden", "\xFF"},
	    {"in/sub/deeper/b.txt", "\xE9\xE9"},
	    {"in/big.txt", std::string(65537, 'a')}};

	void
	expect_report(const std::vector<std::string> &args,
	    const std::string &report, int status)
	{
		Result r = run(args);
		EXPECT_EQ(r.out, report);
		EXPECT_EQ(without_hint(r.err), "");
		EXPECT_EQ(r.status, status);
	}

	std::string
	line(const Outcome &o)
	{
		return folder_line(o);
	}
};

// Every regular file below the input, hidden ones too, into the same
// path below the output, made as needed; the report in the paths' byte
// order. Without /O a second run refuses every file and changes nothing;
// with it they are replaced; /L takes the large one too.
TEST_F(Folder, ConvertsATree)
{
	make(tree);
	const std::string too_large = line(failed(ERROR_INPUT_TOO_LARGE, TOO_LARGE));
	const std::string exists = line(failed(ERROR_OUTPUT_EXISTS, NO_CODE));

	expect_report({"in", "out"}, folder_report({{".hidden", line(replaced(1))},
	    {"a.txt", line(replaced(1))}, {"big.txt", too_large},
	    {"sub/deeper/b.txt", line(replaced(2))}}, 3, 1, 4),
	    expected_status(failed(ERROR_OPEN_INPUT, NO_CODE)));
	const Files converted = {{".hidden", "&#255;"}, {"a.txt", "caf&#233;"},
	    {"sub/deeper/b.txt", "&#233;&#233;"}};
	for (const auto &[name, content] : converted)
		EXPECT_EQ(slurp(work_ / "out" / name), content) << name;
	EXPECT_FALSE(fs::exists(work_ / "out/big.txt"));

	std::ofstream(work_ / "out/a.txt", std::ios::binary) << "kept";
	expect_report({"in", "out"}, folder_report({{".hidden", exists},
	    {"a.txt", exists}, {"big.txt", too_large},
	    {"sub/deeper/b.txt", exists}}, 0, 4, 0),
	    expected_status(failed(ERROR_OPEN_INPUT, NO_CODE)));
	EXPECT_EQ(slurp(work_ / "out/a.txt"), "kept");

	expect_report({"in", "out", "/O", "/L"}, folder_report({{".hidden",
	    line(replaced(1))}, {"a.txt", line(replaced(1))},
	    {"big.txt", line(replaced(0))},
	    {"sub/deeper/b.txt", line(replaced(2))}}, 4, 0, 4),
	    expected_status(replaced(4)));
	EXPECT_EQ(slurp(work_ / "out/a.txt"), "caf&#233;");
	EXPECT_EQ(slurp(work_ / "out/big.txt"), std::string(65537, 'a'));
}

// Many files, converted by several threads, still report in the byte
// order of their paths, each with its own count.
TEST_F(Folder, ManyFilesReportInOrder)
{
	Files files;
	std::vector<std::pair<std::string, std::string>> lines;
	long long total = 0;
	for (int i = 0; i < 300; i++) {
		std::string path = "in/d" + std::to_string(i % 7) + "/f" +
		    std::to_string(i * 37 % 1000) + ".txt";
		files[path] = std::string(static_cast<size_t>(i % 5), '\xE9') + "x";
	}
	for (const auto &[path, content] : files) {
		lines.emplace_back(path.substr(3), line(replaced(
		    static_cast<int64_t>(content.size() - 1))));
		total += static_cast<long long>(content.size() - 1);
	}
	make(files);
	expect_report({"in", "out"}, folder_report(lines, 300, 0, total),
	    expected_status(replaced(total)));
}

// With /L every thread streams a file of its own: large UTF-8 files, each
// of its own text, with sequences cut by the ends of the pieces they are
// read in, come out each whole and alone, a byte-order mark dropped where
// one starts a file.
TEST_F(Folder, LargeFilesStreamSideBySide)
{
	Files files;
	std::vector<std::pair<std::string, std::string>> lines;
	std::vector<std::pair<std::string, Encoded>> wanted;
	long long total = 0;
	for (int i = 0; i < 6; i++) {
		std::string text = i % 2 == 0 ? "\xEF\xBB\xBF" : "";
		const std::string piece = std::string(static_cast<size_t>(i) + 1,
		    'a') + "\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80";
		while (text.size() < 200000)
			text += piece;
		const std::string name = "big" + std::to_string(i) + ".txt";
		files["in/" + name] = text;
		Encoded e = reference_utf8(text.substr(i % 2 == 0 ? 3 : 0));
		lines.emplace_back(name, line(replaced(e.replaced)));
		wanted.emplace_back(name, e);
		total += e.replaced;
	}
	make(files);
	expect_report({"in", "out", "/U", "/L"}, folder_report(lines, 6, 0,
	    total), expected_status(replaced(total)));
	for (const auto &[name, e] : wanted)
		EXPECT_TRUE(slurp(work_ / "out" / name) == e.text) << name;
}

// An output folder inside the input is never walked, so a second run
// does not convert the first one's outputs; the same folder under two
// names, or a file as the output, is refused before anything is done.
TEST_F(Folder, OutputInsideOrSameOrNoFolder)
{
	make({{"in/a.txt", "caf\xE9"}, {"file.htm", "old"}, {"empty", DIR}});
	// A folder as input was an error once; now an empty one makes an
	// empty output folder.
	expect_report({"empty", "e.out"}, folder_report({}, 0, 0, 0),
	    expected_status(replaced(0)));
	EXPECT_TRUE(fs::is_directory(work_ / "e.out"));
	for (int round = 0; round < 2; round++) {
		expect_report({"in", "in/out", "/O"}, folder_report({{"a.txt",
		    line(replaced(1))}}, 1, 0, 1), expected_status(replaced(1)));
	}
	EXPECT_EQ(slurp(work_ / "in/out/a.txt"), "caf&#233;");
	EXPECT_FALSE(fs::exists(work_ / "in/out/out"));

	expect({"in", "./in"}, failed(ERROR_SAME_NAMES, NO_CODE));
	expect({"in", "in/out/.."}, failed(ERROR_SAME_NAMES, NO_CODE));
	// An output folder that holds the input, at any depth and under any
	// name, would be written over inputs not yet read.
	make({{"top/mid/in/x.txt", "ORIGINAL \xE9"}});
	fs::create_directory_symlink("top", work_ / "alias");
	for (const char *output : {"top/mid", "top", "./top/mid/.", "top/mid/in/..",
	    "alias/mid"})
		expect({"top/mid/in", output, "/O"}, failed(ERROR_SAME_NAMES, NO_CODE));
	EXPECT_EQ(slurp(work_ / "top/mid/in/x.txt"), "ORIGINAL \xE9");
	EXPECT_FALSE(fs::exists(work_ / "top/mid/x.txt"));
	expect({"in", "file.htm", "/O"}, failed(ERROR_CREATE_OUTPUT, NOT_A_FOLDER));
	expect({"in", "missing/out"}, failed(ERROR_CREATE_OUTPUT, PATH_NOT_FOUND));
	EXPECT_EQ(slurp(work_ / "file.htm"), "old");
}

// A file that cannot be read fails alone: the others are converted, and
// the run ends with the error status.
TEST_F(Folder, OneFailingFileLeavesTheOthers)
{
	make({{"in/a.txt", "caf\xE9"}, {"in/b.txt", "x"}, {"in/c.txt", "\xE9"}});
	const std::vector<std::pair<std::string, std::string>> lines = {
	    {"a.txt", line(replaced(1))},
	    {"b.txt", line(failed(ERROR_OPEN_INPUT, LOCKED))},
	    {"c.txt", line(replaced(1))}};
	if (target().windows) {
		Holder holder(work_, "in/b.txt", "exclusive");
		expect_report({"in", "out"}, folder_report(lines, 2, 1, 2),
		    expected_status(failed(ERROR_OPEN_INPUT, NO_CODE)));
	} else {
		HeldLock lock(work_ / "in/b.txt");
		expect_report({"in", "out"}, folder_report(lines, 2, 1, 2),
		    expected_status(failed(ERROR_OPEN_INPUT, NO_CODE)));
	}
	EXPECT_FALSE(fs::exists(work_ / "out/b.txt"));
	EXPECT_EQ(slurp(work_ / "out/c.txt"), "&#233;");
}

// Links to folders are never followed, so a loop or a way out of the tree
// leads nowhere; a link to a file is converted as that file's text; a
// FIFO is skipped and never opened, or the run would wait for a writer.
// Under Wine the links are reparse points, as junctions are on Windows.
TEST_F(Folder, LinksAndFifos)
{
	make({{"in/sub/a.txt", "caf\xE9"}, {"elsewhere/x.txt", "\xE9"}});
	fs::create_directory_symlink("..", work_ / "in/sub/loop");
	fs::create_directory_symlink(work_ / "elsewhere", work_ / "in/away");
	fs::create_symlink("sub/a.txt", work_ / "in/link.txt");
	std::vector<std::pair<std::string, std::string>> lines = {
	    {"away", SKIPPED_LINK_TEXT}, {"link.txt", line(replaced(1))},
	    {"sub/a.txt", line(replaced(1))}, {"sub/loop", SKIPPED_LINK_TEXT}};
	if (!target().windows) {
		ASSERT_EQ(mkfifo((work_ / "in/fifo").c_str(), 0644), 0);
		lines.insert(lines.begin() + 1, {"fifo", SKIPPED_OTHER_TEXT});
	}

	expect_report({"in", "out"}, folder_report(lines, 2, 0, 2),
	    expected_status(replaced(2)));
	EXPECT_EQ(slurp(work_ / "out/link.txt"), "caf&#233;");
	EXPECT_FALSE(fs::exists(work_ / "out/away"));
	EXPECT_FALSE(fs::exists(work_ / "out/sub/loop"));
}

// A name cannot forge a line of the report: its control characters and
// backslashes are shown escaped, and its file is still converted under
// its own name.
TEST_F(Folder, NamesCannotForgeALine)
{
	POSIX_ONLY();
	const std::string forged =
	    "b\n999 file(s) converted, 0 refused or failed, 0 character(s) replaced.\nzz";
	make({{"in/" + forged, "\xE9"}, {"in/c\\d\t", "x"}});

	expect_report({"in", "out"}, folder_report({
	    {"b\\n999 file(s) converted, 0 refused or failed, 0 character(s) replaced.\\nzz",
		line(replaced(1))},
	    {"c\\\\d\\t", line(replaced(0))}}, 2, 0, 1),
	    expected_status(replaced(1)));
	EXPECT_EQ(slurp(work_ / "out" / forged), "&#233;");
	EXPECT_EQ(slurp(work_ / "out/c\\d\t"), "x");
}

// Nor can the controls beyond ASCII, which a line reader or a terminal
// takes as such (the line separator U+2028, NEL, CSI), or bytes that are
// no UTF-8: each of their bytes is shown in octal, as ls
// --quoting-style=escape shows them in the C locale. Other characters
// stay as they are.
TEST_F(Folder, NamesBeyondAsciiCannotForgeALine)
{
	const std::string total =
	    "999 file(s) converted, 0 refused or failed, 0 character(s) replaced.";
	const struct {
		std::string name;
		std::string shown;
		bool posix_only;  // a name that Windows cannot hold
	} cases[] = {
	    {"a\xE2\x80\xA8" + total, "a\\342\\200\\250" + total, false},
	    {"b\xC2\x9B" "2J", "b\\302\\2332J", false},
	    {"c\xC2\x85" "x", "c\\302\\205x", false},
	    {"d\xE8.txt", "d\\350.txt", true},
	    {"e\xC3\xA9.txt", "e\xC3\xA9.txt", false},
	};
	std::vector<std::pair<std::string, std::string>> lines;
	int count = 0;
	for (const auto &c : cases) {
		if (c.posix_only && target().windows)
			continue;
		make({{"in/" + c.name, "\xE9"}});
		lines.push_back({c.shown, line(replaced(1))});
		count++;
	}

	expect_report({"in", "out"}, folder_report(lines, count, 0, count),
	    expected_status(replaced(count)));
	for (const auto &c : cases) {
		if (!c.posix_only || !target().windows) {
			EXPECT_EQ(slurp(work_ / "out" / c.name), "&#233;") << c.shown;
		}
	}
}

// A deep tree costs a folder run calls in proportion to its depth, never
// to its square: the walk and the making of the output folders go on from
// the folder they reached last, whose handle they keep, and a file's own
// folders are found in one call each. strace counts the calls that open,
// look up, make or remove a name in runs over chains of 50, 100 and 150
// folders with a file in each: the last 50 folders cost no more than the
// 50 before. Before, each folder was opened from the top, part by part,
// for itself and for each file below it, and each 50 cost far more than
// the 50 before (57,272, 394,522 and 1,261,772 calls).
TEST_F(Folder, DeepChainCostGrowsWithItsDepth)
{
	NEEDS_STRACE();
	std::map<int, int> calls;
	for (int depth : {50, 100, 150}) {
		const std::string in = "in" + std::to_string(depth);
		const std::string out = "out" + std::to_string(depth);
		std::vector<std::pair<std::string, std::string>> lines;
		std::string below;
		for (int i = 0; i < depth; i++) {
			below += "d/";
			make({{in + "/" + below + "a.txt", "caf\xE9"}});
			lines.emplace_back(below + "a.txt", line(replaced(1)));
		}
		wrapper_ = strace({"-f", "-o", (root_ / "trace").string(), "-e",
		    "trace=openat,openat2,newfstatat,mkdirat,unlinkat"});
		expect_report({in, out}, folder_report(lines, depth, 0, depth),
		    expected_status(replaced(depth)));
		EXPECT_EQ(slurp(work_ / out / below / "a.txt"), "caf&#233;");
		std::istringstream trace(slurp(root_ / "trace"));
		for (std::string call; std::getline(trace, call);) {
			if (call.find("resumed>") == std::string::npos)
				calls[depth]++;
		}
	}
	EXPECT_LE(calls[150] - calls[100], calls[100] - calls[50])
	    << calls[50] << " calls at depth 50";
}

} // namespace
