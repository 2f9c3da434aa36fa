// End-to-end tests of the encodings with a decoder of their own (/C:NAME
// for Chinese, Japanese, Korean and UTF-16 text) and of byte-order marks:
// alone, with /U, /L, /O and folders, and what is refused.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "decode.h"
#include "end_to_end.h"
#include "program.h"
#include "reference.h"

using namespace std::string_literals;

namespace {

// The text of input as the program's decoder of kind gives it whole.
Encoded
decoded(uint8_t kind, const std::string &input)
{
	decoder d = start_decoder(kind);
	std::string out(8 * input.size() + DECODER_SLACK + 1, '\0');
	int32_t count = 0;
	char *end = decode_text(d,
	    reinterpret_cast<const unsigned char *>(input.data()),
	    static_cast<uint32_t>(input.size()), out.data(), count, true);
	return {std::string(out.data(), end), count};
}

struct DecodeCase {
	const char *name;
	Files before;
	std::vector<std::string> args;
	Outcome outcome;
	Files changed;
};

void
PrintTo(const DecodeCase &c, std::ostream *os)
{
	*os << c.name;
}

class Decoding : public Quoril,
		 public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decoding, Run)
{
	const DecodeCase &c = GetParam();

	make(c.before);
	expect_files(c.args, c.outcome, c.before, c.changed);
}

std::vector<DecodeCase>
cases()
{
	// "日本語" in three Japanese encodings, "中文" in two Chinese ones,
	// "한국" in Korean.
	const std::string nihongo = "&#26085;&#26412;&#35486;";
	const std::string zhongwen = "&#20013;&#25991;";
	const std::string notepad = "\xFF\xFE" "c\0a\0f\0\xE9\0"
	    "\x3D\xD8\x00\xDE"s;
	const Files sjis = {{"a.txt", "\x93\xFA\x96\x7B\x8C\xEA"}};

	return {
	    {"Shift_JIS", sjis, {"a.txt", "a.htm", "/C:shift_jis"}, replaced(3),
		{{"a.htm", nihongo}}},
	    {"Shift_JIS by another label", sjis, {"a.txt", "a.htm", "/c:SJIS"},
		replaced(3), {{"a.htm", nihongo}}},
	    {"EUC-JP", {{"a.txt", "\xC6\xFC\xCB\xDC\xB8\xEC"}},
		{"a.txt", "a.htm", "/C:euc-jp"}, replaced(3), {{"a.htm", nihongo}}},
	    {"ISO-2022-JP",
		{{"a.txt", "\x1B$BF|K\\8l\x1B(B \x1B(J\\~\x1B(B\\~"}},
		{"a.txt", "a.htm", "/C:iso-2022-jp"}, replaced(5),
		{{"a.htm", nihongo + " &#165;&#8254;\\~"}}},
	    {"GBK", {{"a.txt", "\xD6\xD0\xCE\xC4"}}, {"a.txt", "a.htm", "/C:gbk"},
		replaced(2), {{"a.htm", zhongwen}}},
	    {"gb18030 four bytes", {{"a.txt", "\x90\x30\x81\x30"}},
		{"a.txt", "a.htm", "/C:gb18030"}, replaced(1),
		{{"a.htm", "&#65536;"}}},
	    {"Big5", {{"a.txt", "\xA4\xA4\xA4\xE5\x88\x62"}},
		{"a.txt", "a.htm", "/C:big5"}, replaced(4),
		{{"a.htm", zhongwen + "&#202;&#772;"}}},
	    {"EUC-KR", {{"a.txt", "\xC7\xD1\xB1\xB9"}},
		{"a.txt", "a.htm", "/C:euc-kr"}, replaced(2),
		{{"a.htm", "&#54620;&#44397;"}}},
	    {"x-user-defined", {{"a.txt", "A\x80\xFF"}},
		{"a.txt", "a.htm", "/C:x-user-defined"}, replaced(2),
		{{"a.htm", "A&#63360;&#63487;"}}},
	    {"UTF-16LE without a mark", {{"a.txt", "A\0\x85\0\0\0"s}},
		{"a.txt", "a.htm", "/C:utf-16"}, replaced(1),
		{{"a.htm", "A&#65533;"}}},
	    {"UTF-16BE, cut short", {{"a.txt", "\0A\xD8\x3D"s}},
		{"a.txt", "a.htm", "/C:utf-16be"}, replaced(1),
		{{"a.htm", "A&#65533;"}}},
	    {"a sequence cut by the end", {{"a.txt", "\xB0"}},
		{"a.txt", "a.htm", "/C:euc-kr"}, replaced(1),
		{{"a.htm", "&#65533;"}}},
	    // Byte-order marks: at the start they win over the name.
	    {"Notepad's Unicode with /U", {{"a.txt", notepad}},
		{"a.txt", "a.htm", "/U"}, replaced(2),
		{{"a.htm", "caf&#233;&#128512;"}}},
	    {"Notepad's Unicode with an 8-bit name", {{"a.txt", notepad}},
		{"a.txt", "a.htm", "/C:windows-1252"}, replaced(2),
		{{"a.htm", "caf&#233;&#128512;"}}},
	    {"Notepad's Unicode with /U and a name", {{"a.txt", notepad}},
		{"a.txt", "a.htm", "/U", "/C:koi8-r"}, replaced(2),
		{{"a.htm", "caf&#233;&#128512;"}}},
	    {"the default mode reads no mark", {{"a.txt", notepad}},
		{"a.txt", "a.htm"}, replaced(5),
		{{"a.htm", "&#255;&#254;caf&#233;=&#216;&#222;"}}},
	    {"UTF-16BE mark under Big5", {{"a.txt", "\xFE\xFF\0A\x4E\x2D"s}},
		{"a.txt", "a.htm", "/C:big5"}, replaced(1),
		{{"a.htm", "A&#20013;"}}},
	    {"UTF-16LE mark under UTF-16BE", {{"a.txt", "\xFF\xFE" "A\0"s}},
		{"a.txt", "a.htm", "/C:utf-16be"}, replaced(0), {{"a.htm", "A"}}},
	    {"UTF-8 mark under Shift_JIS",
		{{"a.txt", "\xEF\xBB\xBF\xC3\xA9\xFF\xE2\x82"}},
		{"a.txt", "a.htm", "/C:shift_jis"}, replaced(3),
		{{"a.htm", "&#233;&#65533;&#65533;"}}},
	    {"UTF-8 mark under an 8-bit name",
		{{"a.txt", "\xEF\xBB\xBF\xC2\x85\xE2\x82\xAC"}},
		{"a.txt", "a.htm", "/C:koi8-r"}, replaced(2),
		{{"a.htm", "&#65533;&#8364;"}}},
	    {"a mark past the start is a character",
		{{"a.txt", "A\0\xFF\xFE"s}}, {"a.txt", "a.htm", "/C:utf-16le"},
		replaced(1), {{"a.htm", "A&#65279;"}}},
	    {"only a mark", {{"a.txt", "\xFE\xFF"}},
		{"a.txt", "a.htm", "/C:sjis"}, replaced(0), {{"a.htm", ""}}},
	    {"/O in place", {{"a.htm", "\x93\xFA\x96\x7B\x8C\xEA"}},
		{"./a.htm", "a.htm", "/O", "/C:ms932"}, replaced(3),
		{{"a.htm", nihongo}}},
	    // Refused: usage screen, and nothing created.
	    {"/U with a multi-byte name", sjis,
		{"a.txt", "a.htm", "/U", "/C:shift_jis"}, usage(), {}},
	    {"/U with UTF-16", sjis, {"a.txt", "a.htm", "/C:utf-16le", "/u"},
		usage(), {}},
	    {"a replacement label", sjis, {"a.txt", "a.htm", "/C:iso-2022-kr"},
		usage(), {}},
	    {"hz-gb-2312", sjis, {"a.txt", "a.htm", "/C:hz-gb-2312"}, usage(),
		{}},
	    {"replacement itself", sjis, {"a.txt", "a.htm", "/C:replacement"},
		usage(), {}},
	    {"two multi-byte encodings", sjis,
		{"a.txt", "a.htm", "/C:sjis", "/C:euc-jp"}, usage(), {}},
	    {"refused over an old output",
		{{"a.txt", "\x93\xFA"}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/O", "/U", "/C:gbk"}, usage(), {}},
	};
}

std::string
case_name(const ::testing::TestParamInfo<DecodeCase> &param)
{
	std::string name;

	for (char ch : std::string(param.param.name)) {
		if (ch == ' ')
			name += '_';
		else if (std::isalnum(static_cast<unsigned char>(ch)))
			name += ch;
	}
	return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Decoding, ::testing::ValuesIn(cases()),
    case_name);

// With /L the input is read in pieces of about 64 KiB: a sequence cut by
// a piece's end, ISO-2022-JP's state and a UTF-16 surrogate carry over.
// Each text is shifted by 0 to 3 bytes, so that the ends of the pieces
// fall at every offset of a sequence of up to four bytes. Its first and
// last thirds have line ends, after which a piece may be cut and decoded
// apart from the others; its middle third has none.
TEST_F(Quoril, DecodeLargeInput)
{
	const struct {
		const char *label;
		uint8_t kind;
		std::string unit;
	} texts[] = {
		{"shift_jis", DECODE_SHIFT_JIS, "\x93\xFA\x96\x7B" "a\xB1\x8C"},
		{"gb18030", DECODE_GB18030, "\x90\x30\x81\x30\xD6\xD0" "b"},
		{"iso-2022-jp", DECODE_ISO_2022_JP, "F|K\\8l"},
		{"big5", DECODE_BIG5, "\x88\x62\xA4\xA4\xC8\x7C"},
		{"utf-16le", DECODE_UTF16LE, "\x3D\xD8\x00\xDE\xE5\x65"},
		{"euc-jp", DECODE_EUC_JP, "\x8F\xA2\xAF\xC6\xFC\x8E\xB1"},
	};
	for (const auto &t : texts) {
		for (size_t shift = 0; shift < 4; shift++) {
			std::string input = std::string(shift, 'x');
			if (t.kind == DECODE_ISO_2022_JP)
				input += "\x1B$B";
			for (size_t k = 0; input.size() < 3 * 65536 + 100; k++) {
				input += t.unit;
				size_t third = input.size() / 65536;
				if (k % 9 == 0 && third != 1 &&
				    t.kind != DECODE_UTF16LE)
					input += "\n";
			}
			make({{"a.txt", input}});
			Encoded want = decoded(t.kind, input);
			expect({"a.txt", "a.htm", "/L", "/O",
			    std::string("/C:") + t.label}, replaced(want.replaced));
			EXPECT_TRUE(slurp(work_ / "a.htm") == want.text)
			    << t.label << " " << shift;
		}
	}
}

// A mark read with /L, at the start of the first piece only.
TEST_F(Quoril, DecodeLargeInputWithAMark)
{
	std::string input = "\xFF\xFE";
	while (input.size() < 2 * 65536 + 10)
		input += "\xFF\xFE" "A\0"s;
	make({{"a.txt", input}});
	Encoded want = decoded(DECODE_UTF16LE, input.substr(2));
	expect({"a.txt", "a.htm", "/L", "/U"}, replaced(want.replaced));
	EXPECT_TRUE(slurp(work_ / "a.htm") == want.text);
}

// Each file of a folder is decoded on its own, with its own mark.
TEST_F(Quoril, DecodeFolder)
{
	make({{"in/a.txt", "\xFF\xFE" "A\0"s}, {"in/b.txt", "\x82\xA0\x82"},
	    {"in/sub/c.txt", "\xEF\xBB\xBF\xC3\xA9"}});
	Result r = run({"in", "out", "/C:shift_jis"});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(slurp(work_ / "out/a.txt"), "A");
	EXPECT_EQ(slurp(work_ / "out/b.txt"), "&#12354;&#65533;");
	EXPECT_EQ(slurp(work_ / "out/sub/c.txt"), "&#233;");
	EXPECT_NE(r.out.find("3 character(s) replaced"), std::string::npos)
	    << r.out;
	EXPECT_EQ(r.status, 3);
}

} // namespace
