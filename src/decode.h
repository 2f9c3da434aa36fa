#pragma once

// The decoders of the encodings whose characters span several bytes
// (/C:NAME with a Chinese, Japanese or Korean encoding, or UTF-16), and of
// a file that a byte-order mark declares. Each follows its algorithm in
// the WHATWG Encoding Standard step for step, errors included, and
// writes each code point as the 8-bit encodings do: U+0000 none, ASCII as
// itself, U+0080 to U+009F and every error "&#65533;", any other "&#N;".

#include <cstddef>
#include <cstdint>

#include "codepage.h"

enum decoder_kind : uint8_t {
	DECODE_NONE,       // no decoder: the byte-by-byte modes
	DECODE_UTF8,       // the standard's UTF-8 decoder, after a mark
	DECODE_UTF16LE,
	DECODE_UTF16BE,
	DECODE_GB18030,    // GBK and gb18030
	DECODE_BIG5,
	DECODE_EUC_JP,
	DECODE_ISO_2022_JP,
	DECODE_SHIFT_JIS,
	DECODE_EUC_KR,
};

// A decoder and where it stands: what it holds of a sequence begun, and
// the bytes it gave back to be read again before the input goes on, the
// next one last. Small and fixed: a file of any size is decoded piece by
// piece in constant memory.
struct decoder {
	uint8_t kind;
	uint8_t lead;          // the leading byte (gb18030: first)
	uint8_t second;        // gb18030 second
	uint8_t third;         // gb18030 third
	uint8_t flag;          // EUC-JP jis0212, ISO-2022-JP output, or
	                       // UTF-16: a leading byte is held
	uint8_t state;         // ISO-2022-JP decoder state
	uint8_t output_state;  // ISO-2022-JP decoder output state
	uint8_t pending_count;
	uint8_t pending[6];
	uint16_t surrogate;    // UTF-16 leading surrogate, or 0
	uint32_t code_point;   // UTF-8
	uint8_t needed, seen, lower, upper;
};

// An encoding that /C:NAME names: an 8-bit table (page), or a decoder of
// its own (decoder, page nullptr). For a decoder, name is the encoding's
// name: GBK and gb18030 share one decoder, yet are two encodings.
struct named_encoding {
	const codepage *page;
	uint8_t decoder;
	const char *name;
};

// The encoding that label names, read as find_codepage reads it. False
// where there is none.
bool find_encoding(const char *label, named_encoding *named);

// The decoder of kind, at its start.
decoder start_decoder(uint8_t kind);

// For a decoder that every byte below some value leaves holding nothing,
// whatever it held before (an ASCII byte after a lead byte is read again
// as itself), that value; 0 for UTF-16 and ISO-2022-JP, which have no
// such byte. Text cut right after such a byte decodes in two pieces, each
// from the decoder's start, as it does whole.
uint8_t resync_below(uint8_t kind);

// True where d holds nothing: as it was at its start.
bool decoder_at_start(const decoder &d);

// The most characters decode_text writes beyond 8 for each byte it is
// given: what it holds of a sequence begun before them.
inline constexpr size_t DECODER_SLACK = 64;

// Decodes size bytes of input_data with d, which goes on from where the
// bytes before left it, into output_text, and returns where the text ends
// (at its NUL). Adds the references written to replaced_count. Where last
// is true the input ends here: what d holds of a sequence cut short
// becomes its error. output_text must hold 8 * size + DECODER_SLACK + 1
// bytes.
char *decode_text(decoder &d, const unsigned char *input_data, uint32_t size,
    char *output_text, int32_t &replaced_count, bool last);

// The decoder that reads a file which starts with the size bytes at
// start (up to 3 are looked at), and how many of them are a byte-order
// mark, which is no text. A mark wins over the name: with any /C:NAME
// (sniff_utf8 true), EF BB BF is the standard's UTF-8; with /C:NAME or
// /U, FF FE is UTF-16LE and FE FF UTF-16BE. Otherwise named, and no mark.
uint8_t sniff_decoder(const unsigned char *start, uint32_t size,
    uint8_t named, bool sniff_utf8, bool sniff_utf16, uint32_t *mark);
