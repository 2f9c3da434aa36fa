#pragma once

// The loop that every decoder runs, over its own handler: the standard's
// "process a queue", with the bytes a handler gives back read again
// first, and each result written out as it comes. Only for the decoders'
// own files (decode-*.cc).

#include <cstring>

#include "decode.h"

namespace decoding {

// What a handler returns besides a code point.
constexpr uint32_t CONTINUE = 0xFFFFFFFF;
constexpr uint32_t ERROR = 0xFFFFFFFE;
constexpr uint32_t FINISHED = 0xFFFFFFFD;
// Big5's pointers that give two code points: PAIR + which of them (0-3).
constexpr uint32_t PAIR = 0x200000;

// The end of the input, as a handler's byte.
constexpr int END = -1;

// Gives bytes back to be read again before the input goes on: the last
// one given is read first, so a list is given from its end.
inline void
restore(decoder &d, unsigned char b)
{
	d.pending[d.pending_count++] = b;
}

// "&#N;" for a code point from 0xA0 up, with the digits worked out two at
// a time.
inline char *
append_reference(char *out, uint32_t c)
{
	static const char pairs[] =
	    "00010203040506070809101112131415161718192021222324252627282930313233"
	    "34353637383940414243444546474849505152535455565758596061626364656667"
	    "6869707172737475767778798081828384858687888990919293949596979899";
	char digits[8];
	char *p = digits + sizeof digits;

	while (c >= 100) {
		p -= 2;
		std::memcpy(p, pairs + 2 * (c % 100), 2);
		c /= 100;
	}
	if (c >= 10) {
		p -= 2;
		std::memcpy(p, pairs + 2 * c, 2);
	} else {
		*--p = static_cast<char>('0' + c);
	}
	auto n = static_cast<size_t>(digits + sizeof digits - p);
	out[0] = '&';
	out[1] = '#';
	std::memcpy(out + 2, p, n);
	out[2 + n] = ';';
	return out + 3 + n;
}

// "&#N;" for a code point from 10000 to 99999, most of the Chinese,
// Japanese and Korean ones: its 8 characters at once.
inline char *
append_five_digits(char *out, uint32_t c)
{
	char text[8] = {'&', '#',
	    static_cast<char>('0' + c / 10000), static_cast<char>('0' + c / 1000 % 10),
	    static_cast<char>('0' + c / 100 % 10), static_cast<char>('0' + c / 10 % 10),
	    static_cast<char>('0' + c % 10), ';'};

	std::memcpy(out, text, sizeof text);
	return out + sizeof text;
}

// Writes a code point as the output wants it.
inline char *
append_code_point(char *out, uint32_t c, int32_t &count)
{
	if (c < 0x80) {
		*out = static_cast<char>(c);
		return out + (c != 0);
	}
	count++;
	if (c >= 10000 && c <= 99999)
		return append_five_digits(out, c);
	return append_reference(out, c <= 0x9F ? 0xFFFD : c);
}

// Writes a handler's result: a code point, an error, or Big5's two.
inline char *
append_result(char *out, uint32_t r, int32_t &count)
{
	static const uint32_t pairs[4][2] = {
		{0x00CA, 0x0304}, {0x00CA, 0x030C}, {0x00EA, 0x0304},
		{0x00EA, 0x030C},
	};

	if (r < 0x110000)
		return append_code_point(out, r, count);
	if (r == ERROR)
		return append_code_point(out, 0xFFFD, count);
	out = append_code_point(out, pairs[r - PAIR][0], count);
	return append_code_point(out, pairs[r - PAIR][1], count);
}

// True when the 16 bytes at p are all ASCII and none is 0x00.
inline bool
plain_block(const unsigned char *p)
{
	constexpr uint64_t HIGH = 0x8080808080808080u;
	constexpr uint64_t LOW = 0x0101010101010101u;
	uint64_t a, b;

	std::memcpy(&a, p, 8);
	std::memcpy(&b, p + 8, 8);
	return (((a | ((a - LOW) & ~a)) | (b | ((b - LOW) & ~b))) & HIGH) == 0;
}

// Handlers without a shortcut for whole characters.
struct no_pairs {
	static uint32_t
	pair(const unsigned char *, uint32_t *)
	{
		return 0;
	}
};

// Runs Handler over the input. Handler::handle(d, byte) is the standard's
// handler (byte END at the end of the input); Handler::idle(d) is true
// where d holds nothing, so that a block of plain ASCII, which the
// handler would return byte for byte, is copied whole; and where d holds
// nothing, Handler::pair(p, &c) may take a whole two-byte character at p
// (both bytes there) that the handler would return as c: it returns 2,
// or 0 for anything else, which the handler then takes byte by byte.
template <class Handler>
char *
run(decoder &d, const unsigned char *in, uint32_t size, char *out,
    int32_t &replaced_count, bool last)
{
	int32_t count = 0;
	uint32_t i = 0;

	for (;;) {
		int b;
		if (d.pending_count != 0) {
			b = d.pending[--d.pending_count];
		} else if (i < size) {
			if (Handler::idle(d)) {
				if (in[i] < 0x80 && size - i >= 16 &&
				    plain_block(in + i)) {
					std::memcpy(out, in + i, 16);
					out += 16;
					i += 16;
					continue;
				}
				uint32_t c;
				if (in[i] >= 0x80 && size - i >= 2 &&
				    Handler::pair(in + i, &c) == 2) {
					out = append_code_point(out, c, count);
					i += 2;
					continue;
				}
			}
			b = in[i++];
		} else if (last) {
			b = END;
		} else {
			break;
		}
		uint32_t r = Handler::handle(d, b);
		if (r == CONTINUE)
			continue;
		if (r == FINISHED)
			break;
		out = append_result(out, r, count);
	}
	*out = '\0';
	replaced_count += count;
	return out;
}

} // namespace decoding

// Each family's decoders (decode-unicode.cc, decode-chinese.cc,
// decode-japanese.cc, decode-korean.cc).
char *decode_utf8(decoder &, const unsigned char *, uint32_t, char *,
    int32_t &, bool);
char *decode_utf16(decoder &, const unsigned char *, uint32_t, char *,
    int32_t &, bool);
char *decode_gb18030(decoder &, const unsigned char *, uint32_t, char *,
    int32_t &, bool);
char *decode_big5(decoder &, const unsigned char *, uint32_t, char *,
    int32_t &, bool);
char *decode_euc_jp(decoder &, const unsigned char *, uint32_t, char *,
    int32_t &, bool);
char *decode_iso_2022_jp(decoder &, const unsigned char *, uint32_t, char *,
    int32_t &, bool);
char *decode_shift_jis(decoder &, const unsigned char *, uint32_t, char *,
    int32_t &, bool);
char *decode_euc_kr(decoder &, const unsigned char *, uint32_t, char *,
    int32_t &, bool);
