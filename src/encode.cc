#include "encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// SSE2 tests 16 bytes at once; QUORIL_PORTABLE_ENCODER asks for the plain
// loop that serves other processors.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(QUORIL_PORTABLE_ENCODER)
#define QUORIL_SSE2
#include <emmintrin.h>
#endif

namespace {

constexpr size_t BLOCK = 16;

using Reference = std::array<char, 6>;

// "&#128;" to "&#255;", worked out once at compile time.
constexpr std::array<Reference, 128>
make_references()
{
	std::array<Reference, 128> table{};

	for (unsigned v = 128; v < 256; v++) {
		table[v - 128] = {'&', '#', static_cast<char>('0' + v / 100),
		    static_cast<char>('0' + v / 10 % 10),
		    static_cast<char>('0' + v % 10), ';'};
	}
	return table;
}

constexpr std::array<Reference, 128> REFERENCES = make_references();

// The same references as 8-byte words, so that each is written with one
// store: its 6 characters and 2 bytes that the next piece overwrites.
// Indexed by the byte itself; the low half is never used.
constexpr std::array<uint64_t, 256>
make_reference_words()
{
	std::array<uint64_t, 256> words{};

	for (size_t v = 128; v < 256; v++) {
		for (size_t k = 0; k < sizeof(Reference); k++) {
			auto c = static_cast<unsigned char>(REFERENCES[v - 128][k]);
			words[v] |= uint64_t{c} << (std::endian::native ==
			    std::endian::little ? 8 * k : 8 * (7 - k));
		}
	}
	return words;
}

constexpr std::array<uint64_t, 256> REFERENCE_WORDS = make_reference_words();

// Each byte's piece of output as an 8-byte word: its reference from 0x80
// up, else the byte itself (NUL: nothing, as its piece is empty).
constexpr std::array<uint64_t, 256>
make_piece_words()
{
	std::array<uint64_t, 256> words = REFERENCE_WORDS;

	for (size_t v = 0; v < 128; v++) {
		words[v] = std::endian::native == std::endian::little ? v
		    : uint64_t{v} << 56;
	}
	return words;
}

constexpr std::array<uint64_t, 256> PIECE_WORDS = make_piece_words();

// The bits set in each byte value: a table, as processors without an
// instruction for it would call a function for each block.
constexpr std::array<unsigned char, 256>
make_bits_set()
{
	std::array<unsigned char, 256> bits{};

	for (unsigned v = 0; v < 256; v++)
		bits[v] = static_cast<unsigned char>(std::popcount(v));
	return bits;
}

constexpr std::array<unsigned char, 256> BITS_SET = make_bits_set();

// Bit i of special is set when byte i of the block at p is 0x00 or 0x80
// and up; bit i of high when it is 0x80 and up.
struct Masks {
	unsigned special;
	unsigned high;
};

#ifdef QUORIL_SSE2
// Which bytes of the block at p are 0x80 and up, and which are 0x00: all
// ones in each such byte.
struct Classes {
	__m128i high;
	__m128i zero;
};

Classes
classify(const unsigned char *p)
{
	__m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
	return {_mm_cmplt_epi8(bytes, _mm_setzero_si128()),
	    _mm_cmpeq_epi8(bytes, _mm_setzero_si128())};
}

Masks
block_masks(const unsigned char *p)
{
	Classes c = classify(p);
	auto high = static_cast<unsigned>(_mm_movemask_epi8(c.high));
	auto zeros = static_cast<unsigned>(_mm_movemask_epi8(c.zero));
	return {high | zeros, high};
}
#else
Masks
block_masks(const unsigned char *p)
{
	Masks m = {0, 0};

	for (unsigned i = 0; i < BLOCK; i++) {
		m.high |= static_cast<unsigned>(p[i] >= 0x80) << i;
		m.special |= static_cast<unsigned>(p[i] >= 0x80 || p[i] == 0) << i;
	}
	return m;
}
#endif

// Appends one byte as it appears in the output and returns the new end.
char *
append_byte(char *out, unsigned char b)
{
	if (b >= 0x80) {
		std::memcpy(out, REFERENCES[b - 128].data(), sizeof(Reference));
		return out + sizeof(Reference);
	}
	if (b != 0x00)
		*out++ = static_cast<char>(b);
	return out;
}

} // namespace

// The well-formed UTF-8 sequence at p, of which n bytes are there: its
// length, with its code point in *code_point; 0 where none starts at p;
// -1 where the n bytes begin one that the end cuts short.
int
utf8_sequence(const unsigned char *p, uint32_t n, uint32_t *code_point)
{
	unsigned char b = p[0];
	unsigned char low = 0x80;
	unsigned char high = 0xBF;
	uint32_t more;
	uint32_t c;

	// The ranges of the second byte that rule out overlong forms,
	// surrogates and code points past U+10FFFF.
	if (b >= 0xC2 && b <= 0xDF) {
		more = 1;
		c = b & 0x1Fu;
	} else if (b >= 0xE0 && b <= 0xEF) {
		more = 2;
		c = b & 0x0Fu;
		low = b == 0xE0 ? 0xA0 : 0x80;
		high = b == 0xED ? 0x9F : 0xBF;
	} else if (b >= 0xF0 && b <= 0xF4) {
		more = 3;
		c = b & 0x07u;
		low = b == 0xF0 ? 0x90 : 0x80;
		high = b == 0xF4 ? 0x8F : 0xBF;
	} else {
		return 0;
	}
	for (uint32_t k = 1; k <= more; k++) {
		if (k == n)
			return -1;
		if (p[k] < low || p[k] > high)
			return 0;
		low = 0x80;
		high = 0xBF;
		c = c << 6 | (p[k] & 0x3Fu);
	}
	*code_point = c;
	return static_cast<int>(more) + 1;
}

namespace {

// Appends "&#N;" for a code point and returns the new end.
char *
append_code_point(char *out, uint32_t c)
{
	char digits[8];
	int n = 0;

	do {
		digits[n++] = static_cast<char>('0' + c % 10);
		c /= 10;
	} while (c != 0);
	*out++ = '&';
	*out++ = '#';
	while (n > 0)
		*out++ = digits[--n];
	*out++ = ';';
	return out;
}

// Decodes the sequence at input_data[i] and appends its piece: the byte
// itself for ASCII (none for 0x00), one reference for a well-formed
// sequence or a byte that starts none (read in page, where there is one).
// Returns the bytes used, or 0 for a sequence cut short by the end of a
// slice that is not the last.
uint32_t
append_utf8(char *&out, const unsigned char *input_data, uint32_t i,
    uint32_t size, int32_t &replaced_count, bool last, const byte_pieces *page)
{
	unsigned char b = input_data[i];
	uint32_t c;

	if (b < 0x80) {
		if (b != 0x00)
			*out++ = static_cast<char>(b);
		return 1;
	}
	int n = utf8_sequence(input_data + i, size - i, &c);
	if (n < 0 && !last)
		return 0;
	replaced_count++;
	if (n > 0) {
		out = append_code_point(out, c);
		return static_cast<uint32_t>(n);
	}
	out = page != nullptr ? append_piece(out, *page, b) : append_byte(out, b);
	return 1;
}

} // namespace

// A lead byte is never part of the sequence before it, so the cut one, if
// any, is the one whose start in the last 3 bytes reads as cut short.
uint32_t
utf8_cut_length(const unsigned char *input_data, uint32_t size)
{
	uint32_t c;

	for (uint32_t n = std::min<uint32_t>(size, 3); n > 0; n--) {
		if (utf8_sequence(input_data + size - n, n, &c) == -1)
			return n;
	}
	return 0;
}

uint32_t
utf8_bom_length(const unsigned char *input_data, uint32_t size)
{
	return size >= 3 && input_data[0] == 0xEF && input_data[1] == 0xBB &&
	    input_data[2] == 0xBF ? 3 : 0;
}

piece_text
text_in_piece(const unsigned char *piece, uint32_t size, bool utf8,
    bool first, bool last)
{
	uint32_t start = utf8 && first ? utf8_bom_length(piece, size) : 0;
	uint32_t cut = utf8 && !last ?
	    utf8_cut_length(piece + start, size - start) : 0;

	return {start, size - start - cut};
}

// Plain blocks of 16 bytes are copied whole as in encode_high_bytes; in
// any other block the plain bytes before the first special one are copied
// at once and one sequence is decoded there. No reference is longer than
// 6 characters per byte it stands for ("&#1114111;" for 4 bytes), or 8
// for a byte read in an 8-bit encoding, so the output stays within its
// room.
uint32_t
encode_utf8(const unsigned char *input_data, uint32_t size,
    char *output_text, int32_t &replaced_count, bool last)
{
	uint32_t used;

	(void)encode_text(input_data, size, output_text, replaced_count,
	    {true, nullptr, 0}, last, &used);
	return used;
}

// The UTF-8 mode of encode_text.
static char *
encode_utf8_to(const unsigned char *input_data, uint32_t size, char *out,
    int32_t &replaced_count, bool last, const byte_pieces *page,
    uint32_t *used)
{
	uint32_t i = 0;
	uint32_t n;

	while (size - i >= BLOCK) {
		Masks m = block_masks(input_data + i);
		std::memcpy(out, input_data + i, BLOCK);
		if (m.special == 0) {
			out += BLOCK;
			i += BLOCK;
			continue;
		}
		auto plain = static_cast<uint32_t>(std::countr_zero(m.special));
		out += plain;
		i += plain;
		n = append_utf8(out, input_data, i, size, replaced_count, last,
		    page);
		if (n == 0)
			break;
		i += n;
	}
	while (i < size) {
		n = append_utf8(out, input_data, i, size, replaced_count, last,
		    page);
		if (n == 0)
			break;
		i += n;
	}
	*out = '\0';
	*used = i;
	return out;
}

char *
encode_text(const unsigned char *input_data, uint32_t size, char *output_text,
    int32_t &replaced_count, text_mode mode, bool last, uint32_t *used)
{
	if (mode.utf8)
		return encode_utf8_to(input_data, size, output_text,
		    replaced_count, last, mode.page, used);
	*used = size;
	if (mode.page != nullptr)
		return encode_codepage_to(input_data, size, output_text,
		    *mode.page, replaced_count);
	return encode_high_bytes_to(input_data, size, output_text,
	    replaced_count);
}

namespace {

// The output offsets of a block's 16 bytes, each the sum of the lengths
// of the pieces before it: 1 for a plain byte, 6 for one replaced, 0 for
// a NUL. Byte k of low (k < 8) or of high (k >= 8) is byte k's offset;
// end is the block's whole length. They are worked out at once, so that
// no store waits on the one before it, and kept in registers.
struct Offsets {
	uint64_t low;
	uint64_t high;
	unsigned end;
};

#ifdef QUORIL_SSE2
Offsets
block_offsets(const unsigned char *p)
{
	Classes c = classify(p);
	// 1, less 1 for a NUL, plus 5 for a high byte.
	__m128i length = _mm_add_epi8(_mm_add_epi8(_mm_set1_epi8(1), c.zero),
	    _mm_and_si128(c.high, _mm_set1_epi8(5)));
	__m128i sum = _mm_add_epi8(length, _mm_slli_si128(length, 1));
	sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
	sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
	sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
	// Through memory, which 32-bit builds can move to two registers too.
	uint64_t before[2];
	_mm_storeu_si128(reinterpret_cast<__m128i *>(before),
	    _mm_sub_epi8(sum, length));
	return {before[0], before[1],
	    static_cast<unsigned>(_mm_extract_epi16(sum, 7)) >> 8};
}
#else
Offsets
block_offsets(const unsigned char *p)
{
	Offsets o = {0, 0, 0};

	for (unsigned k = 0; k < BLOCK; k++) {
		uint64_t &half = k < 8 ? o.low : o.high;
		half |= uint64_t{o.end} << (8 * (k % 8));
		o.end += p[k] >= 0x80 ? 6 : p[k] != 0;
	}
	return o;
}
#endif

// The 8 bytes at p, the first one lowest; one load on most processors.
inline uint64_t
little_endian_word(const unsigned char *p)
{
	uint64_t word = 0;

	if constexpr (std::endian::native == std::endian::little) {
		std::memcpy(&word, p, sizeof word);
		return word;
	}
	for (unsigned k = 0; k < 8; k++)
		word |= uint64_t{p[k]} << (8 * k);
	return word;
}

// Stores the pieces of 8 bytes, held in bytes, at the 8 offsets held in
// offsets.
inline void
store_pieces(uint64_t bytes, uint64_t offsets, char *out)
{
#pragma GCC unroll 8
	for (unsigned k = 0; k < 8; k++) {
		std::memcpy(out + (offsets >> (8 * k) & 0xFF),
		    &PIECE_WORDS[bytes >> (8 * k) & 0xFF], sizeof(uint64_t));
	}
}

// Encodes a block with some bytes to replace or drop: each byte's piece
// is stored at its offset as an 8-byte word (its reference, or the byte
// itself), in order, each store overwriting what the one before it put
// past its piece. No branch depends on the bytes, and no store waits on
// another, so dense text goes as fast as sparse. Stores at most 8 bytes
// past 6 output bytes for each input byte, so it is used only where more
// input bytes follow. Returns the new end.
char *
encode_mixed_block(const unsigned char *p, char *out)
{
	Offsets o = block_offsets(p);

	store_pieces(little_endian_word(p), o.low, out);
	store_pieces(little_endian_word(p + 8), o.high, out);
	return out + o.end;
}

// Writes a block of 16 bytes that are all replaced, with 8-byte stores at
// fixed offsets: 2 bytes past its room.
char *
encode_high_block(const unsigned char *p, char *out)
{
	for (size_t k = 0; k < BLOCK; k++) {
		std::memcpy(out + k * sizeof(Reference), &REFERENCE_WORDS[p[k]],
		    sizeof(uint64_t));
	}
	return out + BLOCK * sizeof(Reference);
}

} // namespace

// Works through the input a block of 16 bytes at a time. A block with no
// byte to replace or drop is copied whole, a block of NULs skipped, a
// block of bytes that are all replaced written at fixed offsets, any
// other block as encode_mixed_block says. Every store stays within 6
// output characters per input byte read so far, plus the NUL: the blocks
// whose stores reach past their own room are encoded only where 16 more
// input bytes follow, whose room covers them; the last bytes go one by
// one.
char *
encode_high_bytes_to(const unsigned char *input_data, uint32_t size,
    char *out, int32_t &replaced_count)
{
	// Counted apart: a store through out may alias replaced_count.
	int32_t count = 0;
	uint32_t i = 0;

	for (; size - i >= 2 * BLOCK; i += BLOCK) {
		Masks m = block_masks(input_data + i);
		if (m.special == 0) {
			std::memcpy(out, input_data + i, BLOCK);
			out += BLOCK;
		} else if (m.high == 0xFFFF) {
			out = encode_high_block(input_data + i, out);
			count += static_cast<int32_t>(BLOCK);
		} else if (m.special != 0xFFFF || m.high != 0) {
			out = encode_mixed_block(input_data + i, out);
			count += BITS_SET[m.high & 0xFF] + BITS_SET[m.high >> 8];
		}
	}
	for (; i < size; i++) {
		count += input_data[i] >= 0x80 ? 1 : 0;
		out = append_byte(out, input_data[i]);
	}
	*out = '\0';
	replaced_count += count;
	return out;
}

void
encode_high_bytes(const unsigned char *input_data, uint32_t size,
    char *output_text, int32_t &replaced_count)
{
	(void)encode_high_bytes_to(input_data, size, output_text,
	    replaced_count);
}
