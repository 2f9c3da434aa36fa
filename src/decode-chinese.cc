// The decoders of Chinese text: gb18030 (which GBK shares) and Big5, step
// for step as the standard gives them.

#include "decode-loop.h"
#include "decode-tables.h"

using namespace decoding;

namespace {

// Used only on numbers from an int that holds a byte, so both bounds are inclusive byte values.
bool
in_range(int b, int low, int high)
{
	return b >= low && b <= high;
}

// The standard's index gb18030 ranges code point, or 0 for null.
uint32_t
ranges_code_point(uint32_t pointer)
{
	// Four-byte pointers from 39420 to 188999, and those past 1237575, have no code point and
	// decode as an error. Pointer 7457 is mapped directly, without the range table.
	if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
		return 0;
	if (pointer == 7457)
		return 0xE7C7;
	// The last range whose first pointer is at most pointer; the first
	// range starts at 0.
	size_t low = 0;
	size_t high = INDEX_GB18030_RANGE_COUNT;
	// Binary search that keeps INDEX_GB18030_RANGES[low][0] at most pointer, with high one past
	// the last candidate. The result is the found range's first code point plus the pointer's
	// distance from that range's first pointer.
	while (high - low > 1) {
		size_t middle = (low + high) / 2;
		if (INDEX_GB18030_RANGES[middle][0] <= pointer)
			low = middle;
		else
			high = middle;
	}
	return INDEX_GB18030_RANGES[low][1] + pointer -
	    INDEX_GB18030_RANGES[low][0];
}

// lead, second and third hold the first three bytes of a sequence in progress. handle sets second
// only with a lead held, and third only with a second held, and it clears them together, so lead
// alone tells whether the decoder is idle.
struct gb18030_handler {
	static bool
	idle(const decoder &d)
	{
		return d.lead == 0;
	}

	static uint32_t
	pair(const unsigned char *p, uint32_t *c)
	{
		// The trail runs over 63 values in 0x40-0x7E and 127 in 0x80-0xFE, 190 for each lead, so
		// 0x81 0x80 is index 63. A four-byte sequence, a bad byte or a null entry returns 0 here.
		unsigned byte = p[1];
		if (!in_range(p[0], 0x81, 0xFE) ||
		    !(in_range(p[1], 0x40, 0x7E) || in_range(p[1], 0x80, 0xFE)))
			return 0;
		*c = INDEX_GB18030[(p[0] - 0x81u) * 190 +
		    (byte - (byte < 0x7F ? 0x40 : 0x41))];
		return *c != 0 ? 2 : 0;
	}

	static uint32_t
	handle(decoder &d, int b)
	{
		// At the end, any held bytes make a single error.
		if (b == END && d.lead == 0 && d.second == 0 && d.third == 0)
			return FINISHED;
		if (b == END) {
			d.lead = d.second = d.third = 0;
			return ERROR;
		}
		auto byte = static_cast<unsigned char>(b);
		// The fourth byte must be a digit. If it is not, the fourth, third and second bytes are
		// restored in reverse order, so that they are read again as second, third, fourth, and
		// only the lead is lost to the error.
		if (d.third != 0) {
			if (!in_range(b, 0x30, 0x39)) {
				restore(d, byte);
				restore(d, d.third);
				restore(d, d.second);
				d.lead = d.second = d.third = 0;
				return ERROR;
			}
			// For example, 0x84 0x31 0xA4 0x39 gives 3*12600 + 1*1260 + 35*10 + 9 = 39419, the
			// last pointer before the null range.
			uint32_t pointer = (d.lead - 0x81u) * (10 * 126 * 10) +
			    (d.second - 0x30u) * (10 * 126) +
			    (d.third - 0x81u) * 10 + byte - 0x30u;
			d.lead = d.second = d.third = 0;
			uint32_t c = ranges_code_point(pointer);
			return c == 0 ? ERROR : c;
		}
		if (d.second != 0) {
			if (in_range(b, 0x81, 0xFE)) {
				d.third = byte;
				return CONTINUE;
			}
			restore(d, byte);
			restore(d, d.second);
			d.lead = d.second = 0;
			return ERROR;
		}
		if (d.lead != 0) {
			if (in_range(b, 0x30, 0x39)) {
				d.second = byte;
				return CONTINUE;
			}
			// A two-byte sequence. A trail outside both ranges, or a null entry, is one error, and
			// an ASCII trail is restored so that it is read again on its own.
			unsigned leading = d.lead;
			d.lead = 0;
			unsigned offset = byte < 0x7F ? 0x40 : 0x41;
			if (in_range(b, 0x40, 0x7E) || in_range(b, 0x80, 0xFE)) {
				uint32_t c = INDEX_GB18030[(leading - 0x81) * 190 +
				    (byte - offset)];
				if (c != 0)
					return c;
			}
			if (byte < 0x80)
				restore(d, byte);
			return ERROR;
		}
		if (byte < 0x80)
			return byte;
		// 0x80 alone is the euro sign.
		if (byte == 0x80)
			return 0x20AC;
		if (in_range(b, 0x81, 0xFE)) {
			d.lead = byte;
			return CONTINUE;
		}
		return ERROR;
	}
};

// The code point of a Big5 pointer, or 0 for null.
uint32_t
big5_code_point(uint32_t pointer)
{
	// A set bit k%8 of INDEX_BIG5_PLANE2[k/8] lifts the entry by 0x20000 into plane 2. For
	// example, k = 10 reads bit 2 of byte 1.
	if (pointer < INDEX_BIG5_FIRST || pointer > INDEX_BIG5_LAST)
		return 0;
	uint32_t k = pointer - INDEX_BIG5_FIRST;
	uint32_t c = INDEX_BIG5[k];
	if ((INDEX_BIG5_PLANE2[k / 8] >> (k % 8) & 1) != 0)
		c += 0x20000;
	return c;
}

struct big5_handler {
	static bool
	idle(const decoder &d)
	{
		return d.lead == 0;
	}

	// The four pointers with two code points go byte by byte.
	static uint32_t
	pair(const unsigned char *p, uint32_t *c)
	{
		unsigned byte = p[1];
		// There are 157 trails for each lead: 63 in 0x40-0x7E and 94 in 0xA1-0xFE, so 0xA1 - 0x62
		// is 63. Lead 0x88 is refused whole, because pointers 1133, 1135, 1164 and 1166 are 0x88
		// followed by 0x62, 0x64, 0xA3 and 0xA5.
		if (!in_range(p[0], 0x81, 0xFE) || p[0] == 0x88 ||
		    !(in_range(p[1], 0x40, 0x7E) || in_range(p[1], 0xA1, 0xFE)))
			return 0;
		*c = big5_code_point((p[0] - 0x81u) * 157 +
		    (byte - (byte < 0x7F ? 0x40 : 0x62)));
		return *c != 0 ? 2 : 0;
	}

	static uint32_t
	handle(decoder &d, int b)
	{
		if (b == END && d.lead != 0) {
			d.lead = 0;
			return ERROR;
		}
		if (b == END)
			return FINISHED;
		auto byte = static_cast<unsigned char>(b);
		if (d.lead != 0) {
			unsigned leading = d.lead;
			d.lead = 0;
			unsigned offset = byte < 0x7F ? 0x40 : 0x62;
			if (in_range(b, 0x40, 0x7E) || in_range(b, 0xA1, 0xFE)) {
				uint32_t pointer = (leading - 0x81) * 157 +
				    (byte - offset);
				// Each of these pointers stands for two code points, and PAIR plus 0 to 3 says
				// which pair.
				switch (pointer) {
				case 1133: return PAIR + 0;
				case 1135: return PAIR + 1;
				case 1164: return PAIR + 2;
				case 1166: return PAIR + 3;
				default: break;
				}
				uint32_t c = big5_code_point(pointer);
				if (c != 0)
					return c;
			}
			if (byte < 0x80)
				restore(d, byte);
			return ERROR;
		}
		if (byte < 0x80)
			return byte;
		if (in_range(b, 0x81, 0xFE)) {
			d.lead = byte;
			return CONTINUE;
		}
		return ERROR;
	}
};

} // namespace

char *
decode_gb18030(decoder &d, const unsigned char *in, uint32_t size, char *out,
    int32_t &count, bool last)
{
	return run<gb18030_handler>(d, in, size, out, count, last);
}

char *
decode_big5(decoder &d, const unsigned char *in, uint32_t size, char *out,
    int32_t &count, bool last)
{
	return run<big5_handler>(d, in, size, out, count, last);
}
