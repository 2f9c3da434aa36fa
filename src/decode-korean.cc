// The decoder of Korean text: EUC-KR, step for step as the standard gives
// it.

#include "decode-loop.h"
#include "decode-tables.h"

using namespace decoding;

namespace {

// lead holds a lead byte, 0x81-0xFE, while its trail is awaited.
struct euc_kr_handler {
	static bool
	idle(const decoder &d)
	{
		return d.lead == 0;
	}

	static uint32_t
	pair(const unsigned char *p, uint32_t *c)
	{
		// There are 190 trails, 0x41-0xFE, for each lead, so 0xB0 0xA1 is 47*190 + 96 = 9026. A
		// pointer past INDEX_EUC_KR_LAST, or a null entry, returns 0, as the same lookup does in
		// handle.
		if (p[0] < 0x81 || p[0] == 0xFF || p[1] < 0x41 || p[1] == 0xFF)
			return 0;
		uint32_t pointer = (p[0] - 0x81u) * 190 + (p[1] - 0x41u);
		*c = pointer <= INDEX_EUC_KR_LAST ? INDEX_EUC_KR[pointer] : 0;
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
			if (byte >= 0x41 && byte <= 0xFE) {
				uint32_t pointer = (leading - 0x81) * 190 +
				    (byte - 0x41u);
				uint32_t c = pointer <= INDEX_EUC_KR_LAST ?
				    INDEX_EUC_KR[pointer] : 0;
				if (c != 0)
					return c;
			}
			// A bad trail costs the lead as one error, and an ASCII trail is restored so that it
			// is read again on its own.
			if (byte < 0x80)
				restore(d, byte);
			return ERROR;
		}
		if (byte < 0x80)
			return byte;
		if (byte >= 0x81 && byte <= 0xFE) {
			d.lead = byte;
			return CONTINUE;
		}
		return ERROR;
	}
};

} // namespace

char *
decode_euc_kr(decoder &d, const unsigned char *in, uint32_t size, char *out,
    int32_t &count, bool last)
{
	return run<euc_kr_handler>(d, in, size, out, count, last);
}
