#include "text-piece.h"

text_reader
start_text(text_mode mode)
{
	return {mode, start_decoder(DECODE_NONE), false};
}

piece_text
next_piece(text_reader &r, const unsigned char *piece, uint32_t size,
    bool last)
{
	bool first = !r.started;

	// Written only here, at the first piece: later pieces leave the
	// reader as it is, so that it may be read while the next is read.
	if (first) {
		r.started = true;
		// The default mode never reads a mark; /U reads its own UTF-8
		// one (text_in_piece), and a UTF-16 one here.
		bool named = r.mode.page != nullptr ||
		    r.mode.decoder != DECODE_NONE;
		uint32_t mark;
		uint8_t kind = sniff_decoder(piece, size, r.mode.decoder,
		    named && !r.mode.utf8, named || r.mode.utf8, &mark);
		r.d = start_decoder(kind);
		if (decoding(r))
			return {mark, size - mark};
	}
	if (decoding(r))
		return {0, size};
	return text_in_piece(piece, size, r.mode.utf8, first, last);
}

piece_text
next_stream_piece(text_reader &r, const unsigned char *piece, uint32_t size,
    bool last, bool *alone)
{
	piece_text t = next_piece(r, piece, size, last);
	uint8_t below = decoding(r) ? resync_below(r.d.kind) : 0;

	*alone = false;
	if (below == 0 || !decoder_at_start(r.d))
		return t;
	if (last) {
		*alone = true;
		return t;
	}
	const unsigned char *text = piece + t.start;
	uint32_t stop = t.length > CUT_SEARCH_BYTES ?
	    t.length - CUT_SEARCH_BYTES : 0;
	for (uint32_t k = t.length; k > stop; k--) {
		if (text[k - 1] < below) {
			*alone = true;
			return {t.start, k};
		}
	}
	return t;
}

char *
convert_text(text_reader &r, const unsigned char *input_data, uint32_t size,
    char *output_text, int32_t &replaced_count, bool last, bool end,
    uint32_t *used)
{
	if (!decoding(r))
		return encode_text(input_data, size, output_text, replaced_count,
		    r.mode, last, used);
	*used = size;
	return decode_text(r.d, input_data, size, output_text, replaced_count,
	    last && end);
}
