#pragma once

// The encoder of an 8-bit encoding (/C), below the other modes' encoder,
// which hands it whole runs of bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

// Each byte's output in an 8-bit encoding (/C): its text as an 8-byte word,
// the first character stored first, and how many of those characters are
// its own (see make_codepage_pieces). low_bytes: a byte below 0x80 has a
// reference for its piece (IBM864's 0x25), so no byte is copied as it is.
struct byte_pieces {
	uint64_t words[256];
	unsigned char lengths[256];
	bool low_bytes;
};

// Appends byte b's piece in page and returns the new end. Stores 8 bytes
// at out, whatever the piece's length.
inline char *
append_piece(char *out, const byte_pieces &page, unsigned char b)
{
	std::memcpy(out, &page.words[b], sizeof page.words[b]);
	return out + page.lengths[b];
}

// Converts the first size bytes of input_data in an 8-bit encoding: each
// byte becomes its piece in page, 0x00 none. Adds the bytes that became
// references (those 0x80 and up, and those of low_bytes) to
// replaced_count and returns where the text ends (at its NUL).
// output_text must hold 8 * size + 1 bytes (LONGEST_REFERENCE in
// encode.h).
char *encode_codepage_to(const unsigned char *input_data, uint32_t size,
    char *output_text, const byte_pieces &page, int32_t &replaced_count);
