#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encode-codepage.h"

// The largest input accepted, in bytes, inclusive.
inline constexpr uint32_t MAX_INPUT_BYTES = 65536;

// Every input byte becomes at most six characters ("&#255;"), and the text
// ends in a NUL: this holds the whole output of any input we accept
// without /C.
inline constexpr size_t OUTPUT_TEXT_CAPACITY = 6 * size_t{MAX_INPUT_BYTES} + 1;

// The most characters one input byte becomes in any mode: "&#65533;", a
// byte of an 8-bit encoding (/C) that has no character.
inline constexpr size_t LONGEST_REFERENCE = 8;

// How the input is read: as UTF-8 or byte by byte, and each byte that is
// no UTF-8 in the 8-bit encoding of page, or (nullptr) as its own value;
// or, where decoder is not 0 (a decoder_kind of decode.h), with that
// decoder. A byte-order mark may pick a decoder too (text-piece.h).
struct text_mode {
	bool utf8;
	const byte_pieces *page;
	uint8_t decoder;
};

// The most characters the mode turns one input byte into: 6, or
// LONGEST_REFERENCE with an 8-bit encoding.
inline size_t
longest_piece(text_mode mode)
{
	return mode.page != nullptr ? LONGEST_REFERENCE : 6;
}

// Converts the first size bytes of input_data into the NUL-terminated
// output_text: each byte 0x80 to 0xFF becomes "&#NNN;" with its value,
// 0x00 is dropped, any other byte is copied. Adds the number of replaced
// bytes to replaced_count. output_text must hold 6 * size + 1 bytes.
void encode_high_bytes(const unsigned char *input_data, uint32_t size,
    char *output_text, int32_t &replaced_count);

// The same, returning where the text ends: at its NUL.
char *encode_high_bytes_to(const unsigned char *input_data, uint32_t size,
    char *output_text, int32_t &replaced_count);

// The same in UTF-8 mode: each well-formed UTF-8 sequence (strictly as
// Unicode defines it) for a code point from U+0080 up becomes one "&#N;"
// with that code point; every other byte is converted as above, so a
// byte that starts no well-formed sequence becomes "&#NNN;" and decoding
// goes on at the next byte. Adds the number of references written to
// replaced_count. output_text must hold 6 * size + 1 bytes.
//
// Returns how many input bytes were used: all of them when last is true.
// Otherwise a sequence cut short by the end of the slice is left for the
// next call, which must start at the first byte not used.
uint32_t encode_utf8(const unsigned char *input_data, uint32_t size,
    char *output_text, int32_t &replaced_count, bool last);

// Any mode, returning where the text ends (at its NUL) and setting *used
// to the input bytes used: all of them, except what encode_utf8 leaves for
// the next call. In UTF-8 mode with a page, a byte that starts no
// well-formed sequence becomes its piece. output_text must hold
// longest_piece(mode) * size + 1 bytes.
char *encode_text(const unsigned char *input_data, uint32_t size,
    char *output_text, int32_t &replaced_count, text_mode mode, bool last,
    uint32_t *used);

// The well-formed UTF-8 sequence at p (strictly as Unicode defines it), of
// which n bytes (at least 1) are there: its length, 2 to 4, with its code
// point in *code_point; 0 where none starts at p; -1 where the n bytes
// begin one that the end cuts short.
int utf8_sequence(const unsigned char *p, uint32_t n, uint32_t *code_point);

// How many bytes at the end of input_data begin a UTF-8 sequence that the
// end cuts short, 0 to 3: the bytes that encode_utf8 leaves unused when
// last is false.
uint32_t utf8_cut_length(const unsigned char *input_data, uint32_t size);

// How many bytes of a UTF-8 byte-order mark input_data starts with: 3 or 0.
uint32_t utf8_bom_length(const unsigned char *input_data, uint32_t size);

// Where the text to encode lies in a piece of an input that is read in
// pieces: from start, length bytes. In UTF-8 mode a byte-order mark at the
// input's very start (first) is not text, and a sequence cut short by the
// end of a piece other than the input's last is left out: its bytes begin
// the next piece, which decodes it whole. Otherwise the whole piece.
struct piece_text {
	uint32_t start;
	uint32_t length;
};
piece_text text_in_piece(const unsigned char *piece, uint32_t size,
    bool utf8, bool first, bool last);
