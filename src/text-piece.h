#pragma once

// How both engines, the default one and /L's, turn one input's pieces
// into text: the byte-by-byte modes (encode.h), or a decoder, which a
// byte-order mark at the input's start or /C:NAME picks.

#include <cstdint>

#include "decode.h"
#include "encode.h"

// One input as it is read: its mode and, from its first piece on, its
// decoder (kind DECODE_NONE: the mode's own encoder).
struct text_reader {
	text_mode mode;
	decoder d;
	bool started;
};

text_reader start_text(text_mode mode);

// True once the reader decodes: its text must be converted in the input's
// order, piece after piece.
inline bool
decoding(const text_reader &r)
{
	return r.d.kind != DECODE_NONE;
}

// The most characters one input byte becomes: the mode's, or 8 where a
// decoder reads it, which may also write up to DECODER_SLACK characters of
// bytes before.
inline size_t
longest_output(const text_reader &r)
{
	return decoding(r) ? LONGEST_REFERENCE : longest_piece(r.mode);
}

// Where the text lies in a piece (see text_in_piece). The first piece
// picks the decoder: a byte-order mark there is no text. A decoder takes
// every byte and holds what a piece's end cuts.
piece_text next_piece(text_reader &r, const unsigned char *piece,
    uint32_t size, bool last);

// For /L: the same as next_piece, and where the reader's decoder holds
// nothing and the piece (unless it is the input's last) has a byte that
// leaves the decoder holding nothing (resync_below) among its last
// CUT_SEARCH_BYTES, cuts the text right after the last such byte and sets
// *alone: the text then decodes from a decoder's start, apart from the
// pieces before and after it, and the bytes past the cut begin the next
// piece. Otherwise *alone is false and the text must be decoded with the
// reader's decoder, in the input's order.
inline constexpr uint32_t CUT_SEARCH_BYTES = 256;
piece_text next_stream_piece(text_reader &r, const unsigned char *piece,
    uint32_t size, bool last, bool *alone);

// Converts text, as encode_text does, or with the reader's decoder, which
// uses every byte; end: the input ends with this text.
char *convert_text(text_reader &r, const unsigned char *input_data,
    uint32_t size, char *output_text, int32_t &replaced_count, bool last,
    bool end, uint32_t *used);
