/*
 * Checks the encoding listing and the messages for names that are not encodings. listed() and
 * unknown() wrap list_encodings and unknown_encoding_line, each of which fills a buffer and
 * returns how many bytes it wrote. The first test rebuilds the whole expected listing from the
 * README's table rows. The second parses the listing's label lines and matches them against the
 * three label tables. The third pins the exact line written for each name, near miss or not.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "codepage.h"
#include "decode-tables.h"
#include "encodings.h"

namespace {

std::string
listed()
{
	// Static, so 16 KiB stays off the stack; the returned length bounds the string, so nothing
	// past what was written is read.
	static char text[16384];
	return std::string(text, list_encodings(text, sizeof text));
}

std::string
unknown(const char *name)
{
	// 512 bytes holds the longest line pinned below: a 300-character name comes back cut to 200
	// characters and "...".
	char line[512];
	return std::string(line, unknown_encoding_line(name, line, sizeof line));
}

// /C:? and the README's table are one list: the same encodings in the same
// order, each with the same text (in ASCII) and the same labels.
TEST(Encodings, ListIsTheReadmesTable)
{
	std::ifstream readme(QUORIL_SOURCE_DIR "/README.md");
	std::regex row(R"(^\| (\S[^|]*?) \| ([^|]*?) \| (`.*`) \|$)");
	std::string line;
	std::string expected = "Encodings that /C:NAME reads; NAME is any of the names below each.\n\n";
	int rows = 0;

	while (std::getline(readme, line)) {
		std::smatch m;
		if (!std::regex_match(line, m, row) || m[1] == "Encoding")
			continue;
		// The listing is ASCII, so the README's ellipsis and euro sign are spelled out here as the
		// listing spells them.
		std::string text = std::regex_replace(m[2].str(), std::regex("…"), "...");
		text = std::regex_replace(text, std::regex("€"), "the euro sign");
		// Backticks only mark code in the README; the listing prints the bare labels.
		std::string labels = std::regex_replace(m[3].str(), std::regex("`"), "");
		expected += m[1].str() + ": " + text + "\n  " + labels + "\n";
		rows++;
	}
	// Ensures the table was found and parsed, not just its heading compared.
	EXPECT_GT(rows, 50);
	EXPECT_EQ(listed(), expected);
}

// Every label that /C:NAME takes is listed once.
TEST(Encodings, EveryLabelIsListedOnce)
{
	std::multiset<std::string> labels;
	std::istringstream text(listed());
	std::string line;

	// The labels are the lines that start with two spaces.
	while (std::getline(text, line)) {
		if (line.rfind("  ", 0) != 0)
			continue;
		// A trailing separator makes the last label end like the rest, so "  a, b" yields "a" and
		// "b".
		line = line.substr(2) + ", ";
		for (size_t at = 0, comma; (comma = line.find(", ", at)) !=
		    std::string::npos; at = comma + 2)
			labels.insert(line.substr(at, comma - at));
	}
	size_t count = 0;
	for (size_t i = 0; i < CODEPAGE_LABEL_COUNT; i++, count++)
		EXPECT_EQ(labels.count(CODEPAGE_LABELS[i].label), 1u) << CODEPAGE_LABELS[i].label;
	for (size_t i = 0; i < DECODER_LABEL_COUNT; i++, count++)
		EXPECT_EQ(labels.count(DECODER_LABELS[i].label), 1u) << DECODER_LABELS[i].label;
	for (size_t i = 0; i < X_USER_DEFINED_LABEL_COUNT; i++, count++)
		EXPECT_EQ(labels.count(X_USER_DEFINED_LABELS[i]), 1u) << X_USER_DEFINED_LABELS[i];
	EXPECT_EQ(labels.size(), count);
}

TEST(Encodings, UnknownNameGetsTheNearestLabel)
{
	const char *tail = "? /C:? lists them\n";
	static const std::string long_name(300, 'x');
	struct {
		const char *name;
		std::string line;
	} cases[] = {
	    // Other tools' spellings: the same letters and digits.
	    {"latin-2", "quoril: unknown encoding \"latin-2\"; did you mean latin2 (ISO-8859-2)" + std::string(tail)},
	    {"iso8859_2", "quoril: unknown encoding \"iso8859_2\"; did you mean iso-8859-2 (ISO-8859-2)" + std::string(tail)},
	    {"ISO_8859-15", "quoril: unknown encoding \"ISO_8859-15\"; did you mean iso-8859-15 (ISO-8859-15)" + std::string(tail)},
	    {"euc_jp", "quoril: unknown encoding \"euc_jp\"; did you mean euc-jp (EUC-JP)" + std::string(tail)},
	    // Spellings no label has.
	    {"cp932", "quoril: unknown encoding \"cp932\"; did you mean shift_jis (Shift_JIS)" + std::string(tail)},
	    {"CP936", "quoril: unknown encoding \"CP936\"; did you mean gbk (GBK)" + std::string(tail)},
	    {"mac_roman", "quoril: unknown encoding \"mac_roman\"; did you mean macintosh (macintosh)" + std::string(tail)},
	    {"cp874", "quoril: unknown encoding \"cp874\"; did you mean windows-874 (windows-874)" + std::string(tail)},
	    {"8859-2", "quoril: unknown encoding \"8859-2\"; did you mean iso-8859-2 (ISO-8859-2)" + std::string(tail)},
	    {"euc-cn", "quoril: unknown encoding \"euc-cn\"; did you mean gbk (GBK)" + std::string(tail)},
	    // A slip of the keys, in the letters only: other numbers are
	    // other encodings.
	    {"koi8r", "quoril: unknown encoding \"koi8r\"; did you mean koi8-r (KOI8-R)" + std::string(tail)},
	    {"windwos-1250", "quoril: unknown encoding \"windwos-1250\"; did you mean windows-1250 (windows-1250)" + std::string(tail)},
	    {"windows-1205", "quoril: unknown encoding \"windows-1205\"; /C:? lists them\n"},
	    {"utf-32", "quoril: unknown encoding \"utf-32\"; /C:? lists them\n"},
	    {"cp037", "quoril: unknown encoding \"cp037\"; /C:? lists them\n"},
	    // Nothing near.
	    {"polish", "quoril: unknown encoding \"polish\"; /C:? lists them\n"},
	    {"", "quoril: unknown encoding \"\"; /C:? lists them\n"},
	    {"x\ny", "quoril: unknown encoding \"x\\ny\"; /C:? lists them\n"},
	    // Known, and refused.
	    {"UTF-8", "quoril: encoding \"UTF-8\" is read with /U, not /C\n"},
	    {"unicode-1-1-utf-8", "quoril: encoding \"unicode-1-1-utf-8\" is read with /U, not /C\n"},
	    {"cp65001", "quoril: encoding \"cp65001\" is read with /U, not /C\n"},
	    // A name too long for a line is cut, and the line stays whole.
	    {long_name.c_str(), "quoril: unknown encoding \"" + std::string(200, 'x') + "...\"; /C:? lists them\n"},
	    {"iso-2022-kr", "quoril: encoding \"iso-2022-kr\" is not read: a browser shows its whole text as one U+FFFD\n"},
	};

	// Each case compares the whole line, quoting, hint and trailing newline included.
	for (const auto &c : cases)
		EXPECT_EQ(unknown(c.name), c.line) << c.name;
}

} // namespace
