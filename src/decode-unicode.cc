// The standard's UTF-8 decoder (for a file that starts with its mark) and
// the shared UTF-16 decoder, step for step.

#include "decode-loop.h"

using namespace decoding;

namespace {

// Sequence state lives in code_point, needed, seen, lower and upper. idle is true only between
// sequences, so run copies ASCII blocks only there.
struct utf8_handler : no_pairs {
	static bool
	idle(const decoder &d)
	{
		return d.needed == 0;
	}

	static void
	reset(decoder &d)
	{
		d.code_point = 0;
		d.needed = 0;
		d.seen = 0;
		d.lower = 0x80;
		d.upper = 0xBF;
	}

	static uint32_t
	handle(decoder &d, int b)
	{
		// At the end, a begun sequence gives one error and a reset. run then calls again with END,
		// which gives FINISHED.
		if (b == END && d.needed != 0) {
			reset(d);
			return ERROR;
		}
		if (b == END)
			return FINISHED;
		auto byte = static_cast<unsigned char>(b);
		if (d.needed == 0) {
			if (byte <= 0x7F)
				return byte;
			if (byte >= 0xC2 && byte <= 0xDF) {
				d.needed = 1;
				d.code_point = byte & 0x1Fu;
			} else if (byte >= 0xE0 && byte <= 0xEF) {
				// Only the second byte is narrowed: E0 needs A0 or more, and ED at most 9F.
				if (byte == 0xE0)
					d.lower = 0xA0;
				if (byte == 0xED)
					d.upper = 0x9F;
				d.needed = 2;
				d.code_point = byte & 0xFu;
			} else if (byte >= 0xF0 && byte <= 0xF4) {
				if (byte == 0xF0)
					d.lower = 0x90;
				if (byte == 0xF4)
					d.upper = 0x8F;
				d.needed = 3;
				d.code_point = byte & 0x7u;
			} else {
				return ERROR;
			}
			return CONTINUE;
		}
		// The out-of-range byte is given back to start anew, so E2 41 gives an error, then "A".
		if (byte < d.lower || byte > d.upper) {
			reset(d);
			restore(d, byte);
			return ERROR;
		}
		d.lower = 0x80;
		d.upper = 0xBF;
		// For E2 82 AC: 2, then 2<<6|2 = 0x82, then 0x82<<6|0x2C = 0x20AC.
		d.code_point = d.code_point << 6 | (byte & 0x3Fu);
		if (++d.seen != d.needed)
			return CONTINUE;
		uint32_t c = d.code_point;
		reset(d);
		return c;
	}
};

template <bool BIG_ENDIAN>
struct utf16_handler : no_pairs {
	// A code unit is two bytes: never a block of ASCII.
	static bool
	idle(const decoder &)
	{
		return false;
	}

	static uint32_t
	handle(decoder &d, int b)
	{
		// An odd last byte or a leading surrogate with no trail becomes a single error.
		if (b == END && (d.flag != 0 || d.surrogate != 0)) {
			d.flag = 0;
			d.surrogate = 0;
			return ERROR;
		}
		if (b == END)
			return FINISHED;
		auto byte = static_cast<unsigned char>(b);
		if (d.flag == 0) {
			d.lead = byte;
			d.flag = 1;
			return CONTINUE;
		}
		uint32_t unit = BIG_ENDIAN ? uint32_t{d.lead} << 8 | byte :
		    uint32_t{byte} << 8 | d.lead;
		d.flag = 0;
		if (d.surrogate != 0) {
			uint32_t leading = d.surrogate;
			d.surrogate = 0;
			// D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
			if (unit >= 0xDC00 && unit <= 0xDFFF)
				return 0x10000 + ((leading - 0xD800) << 10) +
				    (unit - 0xDC00);
			// The unit that broke the pair is given back whole and read again as a new unit after
			// the error.
			auto high = static_cast<unsigned char>(unit >> 8);
			auto low = static_cast<unsigned char>(unit & 0xFF);
			// Given back from the end: the first byte is read first.
			restore(d, BIG_ENDIAN ? low : high);
			restore(d, BIG_ENDIAN ? high : low);
			return ERROR;
		}
		if (unit >= 0xD800 && unit <= 0xDBFF) {
			d.surrogate = static_cast<uint16_t>(unit);
			return CONTINUE;
		}
		if (unit >= 0xDC00 && unit <= 0xDFFF)
			return ERROR;
		return unit;
	}
};

} // namespace

char *
decode_utf8(decoder &d, const unsigned char *in, uint32_t size, char *out,
    int32_t &count, bool last)
{
	return run<utf8_handler>(d, in, size, out, count, last);
}

char *
decode_utf16(decoder &d, const unsigned char *in, uint32_t size, char *out,
    int32_t &count, bool last)
{
	// Any kind other than DECODE_UTF16BE is read as little-endian.
	if (d.kind == DECODE_UTF16BE)
		return run<utf16_handler<true>>(d, in, size, out, count, last);
	return run<utf16_handler<false>>(d, in, size, out, count, last);
}
