#include <cstring>

#include "encode.h"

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

	for (; size - i >= 16; i += 16) {
		const unsigned char *p = input_data + i;
		if (!has_special(p) && !has_special(p + 8)) {
			std::memcpy(out, p, 16);
			out += 16;
			continue;
		}
		for (unsigned k = 0; k < 16; k++) {
			out = append_piece(out, page, p[k]);
			count += p[k] >> 7;
		}
	}
	for (; i < size; i++) {
		out = append_piece(out, page, input_data[i]);
		count += input_data[i] >> 7;
	}
	*out = '\0';
	replaced_count += count;
	return out;
}
