// Fuzzes the encoder with /C against a plain reference written from the
// tables alone: the first byte of the input picks the encoding, the
// second whether UTF-8 mode is on; the rest is the text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codepage.h"
#include "encode.h"
#include "reference.h"

static void
check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "codepage_fuzz: %s\n", what);
		std::abort();
	}
}

// The code point of b, below 0x80, in page: from CODEPAGE_LOW_BYTES, or
// b itself.
static uint32_t
low_point(const codepage &page, uint8_t b)
{
	for (size_t k = 0; k < CODEPAGE_LOW_BYTE_COUNT; k++) {
		const codepage_low_byte &low = CODEPAGE_LOW_BYTES[k];
		if (&CODEPAGES[low.page] == &page && low.byte == b)
			return low.code_point;
	}
	return b;
}

// The byte b read in page, as text; in UTF-8 mode (utf8) every byte
// below 0x80 is ASCII.
static std::string
piece(const codepage &page, uint8_t b, bool utf8)
{
	if (b < 0x80 && (utf8 || low_point(page, b) == b))
		return b == 0 ? "" : std::string(1, static_cast<char>(b));
	uint32_t c = b < 0x80 ? low_point(page, b) : page.code_points[b - 0x80];
	if (c >= 0x80 && c <= 0x9F)
		c = 0xFFFD;
	return "&#" + std::to_string(c) + ";";
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size - 2 > MAX_INPUT_BYTES)
		return -1;
	const codepage &page = CODEPAGES[data[0] % CODEPAGE_COUNT];
	bool utf8 = data[1] % 2 == 1;
	std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

	std::string expected;
	int32_t references = 0;
	uint32_t c;
	for (size_t i = 0; i < text.size();) {
		auto b = static_cast<uint8_t>(text[i]);
		size_t n = utf8 && b >= 0x80 ? well_formed(text, i, &c) : 0;
		if (n > 0) {
			expected += "&#" + std::to_string(c) + ";";
		} else {
			expected += piece(page, b, utf8);
			n = 1;
		}
		references += b >= 0x80 || (!utf8 && low_point(page, b) != b)
		    ? 1 : 0;
		i += n;
	}

	byte_pieces pieces;
	make_codepage_pieces(page, &pieces);
	// Exactly the room the encoder asks for, on the heap, so that
	// AddressSanitizer sees any write past it.
	std::vector<char> out(LONGEST_REFERENCE * text.size() + 1);
	int32_t replaced = 0;
	uint32_t used;
	char *end = encode_text(data + 2, static_cast<uint32_t>(text.size()),
	    out.data(), replaced, {utf8, &pieces, 0}, true, &used);
	check(used == text.size(), "not every byte used");
	check(*end == '\0', "text not ended");
	check(expected == std::string(out.data(), end),
	    "output differs from the reference");
	check(replaced == references, "count differs from the references");
	return 0;
}
