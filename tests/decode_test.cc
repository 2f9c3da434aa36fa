// The multi-byte decoders: each step of the standard's algorithms, text cut
// into pieces at every offset, the labels, and the byte-order marks.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode-tables.h"
#include "decode.h"

namespace {

std::string
from_hex(const std::string &hex)
{
	std::string bytes;

	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
	return bytes;
}

struct Decoded {
	std::string text;
	int32_t count;
};

// Decodes input in pieces that end at each of cuts (offsets in order),
// the last piece at the input's end; checks each piece's room.
Decoded
decode_pieces(uint8_t kind, const std::string &input,
    const std::vector<size_t> &cuts)
{
	decoder d = start_decoder(kind);
	Decoded r = {"", 0};
	size_t at = 0;

	for (size_t k = 0; k <= cuts.size(); k++) {
		size_t end = k < cuts.size() ? cuts[k] : input.size();
		size_t size = end - at;
		std::string out(8 * size + DECODER_SLACK + 1, '\x7F');
		char *stop = decode_text(d,
		    reinterpret_cast<const unsigned char *>(input.data()) + at,
		    static_cast<uint32_t>(size), out.data(), r.count,
		    k == cuts.size());
		EXPECT_LE(static_cast<size_t>(stop - out.data()),
		    8 * size + DECODER_SLACK);
		r.text += std::string(out.data(), stop);
		at = end;
	}
	return r;
}

Decoded
decode_whole(uint8_t kind, const std::string &input)
{
	return decode_pieces(kind, input, {});
}

uint8_t
decoder_of(const char *label)
{
	named_encoding named;

	EXPECT_TRUE(find_encoding(label, &named)) << label;
	EXPECT_EQ(named.page, nullptr) << label;
	return named.decoder;
}

struct StepCase {
	const char *label;
	const char *hex;
	const char *text;
	int32_t count;
};

// Worked out from encoding.bs, and by tests/reference_decoder.py.
const StepCase STEP_CASES[] = {
	// Shift_JIS: a character, EUDC as private use, katakana, U+0080 (no
	// reference), an ASCII byte after a lead byte read again, cut short.
	{"shift_jis", "82A0889F", "&#12354;&#20124;", 2},
	{"sjis", "F040", "&#57344;", 1},
	{"ms932", "B15C7E", "&#65393;\\~", 1},
	{"shift_jis", "8120", "&#65533; ", 1},
	{"shift_jis", "EF40", "&#65533;@", 1},
	{"shift_jis", "80A0FD", "&#65533;&#65533;&#65533;", 3},
	{"shift_jis", "FC4B", "&#40657;", 1},
	{"shift_jis", "4182", "A&#65533;", 1},
	// EUC-JP: jis0208, katakana, jis0212, errors.
	{"euc-jp", "A4A28EB18FA2AF", "&#12354;&#65393;&#728;", 3},
	{"euc-jp", "8E41", "&#65533;A", 1},
	{"euc-jp", "8FA241", "&#65533;A", 1},
	{"euc-jp", "A1", "&#65533;", 1},
	{"euc-jp", "FF00", "&#65533;", 1},
	// ISO-2022-JP: escapes write nothing; Roman's 0x5C and 0x7E; two
	// escapes in a row; invalid escapes give their bytes back.
	{"iso-2022-jp", "1B2442302121", "&#20124;&#65533;", 2},
	{"iso-2022-jp", "1B284A5C7E", "&#165;&#8254;", 2},
	{"iso-2022-jp", "1B284931", "&#65393;", 1},
	{"iso-2022-jp", "1B41", "&#65533;A", 1},
	{"iso-2022-jp", "1B2841", "&#65533;(A", 1},
	{"iso-2022-jp", "1B284A1B284261", "&#65533;a", 1},
	{"iso-2022-jp", "1B24420A", "&#65533;", 1},
	{"iso-2022-jp", "1B244230", "&#65533;", 1},
	{"iso-2022-jp", "1B2442301B284261", "&#65533;a", 1},
	{"iso-2022-jp", "1B", "&#65533;", 1},
	{"iso-2022-jp", "1B24", "&#65533;$", 1},
	{"csiso2022jp", "0E", "&#65533;", 1},
	// gb18030: two bytes, four bytes through the ranges, the euro sign,
	// pointer 7457, past the ranges, and restored bytes.
	{"gbk", "D6D080", "&#20013;&#8364;", 2},
	{"gb18030", "8431A43990308130", "&#65535;&#65536;", 2},
	{"gb18030", "8135F437", "&#59335;", 1},
	{"gb18030", "81308130", "&#65533;", 1},
	{"gb2312", "8130", "&#65533;", 1},
	{"gb18030", "81308141", "&#65533;0&#19972;", 2},
	{"gb18030", "E3329A36FE39FE39", "&#65533;&#65533;", 2},
	{"gb18030", "FFA1", "&#65533;&#65533;", 2},
	// Big5: a character, the pointers with two code points, plane 2.
	{"big5", "A4A48862", "&#20013;&#202;&#772;", 3},
	{"big5-hkscs", "88648740C87C", "&#202;&#780;&#17392;&#131210;", 4},
	{"big5", "8141", "&#65533;A", 1},
	{"big5", "80FFA1", "&#65533;&#65533;&#65533;", 3},
	// EUC-KR: KS X 1001 and its extension, a hole, errors.
	{"euc-kr", "B0A18141", "&#44032;&#44034;", 2},
	{"windows-949", "C9A1", "&#65533;", 1},
	{"euc-kr", "8120", "&#65533; ", 1},
	{"euc-kr", "80FF", "&#65533;&#65533;", 2},
	// UTF-16: surrogates paired and not, a lone byte at the end, U+0000.
	{"utf-16le", "4100E565", "A&#26085;", 1},
	{"utf-16", "3DD800DE", "&#128512;", 1},
	{"utf-16le", "3DD84100", "&#65533;A", 1},
	{"unicode", "00DC", "&#65533;", 1},
	{"utf-16le", "0000410041", "A&#65533;", 1},
	{"utf-16le", "3DD8", "&#65533;", 1},
	{"utf-16le", "8500", "&#65533;", 1},
	{"utf-16be", "0041D83DDE00", "A&#128512;", 1},
	{"unicodefffe", "D83D0041DC00", "&#65533;A&#65533;", 2},
};

TEST(Decode, FollowsTheStandardStepForStep)
{
	for (const StepCase &c : STEP_CASES) {
		Decoded d = decode_whole(decoder_of(c.label), from_hex(c.hex));
		EXPECT_EQ(d.text, c.text) << c.label << " " << c.hex;
		EXPECT_EQ(d.count, c.count) << c.label << " " << c.hex;
	}
}

// Bytes that make many sequences of kind, good and bad: plain random bytes
// would make few.
std::string
mixed_bytes(uint8_t kind, size_t size, uint32_t seed)
{
	static const unsigned char iso_2022_jp[] = {
	    0x1B, 0x24, 0x28, 0x42, 0x40, 0x4A, 0x49, 0x21, 0x30, 0x5C, 0x7E,
	    0x0A, 0x0E, 0x41, 0x7F, 0x80};
	std::string s;
	uint32_t x = seed;

	while (s.size() < size) {
		x = x * 1103515245u + 12345u;
		auto r = static_cast<unsigned char>(x >> 16);
		if (kind == DECODE_ISO_2022_JP) {
			s += static_cast<char>(iso_2022_jp[r % sizeof iso_2022_jp]);
		} else if (kind == DECODE_GB18030 && r % 4 == 0) {
			// The digits of a four-byte sequence.
			s += static_cast<char>(0x30 + r % 10);
		} else if (kind == DECODE_UTF16LE || kind == DECODE_UTF16BE) {
			// Surrogates, paired or not, and ASCII.
			static const unsigned char units[] = {0xD8, 0xDB, 0xDC,
			    0xDF, 0x00, 0x41, 0x30};
			s += static_cast<char>(r % 2 == 0 ? units[r / 2 % 7] : r);
		} else {
			s += static_cast<char>(r % 3 == 0 ? 0x30 + r % 80 : r);
		}
	}
	return s;
}

// A decoder holds what a piece's end cuts and goes on with the next
// piece: cut at any offset, or at every one, the text is the same.
TEST(Decode, PiecesReadAsTheWhole)
{
	for (uint8_t kind = DECODE_UTF8; kind <= DECODE_EUC_KR; kind++) {
		for (uint32_t seed = 1; seed <= 3; seed++) {
			std::string input = mixed_bytes(kind, 300, seed);
			Decoded whole = decode_whole(kind, input);
			std::vector<size_t> every;
			for (size_t cut = 0; cut <= input.size(); cut++) {
				Decoded two = decode_pieces(kind, input, {cut});
				ASSERT_EQ(two.text, whole.text) << int{kind} << " " << cut;
				ASSERT_EQ(two.count, whole.count) << int{kind};
				every.push_back(cut);
			}
			Decoded bytes = decode_pieces(kind, input, every);
			EXPECT_EQ(bytes.text, whole.text) << int{kind};
			EXPECT_EQ(bytes.count, whole.count) << int{kind};
		}
	}
}

// Text cut right after a byte below resync_below decodes, piece by piece,
// each from a decoder's start, as it does whole: so /L decodes such
// pieces side by side.
TEST(Decode, ResyncsAfterItsBytes)
{
	for (uint8_t kind = DECODE_UTF8; kind <= DECODE_EUC_KR; kind++) {
		uint8_t below = resync_below(kind);
		if (below == 0)
			continue;
		for (uint32_t seed = 1; seed <= 5; seed++) {
			std::string input = mixed_bytes(kind, 400, seed);
			Decoded whole = decode_whole(kind, input);
			Decoded apart = {"", 0};
			size_t at = 0;
			for (size_t i = 0; i <= input.size(); i++) {
				if (i < input.size() &&
				    static_cast<unsigned char>(input[i]) >= below)
					continue;
				size_t end = i < input.size() ? i + 1 : i;
				decoder d = start_decoder(kind);
				std::string out(8 * (end - at) + DECODER_SLACK + 1, '\0');
				char *stop = decode_text(d,
				    reinterpret_cast<const unsigned char *>(input.data()) +
				    at, static_cast<uint32_t>(end - at), out.data(),
				    apart.count, end == input.size());
				apart.text += std::string(out.data(), stop);
				EXPECT_TRUE(decoder_at_start(d)) << int{kind};
				at = end;
			}
			EXPECT_EQ(apart.text, whole.text) << int{kind} << " " << seed;
			EXPECT_EQ(apart.count, whole.count) << int{kind};
		}
	}
}

// The longest text for the fewest bytes stays within the room promised:
// Big5's pairs, and code points held from the piece before.
TEST(Decode, LongestTextFitsItsRoom)
{
	Decoded pairs = decode_pieces(DECODE_BIG5, from_hex("886288628862"),
	    {1, 3, 5});
	EXPECT_EQ(pairs.count, 6);
	Decoded errors = decode_pieces(DECODE_GB18030, from_hex("8130FF"), {2});
	EXPECT_EQ(errors.text, "&#65533;0&#65533;");
}

TEST(FindEncoding, EveryLabelOfTheStandard)
{
	for (size_t i = 0; i < DECODER_LABEL_COUNT; i++) {
		named_encoding named;
		ASSERT_TRUE(find_encoding(DECODER_LABELS[i].label, &named));
		EXPECT_EQ(named.page, nullptr);
		EXPECT_EQ(named.decoder, DECODER_LABELS[i].decoder);
	}
	EXPECT_EQ(DECODER_LABEL_COUNT, 9u + 1 + 5 + 3 + 2 + 8 + 10 + 2 + 7);
	const struct {
		const char *label;
		uint8_t decoder;
	} cases[] = {
		{" Shift_JIS\t", DECODE_SHIFT_JIS},
		{"WINDOWS-31J", DECODE_SHIFT_JIS},
		{"x-gbk", DECODE_GB18030},
		{"GB18030", DECODE_GB18030},
		{"cn-big5", DECODE_BIG5},
		{"x-euc-jp", DECODE_EUC_JP},
		{"csISO2022JP", DECODE_ISO_2022_JP},
		{"ks_c_5601-1987", DECODE_EUC_KR},
		{"ucs-2", DECODE_UTF16LE},
		{"utf-16be", DECODE_UTF16BE},
	};
	for (const auto &c : cases)
		EXPECT_EQ(decoder_of(c.label), c.decoder) << c.label;
	named_encoding named;
	ASSERT_TRUE(find_encoding("x-user-defined", &named));
	EXPECT_EQ(named.page, &X_USER_DEFINED);
	EXPECT_EQ(named.page->code_points[0x7F], 0xF7FF);
	// The standard's replacement labels, UTF-8 (/U) and near misses.
	for (const char *label : {"replacement", "csiso2022kr", "hz-gb-2312",
	    "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "utf-8", "utf8",
	    "shift_jis2", "big5 hkscs", "utf-16\v", "utf-32"})
		EXPECT_FALSE(find_encoding(label, &named)) << label;
}

TEST(SniffDecoder, AMarkWinsOverTheName)
{
	const struct {
		const char *hex;
		bool utf8, utf16;
		uint8_t kind;
		uint32_t mark;
	} cases[] = {
		{"EFBBBF41", true, true, DECODE_UTF8, 3},
		{"FFFE41", true, true, DECODE_UTF16LE, 2},
		{"FEFF41", true, true, DECODE_UTF16BE, 2},
		// /U: its own UTF-8 mark stays its own.
		{"EFBBBF41", false, true, DECODE_SHIFT_JIS, 0},
		{"FFFE", false, true, DECODE_UTF16LE, 2},
		// The default mode reads no mark.
		{"FFFE41", false, false, DECODE_SHIFT_JIS, 0},
		{"EFBB", true, true, DECODE_SHIFT_JIS, 0},
		{"FF", true, true, DECODE_SHIFT_JIS, 0},
		{"41FFFE", true, true, DECODE_SHIFT_JIS, 0},
	};
	for (const auto &c : cases) {
		std::string bytes = from_hex(c.hex);
		uint32_t mark = 99;
		EXPECT_EQ(sniff_decoder(
		    reinterpret_cast<const unsigned char *>(bytes.data()),
		    static_cast<uint32_t>(bytes.size()), DECODE_SHIFT_JIS, c.utf8,
		    c.utf16, &mark), c.kind) << c.hex;
		EXPECT_EQ(mark, c.mark) << c.hex;
	}
}

} // namespace
