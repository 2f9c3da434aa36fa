/*
 * Checks the command-line readers against hand-built argv tables. In each row the first entry is
 * the program name and the next two are the input and output names, and argc is the vector's size.
 * The rows show that only arguments after the two names count as options, that an option starts
 * with its one slash, and which spellings each reader accepts. Name comparison, the hint for
 * ignored option words, and the help, version and encodings requests are checked the same way.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cmdline.h"

namespace {

// One argv and the reader's expected answer. The /U, /L and /B tables reuse this type as well.
struct OverwriteCase {
	std::vector<const char *> argv;
	bool expected;
};

TEST(OverwriteRequested, ScansEveryOptionArgumentForSlashO)
{
	const OverwriteCase cases[] = {
		{{"quoril", "in", "out"}, false},
		{{"quoril", "in", "out", "/O"}, true},
		{{"quoril", "in", "out", "/o"}, true},
		{{"quoril", "in", "out", "/Overwrite"}, true},
		// Only an argument that begins with its one slash is an
		// option: a path is never one, whatever it holds.
		{{"quoril", "in", "out", "x/oy"}, false},
		{{"quoril", "in", "out", "docs/overview.txt"}, false},
		{{"quoril", "in", "out", "/opt/x.txt"}, false},
		{{"quoril", "in", "out", "//o"}, false},
		{{"quoril", "in", "out", "/o/"}, false},
		{{"quoril", "in", "out", "/oy"}, true},
		{{"quoril", "in", "out", "junk", "/o"}, true},
		{{"quoril", "in", "out", "/o", "junk"}, true},
		{{"quoril", "in", "out", "O"}, false},
		{{"quoril", "in", "out", "-O"}, false},
		{{"quoril", "in", "out", "/"}, false},
		{{"quoril", "in", "out", "o/"}, false},
		{{"quoril", "in", "out", "/ O"}, false},
		// The names are never options.
		{{"quoril", "/O", "/O"}, false},
		{{"quoril", "/O", "out", "-O"}, false},
		// Any length.
		{{"quoril", "in", "out",
		  "/oxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
		  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
		    true},
	};
	// The vector holds no terminating null pointer, so a row passes only if the reader stays
	// within argc entries.
	for (const OverwriteCase &c : cases) {
		int argc = static_cast<int>(c.argv.size());
		EXPECT_EQ(overwrite_requested(argc, c.argv.data()), c.expected)
		    << "last argument: " << c.argv.back();
	}
}

// A pair of names and whether same_name must take them as one name.
struct NameCase {
	const char *a;
	const char *b;
	bool expected;
};

// Unlike /O, which also accepts "/oy" and "/Overwrite", /U counts only as the exact two-character
// word in either case, so "/UO" and "/Utf8" are rejected.
TEST(Utf8Requested, OnlyExactlySlashU)
{
	const OverwriteCase cases[] = {
		{{"quoril", "in", "out"}, false},
		{{"quoril", "in", "out", "/U"}, true},
		{{"quoril", "in", "out", "/u"}, true},
		{{"quoril", "in", "out", "/U", "/O"}, true},
		{{"quoril", "in", "out", "/O", "/U"}, true},
		{{"quoril", "in", "out", "/UO"}, false},
		{{"quoril", "in", "out", "/Utf8"}, false},
		{{"quoril", "in", "out", "x/U"}, false},
		{{"quoril", "in", "out", "/"}, false},
		{{"quoril", "/U", "/u"}, false},
	};
	for (const OverwriteCase &c : cases) {
		int argc = static_cast<int>(c.argv.size());
		EXPECT_EQ(utf8_requested(argc, c.argv.data()), c.expected)
		    << c.argv.back();
	}
}

// /L follows the /U rule: only the exact word, and never in the name positions.
TEST(LargeRequested, OnlyExactlySlashL)
{
	const OverwriteCase cases[] = {
		{{"quoril", "in", "out"}, false},
		{{"quoril", "in", "out", "/L"}, true},
		{{"quoril", "in", "out", "/O", "/U", "/l"}, true},
		{{"quoril", "in", "out", "/LU"}, false},
		{{"quoril", "in", "out", "/Large"}, false},
		{{"quoril", "in", "out", "x/L"}, false},
		{{"quoril", "/L", "/l"}, false},
	};
	for (const OverwriteCase &c : cases) {
		int argc = static_cast<int>(c.argv.size());
		EXPECT_EQ(large_requested(argc, c.argv.data()), c.expected)
		    << c.argv.back();
	}
}

// /B follows the same rule, and other options before it do not hide it.
TEST(BinaryRequested, OnlyExactlySlashB)
{
	const OverwriteCase cases[] = {
		{{"quoril", "in", "out"}, false},
		{{"quoril", "in", "out", "/B"}, true},
		{{"quoril", "in", "out", "/O", "/L", "/b"}, true},
		{{"quoril", "in", "out", "/BO"}, false},
		{{"quoril", "in", "out", "/Binary"}, false},
		{{"quoril", "in", "out", "x/B"}, false},
		{{"quoril", "/B", "/b"}, false},
	};
	for (const OverwriteCase &c : cases) {
		int argc = static_cast<int>(c.argv.size());
		EXPECT_EQ(binary_requested(argc, c.argv.data()), c.expected)
		    << c.argv.back();
	}
}

// An option word is exactly a slash and one of O, U, L or B in either case. "/Overwrite" does turn
// on overwriting, yet it is not an option word.
TEST(IsOptionWord, ExactlyASlashAndAnOptionLetter)
{
	for (const char *word : {"/O", "/o", "/U", "/u", "/L", "/l", "/B",
	    "/b"})
		EXPECT_TRUE(is_option_word(word)) << word;
	for (const char *other : {"/", "/X", "/Overwrite", "/UO", "O", "-O",
	    "a.htm", "/O/", "./O", ""})
		EXPECT_FALSE(is_option_word(other)) << other;
}

TEST(SameName, FoldsOnlyAsciiLetters)
{
	const NameCase cases[] = {
		{"a.htm", "a.htm", true},
		{"A.HTM", "a.htm", true},
		{"Sample.TXT", "sAMPLE.txt", true},
		{"", "", true},
		{".\\a.htm", "a.htm", false},
		{"./a.htm", "a.htm", false},
		{"a.htm", "a.htm ", false},
		{"a", "ab", false},
		{"ab", "a", false},
		// Neighbours of the letters differ by the same bit, but are not
		// letters: @ ` [ { ] } must not be folded.
		{"@", "`", false},
		{"[", "{", false},
		{"]", "}", false},
		// No folding beyond ASCII: Latin-1 E-acute in both cases.
		{"\xC9", "\xE9", false},
	};
	// Both orders are checked so that a one-sided fold or a length check on one side alone shows
	// up.
	for (const NameCase &c : cases) {
		EXPECT_EQ(same_name(c.a, c.b), c.expected)
		    << '"' << c.a << "\" vs \"" << c.b << '"';
		EXPECT_EQ(same_name(c.b, c.a), c.expected);
	}
}

// Every option argument that does nothing is named, with what it most
// likely meant; every one that does something is not.
TEST(IgnoredOption, NamesWhatDoesNothing)
{
	const struct {
		const char *arg;
		bool ignored;
		const char *hint;
	} cases[] = {
		{"/O", false, ""}, {"/o", false, ""}, {"/Overwrite", false, ""},
		{"/U", false, ""}, {"/l", false, ""}, {"/B", false, ""},
		{"/C:latin2", false, ""}, {"/c:nothing", false, ""},
		{"/C=latin2", true, "/C:latin2"}, {"/C", true, "/C:NAME"},
		{"/Clatin2", true, "/C:latin2"}, {"/cp1250", true, "/C:cp1250"},
		{"/C:latin2/", true, ""}, {"/C=nothing", true, ""},
		{"/charset=latin2", true, ""}, {"/X", true, ""},
		{"/UO", true, ""}, {"-O", true, "/O"}, {"-u", true, "/U"},
		{"--overwrite", true, "/O"}, {"--Large", true, "/L"},
		{"--encoding=cp1250", true, "/C:cp1250"},
		{"--encoding=utf-8", true, "/U"}, {"--charset=nothing", true, ""},
		{"-c:koi8-r", true, "/C:koi8-r"}, {"--encoding=", true, ""},
		{"-", true, ""}, {"--", true, ""}, {"docs/x.txt", true, ""},
		{"", true, ""},
	};
	for (const auto &c : cases) {
		// Filled with "unset" so that a row expecting an empty hint proves ignored_option wrote
		// the empty string and did not leave the buffer untouched.
		char hint[64] = "unset";
		EXPECT_EQ(ignored_option(c.arg, hint, sizeof hint), c.ignored)
		    << c.arg;
		// The hint is checked only for ignored arguments; for words that act, the buffer's
		// contents are not part of the result.
		if (c.ignored) {
			EXPECT_STREQ(hint, c.hint) << c.arg;
		}
	}
}

// Help, the version and the encodings' list are asked for alone; /C:? may
// also come among the options.
TEST(InfoRequested, OnlyAsTheOneArgument)
{
	// Each argc passed below matches its array's length.
	const char *help[] = {"quoril", "--help"};
	const char *h[] = {"quoril", "-h"};
	const char *slash[] = {"quoril", "/?"};
	const char *two[] = {"quoril", "--help", "x"};
	const char *version[] = {"quoril", "--version"};
	const char *list[] = {"quoril", "/c:?"};
	const char *among[] = {"quoril", "a", "b", "/O", "/C:?"};
	// With three arguments, "/C:?" stands in the output name's place, so it is not a request for
	// the list.
	const char *as_output[] = {"quoril", "a", "/C:?"};

	EXPECT_TRUE(help_requested(2, help));
	EXPECT_TRUE(help_requested(2, h));
	EXPECT_TRUE(help_requested(2, slash));
	// "--help" with anything after it is not a help request.
	EXPECT_FALSE(help_requested(3, two));
	EXPECT_FALSE(help_requested(2, version));
	EXPECT_TRUE(version_requested(2, version));
	EXPECT_FALSE(version_requested(2, help));
	EXPECT_TRUE(encodings_requested(2, list));
	// Here "/C:?" comes after both names and /O, where options are read, so the list is requested.
	EXPECT_TRUE(encodings_requested(5, among));
	EXPECT_FALSE(encodings_requested(3, as_output));
}

} // namespace
