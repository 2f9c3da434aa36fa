// The decoders of Japanese text: EUC-JP, ISO-2022-JP and Shift_JIS, step
// for step as the standard gives them.

#include "decode-loop.h"
#include "decode-tables.h"

using namespace decoding;

namespace {

bool
in_range(int b, int low, int high)
{
	return b >= low && b <= high;
}

// The code point of a pointer in index jis0208 or jis0212, or 0.
uint32_t
jis0208(uint32_t pointer)
{
	// A pointer past the table's last entry has no code point.
	return pointer <= INDEX_JIS0208_LAST ? INDEX_JIS0208[pointer] : 0;
}

uint32_t
jis0212(uint32_t pointer)
{
	return pointer <= INDEX_JIS0212_LAST ? INDEX_JIS0212[pointer] : 0;
}

// lead holds 0x8E, 0x8F or a lead byte. After 0x8F, flag 1 marks that the byte then held in lead
// starts a jis0212 pointer.
struct euc_jp_handler {
	static bool
	idle(const decoder &d)
	{
		return d.lead == 0;
	}

	static uint32_t
	pair(const unsigned char *p, uint32_t *c)
	{
		// 0x8E with 0xA1-0xDF is halfwidth katakana: 0xA1 gives U+FF61 and 0xDF gives U+FF9F.
		// Other pairs in 0xA1-0xFE index jis0208 with 94 trails for each lead, so 0xB0 0xA1 is
		// 15*94 = 1410. 0x8F sequences return 0 here.
		if (p[0] == 0x8E && in_range(p[1], 0xA1, 0xDF)) {
			*c = 0xFF61 - 0xA1 + p[1];
			return 2;
		}
		if (!in_range(p[0], 0xA1, 0xFE) || !in_range(p[1], 0xA1, 0xFE))
			return 0;
		*c = jis0208((p[0] - 0xA1u) * 94 + p[1] - 0xA1u);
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
		if (d.lead == 0x8E && in_range(b, 0xA1, 0xDF)) {
			d.lead = 0;
			return 0xFF61 - 0xA1 + byte;
		}
		// The second byte takes the place of 0x8F in lead, and the byte after it completes the
		// pointer.
		if (d.lead == 0x8F && in_range(b, 0xA1, 0xFE)) {
			d.flag = 1;
			d.lead = byte;
			return CONTINUE;
		}
		// A lead of 0x8E or 0x8F followed by a byte out of range also reaches this point, and it
		// fails the range test on leading, so it is an error. flag is cleared either way.
		if (d.lead != 0) {
			unsigned leading = d.lead;
			d.lead = 0;
			uint32_t c = 0;
			if (in_range(static_cast<int>(leading), 0xA1, 0xFE) &&
			    in_range(b, 0xA1, 0xFE)) {
				uint32_t pointer = (leading - 0xA1) * 94 + byte - 0xA1;
				c = d.flag == 0 ? jis0208(pointer) : jis0212(pointer);
			}
			d.flag = 0;
			if (c != 0)
				return c;
			if (byte < 0x80)
				restore(d, byte);
			return ERROR;
		}
		if (byte < 0x80)
			return byte;
		if (byte == 0x8E || byte == 0x8F || in_range(b, 0xA1, 0xFE)) {
			d.lead = byte;
			return CONTINUE;
		}
		return ERROR;
	}
};

// The states of the ISO-2022-JP decoder.
enum : uint8_t {
	ISO_ASCII, ISO_ROMAN, ISO_KATAKANA, ISO_LEADING, ISO_TRAILING,
	ISO_ESCAPE_START, ISO_ESCAPE,
};

// flag is set by an escape sequence and cleared by any character decoded. lead holds a jis0208
// lead byte, or the byte after ESC.
struct iso_2022_jp_handler : no_pairs {
	// Even ASCII text clears the output flag: byte by byte only.
	static bool
	idle(const decoder &)
	{
		return false;
	}

	// A byte that the state returns as an error.
	static uint32_t
	other(decoder &d)
	{
		d.flag = 0;
		return ERROR;
	}

	static uint32_t
	handle(decoder &d, int b)
	{
		if (b == 0x1B && d.state <= ISO_LEADING) {
			d.state = ISO_ESCAPE_START;
			return CONTINUE;
		}
		switch (d.state) {
		case ISO_ASCII:
			if (b == END)
				return FINISHED;
			if (in_range(b, 0x00, 0x7F) && b != 0x0E && b != 0x0F) {
				d.flag = 0;
				return static_cast<uint32_t>(b);
			}
			return other(d);
		// Roman reads two ASCII bytes differently: 0x5C as U+00A5 and 0x7E as U+203E. SO and SI
		// are errors here, as in ASCII.
		case ISO_ROMAN:
			if (b == END)
				return FINISHED;
			d.flag = 0;
			if (b == 0x5C)
				return 0xA5;
			if (b == 0x7E)
				return 0x203E;
			if (in_range(b, 0x00, 0x7F) && b != 0x0E && b != 0x0F)
				return static_cast<uint32_t>(b);
			return other(d);
		// 0x21 to 0x5F give U+FF61 to U+FF9F.
		case ISO_KATAKANA:
			if (b == END)
				return FINISHED;
			if (in_range(b, 0x21, 0x5F)) {
				d.flag = 0;
				return 0xFF61 - 0x21 + static_cast<uint32_t>(b);
			}
			return other(d);
		case ISO_LEADING:
			if (b == END)
				return FINISHED;
			if (in_range(b, 0x21, 0x7E)) {
				d.flag = 0;
				d.lead = static_cast<uint8_t>(b);
				d.state = ISO_TRAILING;
				return CONTINUE;
			}
			return other(d);
		// An ESC after a lead costs the lead as an error and starts the escape. Any other byte
		// returns the state to ISO_LEADING first, so a bad trail is a single error and is not
		// restored.
		case ISO_TRAILING:
			if (b == 0x1B) {
				d.state = ISO_ESCAPE_START;
				return ERROR;
			}
			d.state = ISO_LEADING;
			if (in_range(b, 0x21, 0x7E)) {
				uint32_t c = jis0208((d.lead - 0x21u) * 94 +
				    static_cast<uint32_t>(b) - 0x21);
				return c == 0 ? ERROR : c;
			}
			return ERROR;
		// Only $ or ( may follow ESC. Otherwise the byte is restored, the ESC alone is the error,
		// and the state goes back to the one the last escape chose.
		case ISO_ESCAPE_START:
			if (b == 0x24 || b == 0x28) {
				d.lead = static_cast<uint8_t>(b);
				d.state = ISO_ESCAPE;
				return CONTINUE;
			}
			if (b != END)
				restore(d, static_cast<unsigned char>(b));
			d.flag = 0;
			d.state = d.output_state;
			return ERROR;
		default:
			return escape(d, b);
		}
	}

	static uint32_t
	escape(decoder &d, int b)
	{
		unsigned char leading = d.lead;
		int state = -1;

		d.lead = 0;
		if (leading == 0x28 && b == 0x42)
			state = ISO_ASCII;
		if (leading == 0x28 && b == 0x4A)
			state = ISO_ROMAN;
		if (leading == 0x28 && b == 0x49)
			state = ISO_KATAKANA;
		if (leading == 0x24 && (b == 0x40 || b == 0x42))
			state = ISO_LEADING;
		if (state >= 0) {
			d.state = d.output_state = static_cast<uint8_t>(state);
			bool output = d.flag != 0;
			d.flag = 1;
			return output ? ERROR : CONTINUE;
		}
		// An unknown sequence restores its last byte and then the $ or ( before it, so that both
		// are read again in order and only the ESC is lost.
		if (b != END)
			restore(d, static_cast<unsigned char>(b));
		restore(d, leading);
		d.flag = 0;
		d.state = d.output_state;
		return ERROR;
	}
};

struct shift_jis_handler {
	static bool
	idle(const decoder &d)
	{
		return d.lead == 0;
	}

	static uint32_t
	pair(const unsigned char *p, uint32_t *c)
	{
		unsigned leading = p[0];
		unsigned byte = p[1];
		// Leads 0x81-0x9F and 0xE0-0xFC, less 0x81 or 0xC1, give 0 to 30 and 31 to 59. Each lead
		// has 188 trails: 63 in 0x40-0x7E and 125 in 0x80-0xFC.
		if (!(in_range(p[0], 0x81, 0x9F) || in_range(p[0], 0xE0, 0xFC)) ||
		    !(in_range(p[1], 0x40, 0x7E) || in_range(p[1], 0x80, 0xFC)))
			return 0;
		uint32_t pointer = (leading - (leading < 0xA0 ? 0x81 : 0xC1)) *
		    188 + byte - (byte < 0x7F ? 0x40 : 0x41);
		// Pointers 8836 to 10715 map straight to private-use U+E000 to U+E757. For example, lead
		// 0xF0 with 0x40 is 47*188 = 8836, which gives U+E000.
		if (pointer >= 8836 && pointer <= 10715)
			*c = 0xE000 - 8836 + pointer;
		else
			*c = jis0208(pointer);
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
			unsigned offset = byte < 0x7F ? 0x40 : 0x41;
			unsigned leading_offset = leading < 0xA0 ? 0x81 : 0xC1;
			if (in_range(b, 0x40, 0x7E) || in_range(b, 0x80, 0xFC)) {
				uint32_t pointer = (leading - leading_offset) * 188 +
				    byte - offset;
				if (pointer >= 8836 && pointer <= 10715)
					return 0xE000 - 8836 + pointer;
				uint32_t c = jis0208(pointer);
				if (c != 0)
					return c;
			}
			if (byte < 0x80)
				restore(d, byte);
			return ERROR;
		}
		// Every byte up to and including 0x80 passes through as its own code point.
		if (byte <= 0x80)
			return byte;
		// 0xA1 to 0xDF are single-byte halfwidth katakana, U+FF61 to U+FF9F.
		if (in_range(b, 0xA1, 0xDF))
			return 0xFF61 - 0xA1 + byte;
		if (in_range(b, 0x81, 0x9F) || in_range(b, 0xE0, 0xFC)) {
			d.lead = byte;
			return CONTINUE;
		}
		return ERROR;
	}
};

} // namespace

char *
decode_euc_jp(decoder &d, const unsigned char *in, uint32_t size, char *out,
    int32_t &count, bool last)
{
	return run<euc_jp_handler>(d, in, size, out, count, last);
}

char *
decode_iso_2022_jp(decoder &d, const unsigned char *in, uint32_t size,
    char *out, int32_t &count, bool last)
{
	return run<iso_2022_jp_handler>(d, in, size, out, count, last);
}

char *
decode_shift_jis(decoder &d, const unsigned char *in, uint32_t size,
    char *out, int32_t &count, bool last)
{
	return run<shift_jis_handler>(d, in, size, out, count, last);
}
