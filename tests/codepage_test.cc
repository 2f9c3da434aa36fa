#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"
#include "codepage.h"
#include "decode.h"
#include "encode.h"

namespace {

const codepage &
page(const char *label)
{
	const codepage *p = find_codepage(label);
	EXPECT_NE(p, nullptr) << label;
	return p != nullptr ? *p : CODEPAGES[0];
}

TEST(FindCodepage, ReadsLabelsAsBrowsersDo)
{
	const struct {
		const char *label;
		const char *name;
	} cases[] = {
		{"windows-1250", "windows-1250"},
		{"WINDOWS-1250", "windows-1250"},
		{"Cp1250", "windows-1250"},
		{"koi8-r", "KOI8-R"},
		{"koi", "KOI8-R"},
		// A label with a colon of its own.
		{"iso_8859-2:1987", "ISO-8859-2"},
		// As in browsers, Latin-1 and ASCII are windows-1252.
		{"latin1", "windows-1252"},
		{"iso-8859-1", "windows-1252"},
		{"ascii", "windows-1252"},
		{"US-ASCII", "windows-1252"},
		{"iso-8859-9", "windows-1254"},
		{"iso-8859-11", "windows-874"},
		{"logical", "ISO-8859-8-I"},
		{"visual", "ISO-8859-8"},
		{"iso-8859-16", "ISO-8859-16"},
		{"x-mac-ukrainian", "x-mac-cyrillic"},
		{"mac", "macintosh"},
		{"866", "IBM866"},
		{"437", "IBM437"},
		{"cp437", "IBM437"},
		{"IBM850", "IBM850"},
		// ASCII whitespace around a label is ignored, as the standard
		// says.
		{" \tkoi8-u\r\n\f", "KOI8-U"},
	};
	for (const auto &c : cases) {
		const codepage *p = find_codepage(c.label);
		ASSERT_NE(p, nullptr) << c.label;
		EXPECT_STREQ(p->name, c.name) << c.label;
	}
}

TEST(FindCodepage, KnowsNoOtherName)
{
	for (const char *label : {"", " ", "utf-8", "utf8", "utf-16", "utf-16le",
	    "latin99", "shift_jis", "sjis", "gbk", "gb18030", "big5", "euc-kr",
	    "euc-jp", "iso-2022-jp", "replacement", "x-user-defined",
	    "koi8 r", "koi8-rr", "koi8-", "windows-1259", "cp-1250",
	    "iso-8859-1x", "k\xC3\xB6i8-r", "\xC5\xBFhift_jis", "koi8-r\v"})
		EXPECT_EQ(find_codepage(label), nullptr) << label;
}

// The generated tables hold together: every encoding has labels, every
// label leads to a table, and each label is there once.
TEST(CodepageTables, EveryEncodingHasLabels)
{
	std::vector<int> labels(CODEPAGE_COUNT, 0);

	EXPECT_EQ(CODEPAGE_COUNT, 42u);
	for (size_t i = 0; i < CODEPAGE_LABEL_COUNT; i++) {
		const codepage_label &l = CODEPAGE_LABELS[i];
		ASSERT_LT(l.page, CODEPAGE_COUNT);
		labels[l.page]++;
		EXPECT_EQ(find_codepage(l.label), &CODEPAGES[l.page]) << l.label;
		if (i > 0) {
			EXPECT_LT(std::strcmp(CODEPAGE_LABELS[i - 1].label, l.label),
			    0);
		}
	}
	for (size_t p = 0; p < CODEPAGE_COUNT; p++)
		EXPECT_GT(labels[p], 0) << CODEPAGES[p].name;
}

// The code point of b, below 0x80, in p: from CODEPAGE_LOW_BYTES, else b.
uint32_t
low_point(const codepage &p, unsigned char b)
{
	for (size_t k = 0; k < CODEPAGE_LOW_BYTE_COUNT; k++) {
		const codepage_low_byte &low = CODEPAGE_LOW_BYTES[k];
		if (&CODEPAGES[low.page] == &p && low.byte == b)
			return low.code_point;
	}
	return b;
}

// Each byte's text written the plainest way, from the tables alone.
std::string
plain(const codepage &p, const std::string &input, int64_t *count)
{
	std::string text;

	for (char ch : input) {
		auto b = static_cast<unsigned char>(ch);
		if (b < 0x80 && low_point(p, b) == b) {
			if (b != 0)
				text += ch;
			continue;
		}
		uint32_t c = b < 0x80 ? low_point(p, b) : p.code_points[b - 0x80];
		if (c >= 0x80 && c <= 0x9F)
			c = 0xFFFD;
		text += "&#" + std::to_string(c) + ";";
		++*count;
	}
	return text;
}

// Encodes input in page p with exactly the room the encoder asks for, on
// the heap with a guard byte after it, so that an overrun shows.
std::string
encoded(const codepage &p, const std::string &input, int32_t *count)
{
	byte_pieces pieces;
	std::vector<char> out(LONGEST_REFERENCE * input.size() + 2, '\x7f');

	make_codepage_pieces(p, &pieces);
	char *end = encode_codepage_to(
	    reinterpret_cast<const unsigned char *>(input.data()),
	    static_cast<uint32_t>(input.size()), out.data(), pieces, *count);
	EXPECT_EQ(*end, '\0');
	EXPECT_EQ(out.back(), '\x7f');
	return std::string(out.data(), end);
}

TEST(EncodeCodepage, WritesTheCharacterOfEachByte)
{
	const struct {
		const char *label;
		std::string input;
		std::string text;
		int32_t count;
	} cases[] = {
		// Polish l with stroke, and Russian in KOI8-R.
		{"windows-1250", "\xB3\xF3\x64\xBC", "&#322;&#243;d&#317;", 3},
		{"koi8-r", "\xD2\xC1\xC4", "&#1088;&#1072;&#1076;", 3},
		{"ibm866", "\x8C\xA8\xE0", "&#1052;&#1080;&#1088;", 3},
		{"cp437", "\xC9\xCD\xBB", "&#9556;&#9552;&#9559;", 3},
		{"850", "\x80\xD5", "&#199;&#305;", 2},
		// The same bytes as the default mode where the tables agree.
		{"latin1", "caf\xE9", "caf&#233;", 1},
		{"windows-1252", "\x80", "&#8364;", 1},
		// C1 controls and undefined bytes have no character.
		{"windows-1252", "\x81\x8D\x8F\x90\x9D",
		    "&#65533;&#65533;&#65533;&#65533;&#65533;", 5},
		{"iso-8859-2", "\x80\x9F", "&#65533;&#65533;", 2},
		{"windows-874", "\xDB", "&#65533;", 1},
		// NUL is dropped, every other byte below 0x80 kept.
		{"koi8-u", std::string("a\0<&\r\n", 6), "a<&\r\n", 0},
		{"koi8-u", "", "", 0},
	};
	for (const auto &c : cases) {
		int32_t count = 0;
		EXPECT_EQ(encoded(page(c.label), c.input, &count), c.text)
		    << c.label;
		EXPECT_EQ(count, c.count) << c.label;
	}
}

// Each DOS code page, under each of its labels, reads text of its
// languages and bytes it leaves undefined as Python's codec does (the
// texts were written by Python: "&#N;" for each character from U+0080,
// and for each byte the codec refuses U+FFFD). IBM864 reads 0x25 as the
// Arabic percent sign, as Python and iconv do, so that byte becomes a
// reference too.
TEST(EncodeCodepage, EachDosPageReadsAsPythonsCodec)
{
	const struct {
		const char *number;
		std::string input;
		std::string text;
		int32_t count;
	} cases[] = {
		{"737", "\x89\x98\xA2\x9E\xA3\xE2\xA8\x98 \xCE",
		    "&#922;&#945;&#955;&#951;&#956;&#941;&#961;&#945; &#9580;", 9},
		{"775", "\xB5\xD8uolas \xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7 \xB9",
		    "&#260;&#382;uolas &#261;&#269;&#281;&#279;&#303;&#353;&#371;&#363; &#9571;", 11},
		{"852", "\x9D\xA2" "d\xAB, \xA6lu\x9Cou\x9Fk\xEC k\x85\xE5 \xBC",
		    "&#321;&#243;d&#378;, &#381;lu&#357;ou&#269;k&#253; k&#367;&#328; &#9565;", 10},
		{"855", "\xDD\xE1\xB7\xEB\xA8\xE5, \x81\xD6\xE1\x80\xA8 \xBB",
		    "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;, &#1026;&#1086;&#1088;&#1106;&#1077; &#9559;", 12},
		{"857", "\x98stanbul: \x8D\x9F\x8D\xA7\x8D \xA7\x81\x9F\x94 \xCA\xD5",
		    "&#304;stanbul: &#305;&#351;&#305;&#287;&#305; &#287;&#252;&#351;&#246; &#9577;&#65533;", 12},
		{"860", "A\x87\x84o, S\x84o Tom\x82 \xC8",
		    "A&#231;&#227;o, S&#227;o Tom&#233; &#9562;", 5},
		{"861", "\x8D\xA2r\x8Cur \x8C\x91 \xC9",
		    "&#222;&#243;r&#240;ur &#240;&#230; &#9556;", 6},
		{"862", "\x99\x8C\x85\x8D \xD1",
		    "&#1513;&#1500;&#1493;&#1501; &#9572;", 5},
		{"863", "Qu\x82" "bec, \x87\x85 et l\x85 \xD2",
		    "Qu&#233;bec, &#231;&#224; et l&#224; &#9573;", 5},
		{"864", "\xD3\xE1\xA8\xE3 100%\xFF",
		    "&#65203;&#65235;&#65166;&#65243; 100&#1642;&#65533;", 6},
		{"865", "\x92re, \x9Bl p\x86 \xD7",
		    "&#198;re, &#248;l p&#229; &#9579;", 4},
		{"869", "\xA8\xE5\xE5\x9B\xDD\xD6 \xA1\x80",
		    "&#917;&#955;&#955;&#940;&#948;&#945; &#912;&#65533;", 8},
	};
	for (const auto &c : cases) {
		const std::string number = c.number;
		for (const std::string &label : {number, "cp" + number,
		    "ibm" + number}) {
			int32_t count = 0;
			const codepage &p = page(label.c_str());
			EXPECT_EQ(std::string(p.name), "IBM" + number) << label;
			EXPECT_EQ(encoded(p, c.input, &count), c.text) << label;
			EXPECT_EQ(count, c.count) << label;
		}
	}
}

// Every table, every byte, at every length around the 16-byte blocks and
// in mixes of plain and high bytes: the encoder writes what the plain
// loop does, within its room.
TEST(EncodeCodepage, EveryTableMatchesThePlainLoop)
{
	uint32_t state = 2026;
	std::string all;

	for (int b = 0; b < 256; b++)
		all += static_cast<char>(b);
	for (size_t p = 0; p < CODEPAGE_COUNT; p++) {
		std::vector<std::string> inputs = {all, all + all.substr(0, 17)};
		for (size_t length = 0; length < 70; length++) {
			std::string s;
			for (size_t i = 0; i < length; i++) {
				state = state * 1103515245u + 12345u;
				unsigned r = state >> 16;
				s += static_cast<char>(r % 4 == 0 ? 0x80 + r % 128
				    : r % 64 == 1 ? 0 : 'a' + r % 26);
			}
			inputs.push_back(s);
		}
		for (const std::string &input : inputs) {
			int32_t count = 0;
			int64_t expected_count = 0;
			std::string expected = plain(CODEPAGES[p], input,
			    &expected_count);
			EXPECT_EQ(encoded(CODEPAGES[p], input, &count), expected)
			    << CODEPAGES[p].name << ", " << input.size() << " bytes";
			EXPECT_EQ(count, expected_count);
		}
	}
}

TEST(EncodeCodepage, ByteWithNoCharacterFillsTheRoomExactly)
{
	std::string input(MAX_INPUT_BYTES, '\x81');
	int32_t count = 0;
	std::string text = encoded(page("windows-1252"), input, &count);

	EXPECT_EQ(text.size(), LONGEST_REFERENCE * MAX_INPUT_BYTES);
	EXPECT_EQ(count, 65536);
}

// UTF-8 mode with /C: each well-formed sequence as its code point, and a
// byte that starts none read in the 8-bit encoding.
TEST(EncodeCodepage, Utf8ModeReadsStrayBytesInThePage)
{
	const struct {
		const char *label;
		std::string input;
		std::string text;
		int32_t count;
	} cases[] = {
		{"windows-1252", "caf\xC3\xA9 caf\xE9", "caf&#233; caf&#233;", 2},
		{"windows-1252", "\x80\xE2\x82\xAC", "&#8364;&#8364;", 2},
		{"windows-1252", "\x81", "&#65533;", 1},
		{"windows-1250", "\xB3\xC5\x82", "&#322;&#322;", 2},
		// A sequence cut short: each byte read on its own.
		{"koi8-r", "\xE2\x82", "&#1041;&#9484;", 2},
		{"windows-1252", "\xEF\xBB\xBF", "&#65279;", 1},
	};
	for (const auto &c : cases) {
		byte_pieces pieces;
		std::vector<char> out(LONGEST_REFERENCE * c.input.size() + 1);
		int32_t count = 0;
		uint32_t used;

		make_codepage_pieces(page(c.label), &pieces);
		char *end = encode_text(
		    reinterpret_cast<const unsigned char *>(c.input.data()),
		    static_cast<uint32_t>(c.input.size()), out.data(), count,
		    {true, &pieces, 0}, true, &used);
		EXPECT_EQ(std::string(out.data(), end), c.text) << c.label;
		EXPECT_EQ(count, c.count);
		EXPECT_EQ(used, c.input.size());
	}
}

struct RequestCase {
	std::vector<const char *> argv;
	bool valid;
	const char *name; // the 8-bit encoding chosen, or nullptr
	uint8_t decoder = DECODE_NONE; // or the decoder chosen
};

TEST(CodepageRequested, ReadsEveryOptionArgument)
{
	const RequestCase cases[] = {
		{{"quoril", "in", "out"}, true, nullptr},
		{{"quoril", "in", "out", "/C:koi8-r"}, true, "KOI8-R"},
		{{"quoril", "in", "out", "/c:KOI8-R"}, true, "KOI8-R"},
		{{"quoril", "in", "out", "/O", "/C:cp1250", "/U"}, true,
		    "windows-1250"},
		// The name is everything after the first colon.
		{{"quoril", "in", "out", "/C:iso_8859-2:1987"}, true, "ISO-8859-2"},
		// Two labels of the same encoding.
		{{"quoril", "in", "out", "/C:koi8-r", "/c:koi"}, true, "KOI8-R"},
		{{"quoril", "in", "out", "/C:latin1", "/C:windows-1252"}, true,
		    "windows-1252"},
		// Without a colon, not this option: ignored as unknown words are.
		{{"quoril", "in", "out", "/C"}, true, nullptr},
		{{"quoril", "in", "out", "/Cx"}, true, nullptr},
		{{"quoril", "in", "out", "/Ckoi8-r"}, true, nullptr},
		{{"quoril", "in", "out", "C:koi8-r"}, true, nullptr},
		// A second slash makes it a path, as for every option.
		{{"quoril", "in", "out", "/c:sub/x.txt"}, true, nullptr},
		// The names are never options.
		{{"quoril", "/C:nothing", "/C:nothing"}, true, nullptr},
		// Encodings with a decoder of their own, and x-user-defined,
		// an 8-bit table.
		{{"quoril", "in", "out", "/C:utf-16"}, true, nullptr,
		    DECODE_UTF16LE},
		{{"quoril", "in", "out", "/C:Shift_JIS"}, true, nullptr,
		    DECODE_SHIFT_JIS},
		{{"quoril", "in", "out", "/C:gbk", "/C:gb2312"}, true, nullptr,
		    DECODE_GB18030},
		{{"quoril", "in", "out", "/C:big5"}, true, nullptr, DECODE_BIG5},
		{{"quoril", "in", "out", "/C:euc-kr"}, true, nullptr,
		    DECODE_EUC_KR},
		{{"quoril", "in", "out", "/C: X-User-Defined"}, true,
		    "x-user-defined"},
		// Unknown, empty, UTF-8, replacement, two different.
		{{"quoril", "in", "out", "/C:"}, false, nullptr},
		{{"quoril", "in", "out", "/C:latin99"}, false, nullptr},
		{{"quoril", "in", "out", "/C:utf-8"}, false, nullptr},
		{{"quoril", "in", "out", "/C:iso-2022-kr"}, false, nullptr},
		{{"quoril", "in", "out", "/C:hz-gb-2312"}, false, nullptr},
		{{"quoril", "in", "out", "/C:sjis", "/C:euc-jp"}, false, nullptr},
		{{"quoril", "in", "out", "/C:gbk", "/C:gb18030"}, false, nullptr},
		{{"quoril", "in", "out", "/C:utf-16le", "/C:utf-16be"}, false,
		    nullptr},
		{{"quoril", "in", "out", "/C:utf-16", "/C:latin1"}, false,
		    nullptr},
		{{"quoril", "in", "out", "/C:koi8-r", "/C:koi8-u"}, false, nullptr},
		{{"quoril", "in", "out", "/C:iso-8859-8", "/C:iso-8859-8-i"}, false,
		    nullptr},
		{{"quoril", "in", "out", "/C:koi8-r", "/C:nothing"}, false, nullptr},
	};
	for (const RequestCase &c : cases) {
		named_encoding named = {&CODEPAGES[0], DECODE_EUC_KR, "EUC-KR"};
		int argc = static_cast<int>(c.argv.size());
		EXPECT_EQ(codepage_requested(argc, c.argv.data(), &named),
		    c.valid) << c.argv.back();
		if (!c.valid)
			continue;
		EXPECT_EQ(named.decoder, c.decoder) << c.argv.back();
		if (c.name == nullptr) {
			EXPECT_EQ(named.page, nullptr) << c.argv.back();
		} else {
			ASSERT_NE(named.page, nullptr) << c.argv.back();
			EXPECT_STREQ(named.page->name, c.name) << c.argv.back();
		}
	}
}

TEST(CodepageRequested, AnyCodepageWordIsAnOptionWord)
{
	for (const char *word : {"/C:koi8-r", "/c:x", "/C:"})
		EXPECT_TRUE(is_option_word(word)) << word;
	for (const char *other : {"/C", "/Cx", "C:koi8-r", "/C/:x"})
		EXPECT_FALSE(is_option_word(other)) << other;
}

} // namespace
