// End-to-end tests of /C:NAME, reading the input in an 8-bit encoding:
// alone, with /U, /L, /O and folders, and the names it refuses.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codepage.h"
#include "end_to_end.h"
#include "messages.h"
#include "program.h"
#include "reference.h"

namespace {

// The text of input read in the encoding that label names, byte by byte
// from its table: "&#65533;" for a byte with no character or a C1 one.
Encoded
in_codepage(const char *label, const std::string &input)
{
	const codepage *page = find_codepage(label);
	Encoded r = {"", 0};

	EXPECT_NE(page, nullptr) << label;
	for (char ch : input) {
		auto b = static_cast<unsigned char>(ch);
		if (b < 0x80) {
			if (b != 0)
				r.text += ch;
			continue;
		}
		uint32_t c = page->code_points[b - 0x80];
		r.text += "&#" + std::to_string(c >= 0x80 && c <= 0x9F ? 0xFFFD
		    : c) + ";";
		r.replaced++;
	}
	return r;
}

// UTF-8 mode with /C: each well-formed sequence as its code point, any
// other byte in the encoding.
Encoded
utf8_in_codepage(const char *label, const std::string &input)
{
	return reference_utf8(input, [label](const std::string &byte) {
		return in_codepage(label, byte);
	});
}

// Every byte value over and over, size bytes.
std::string
every_byte(size_t size)
{
	std::string s(size, '\0');

	for (size_t i = 0; i < size; i++)
		s[i] = static_cast<char>(i * 7 % 256);
	return s;
}

struct CodepageCase {
	const char *name;
	Files before;
	std::vector<std::string> args;
	Outcome outcome;
	Files changed;
};

void
PrintTo(const CodepageCase &c, std::ostream *os)
{
	*os << c.name;
}

class Codepage : public Quoril,
		 public ::testing::WithParamInterface<CodepageCase> {};

TEST_P(Codepage, Run)
{
	const CodepageCase &c = GetParam();

	make(c.before);
	expect_files(c.args, c.outcome, c.before, c.changed);
}

std::vector<CodepageCase>
cases()
{
	const std::string polish = "B\xB3\xB9" "d \xBF\xF3\xB3wia";
	const std::string polish_html = "B&#322;&#261;d &#380;&#243;&#322;wia";
	const std::string russian = "\xF0\xD2\xC9\xD7\xC5\xD4";
	const std::string russian_html =
	    "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;";
	const Files polish_file = {{"a.txt", polish}};
	const std::string all = every_byte(256);
	const std::string mixed = "caf\xC3\xA9, caf\xE9, \x80\xE2\x82\xAC";
	const std::string largest(65536, '\x81');

	return {
	    {"windows-1250", polish_file, {"a.txt", "a.htm", "/C:windows-1250"},
		replaced(5), {{"a.htm", polish_html}}},
	    {"lower-case c and label", polish_file,
		{"a.txt", "a.htm", "/c:CP1250"}, replaced(5),
		{{"a.htm", polish_html}}},
	    {"koi8-r", {{"a.txt", russian}}, {"a.txt", "a.htm", "/C:koi8-r"},
		replaced(6), {{"a.htm", russian_html}}},
	    {"every byte, every table's way", {{"a.txt", all}},
		{"a.txt", "a.htm", "/C:iso-8859-7"},
		replaced(in_codepage("iso-8859-7", all).replaced),
		{{"a.htm", in_codepage("iso-8859-7", all).text}}},
	    {"cp437", {{"a.txt", all}}, {"a.txt", "a.htm", "/C:437"},
		replaced(128), {{"a.htm", in_codepage("437", all).text}}},
	    {"852, Polish in DOS", {{"a.txt", "\x9D\xA2" "d\xAB"}},
		{"a.txt", "a.htm", "/C:ibm852"}, replaced(3),
		{{"a.htm", "&#321;&#243;d&#378;"}}},
	    // IBM864 reads 0x25 as the Arabic percent sign, as Python's
	    // codec and iconv do; in UTF-8 mode it is ASCII's %.
	    {"864's percent sign", {{"a.txt", "100%\xFF%"}},
		{"a.txt", "a.htm", "/C:cp864"}, replaced(3),
		{{"a.htm", "100&#1642;&#65533;&#1642;"}}},
	    {"864's percent sign with /L", {{"a.txt", "100%\xFF%"}},
		{"a.txt", "a.htm", "/C:864", "/L"}, replaced(3),
		{{"a.htm", "100&#1642;&#65533;&#1642;"}}},
	    {"864 in UTF-8 mode keeps %", {{"a.txt", "100% \xC3\xA9\xFF"}},
		{"a.txt", "a.htm", "/U", "/C:864"}, replaced(2),
		{{"a.htm", "100% &#233;&#65533;"}}},
	    {"windows-1252 differs from the default at its C1 bytes",
		{{"a.txt", "\x80\x81\x8D\x8F\x90\x9D\x9E"}},
		{"a.txt", "a.htm", "/C:windows-1252"}, replaced(7),
		{{"a.htm", "&#8364;&#65533;&#65533;&#65533;&#65533;&#65533;&#382;"}}},
	    {"a label with a colon", {{"a.txt", "\xB1"}},
		{"a.txt", "a.htm", "/C:iso_8859-2:1987"}, replaced(1),
		{{"a.htm", "&#261;"}}},
	    {"two labels of one encoding", polish_file,
		{"a.txt", "a.htm", "/C:cp1250", "/C:x-cp1250"}, replaced(5),
		{{"a.htm", polish_html}}},
	    // No colon: an unknown option word, which changes nothing.
	    {"/C without a name is ignored", polish_file,
		{"a.txt", "a.htm", "/C"}, replaced(5),
		{{"a.htm", reference(polish).text}}},
	    {"/Cx is ignored", polish_file, {"a.txt", "a.htm", "/Cx"},
		replaced(5), {{"a.htm", reference(polish).text}}},
	    {"/U reads stray bytes in the encoding", {{"a.txt", mixed}},
		{"a.txt", "a.htm", "/U", "/C:windows-1252"}, replaced(4),
		{{"a.htm", "caf&#233;, caf&#233;, &#8364;&#8364;"}}},
	    {"/U still drops the byte-order mark",
		{{"a.txt", "\xEF\xBB\xBF\xB3\xC5\x82"}},
		{"a.txt", "a.htm", "/C:windows-1250", "/U"}, replaced(2),
		{{"a.htm", "&#322;&#322;"}}},
	    {"/O in place", {{"a.htm", russian}},
		{"./a.htm", "a.htm", "/O", "/C:koi8-r"}, replaced(6),
		{{"a.htm", russian_html}}},
	    {"largest input, longest references", {{"a.txt", largest}},
		{"a.txt", "a.htm", "/C:windows-1252"}, replaced(65536),
		{{"a.htm", repeat("&#65533;", 65536)}}},
	    // Refused: usage screen, and nothing created.
	    {"empty name", polish_file, {"a.txt", "a.htm", "/C:"}, usage(), {}},
	    {"unknown name", polish_file, {"a.txt", "a.htm", "/C:latin99"},
		usage(), {}},
	    {"utf-8 is /U", polish_file, {"a.txt", "a.htm", "/C:utf-8"}, usage(),
		{}},
	    {"two encodings", polish_file,
		{"a.txt", "a.htm", "/C:koi8-r", "/C:koi8-u"}, usage(), {}},
	    {"refused even with /O over an old output",
		{{"a.txt", polish}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/O", "/C:nothing"}, usage(), {}},
	    {"/C as the output name", polish_file, {"a.txt", "/C:koi8-r"},
		usage(), {}},
	};
}

std::string
case_name(const ::testing::TestParamInfo<CodepageCase> &param)
{
	std::string name;

	// Spaces as underscores, other punctuation dropped: "windows-1250"
	// must not read as a test of the Windows suite.
	for (char ch : std::string(param.param.name)) {
		if (ch == ' ')
			name += '_';
		else if (std::isalnum(static_cast<unsigned char>(ch)))
			name += ch;
	}
	return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Codepage, ::testing::ValuesIn(cases()),
    case_name);

// /L streams the input in pieces: each piece's bytes are read in the
// encoding, and with /U a sequence cut by a piece's end is carried whole.
TEST_F(Quoril, CodepageLargeInput)
{
	std::string input = every_byte(3 * 65536 + 1234);
	std::string utf8;
	for (size_t i = 0; utf8.size() < 3 * 65536 + 99; i++)
		utf8 += i % 3 == 0 ? "\xC3\xA9" : i % 3 == 1 ? "\xE2\x82\xAC\xB3" : "x";
	make({{"a.txt", input}, {"u.txt", utf8}});

	Encoded koi = in_codepage("koi8-u", input);
	expect({"a.txt", "a.htm", "/L", "/C:koi8-u"}, replaced(koi.replaced));
	EXPECT_EQ(slurp(work_ / "a.htm"), koi.text);

	Encoded mixed = utf8_in_codepage("windows-1250", utf8);
	expect({"u.txt", "u.htm", "/L", "/U", "/C:windows-1250"},
	    replaced(mixed.replaced));
	EXPECT_EQ(slurp(work_ / "u.htm"), mixed.text);
}

TEST_F(Quoril, CodepageFolder)
{
	make({{"in/a.txt", "\xB3"}, {"in/sub/b.txt", "\xD2\xC1"}});
	Result r = run({"in", "out", "/C:windows-1251"});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(slurp(work_ / "out/a.txt"), "&#1110;");
	EXPECT_EQ(slurp(work_ / "out/sub/b.txt"), "&#1058;&#1041;");
	EXPECT_NE(r.out.find("3 character(s) replaced"), std::string::npos)
	    << r.out;
	EXPECT_EQ(r.status, 3);
}

} // namespace
