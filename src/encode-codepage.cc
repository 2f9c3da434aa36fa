#include <cstring>

#include "encode-codepage.h"

namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080u;
constexpr uint64_t LOW_BITS = 0x0101010101010101u;

// True when one of the 8 bytes at p is 0x00 or 0x80 and up. The test for
// a zero byte can also flag a byte above a zero one, never a word without
// one.
inline bool
has_special(const unsigned char *p)
{
	uint64_t w;

	std::memcpy(&w, p, sizeof w);
	return ((w | ((w - LOW_BITS) & ~w)) & HIGH_BITS) != 0;
}

// How many of the 8 bytes at p are 0x80 and up.
inline int32_t
high_count(const unsigned char *p)
{
	uint64_t w;

	// One bit a high byte, summed into the top byte by the product: no
	// call, where the processor has no instruction for popcount.
	std::memcpy(&w, p, sizeof w);
	return static_cast<int32_t>(((w & HIGH_BITS) >> 7) * LOW_BITS >> 56);
}

// Encodes 16 bytes with something to replace or drop, one piece after
// the other: each store's place waits only on an addition, so that the
// loads and stores of a block run at once.
inline char *
encode_mixed(const unsigned char *p, char *out, const byte_pieces &page)
{
#pragma GCC unroll 16
	for (unsigned k = 0; k < 16; k++)
		out = append_piece(out, page, p[k]);
	return out;
}

// Byte by byte, for a page where a byte below 0x80 has a reference too:
// each piece longer than one character is one.
char *
encode_each(const unsigned char *input_data, uint32_t size, char *out,
    const byte_pieces &page, int32_t &count)
{
	for (uint32_t i = 0; i < size; i++) {
		out = append_piece(out, page, input_data[i]);
		count += page.lengths[input_data[i]] > 1 ? 1 : 0;
	}
	return out;
}

} // namespace

// Works through the input 16 bytes at a time: a block with nothing to
// replace or drop is copied whole, any other goes byte by byte, each
// byte's piece stored as one 8-byte word. A store at a byte reaches at
// most 8 characters past the output of the bytes before it, which is
// within LONGEST_REFERENCE characters for each byte read so far.
char *
encode_codepage_to(const unsigned char *input_data, uint32_t size,
    char *out, const byte_pieces &page, int32_t &replaced_count)
{
	// Counted apart: a store through out may alias replaced_count.
	int32_t count = 0;
	uint32_t i = 0;

	if (page.low_bytes) {
		out = encode_each(input_data, size, out, page, count);
		*out = '\0';
		replaced_count += count;
		return out;
	}
	for (; size - i >= 16; i += 16) {
		const unsigned char *p = input_data + i;
		if (!has_special(p) && !has_special(p + 8)) {
			std::memcpy(out, p, 16);
			out += 16;
			continue;
		}
		out = encode_mixed(p, out, page);
		count += high_count(p) + high_count(p + 8);
	}
	for (; i < size; i++) {
		out = append_piece(out, page, input_data[i]);
		count += input_data[i] >> 7;
	}
	*out = '\0';
	replaced_count += count;
	return out;
}
