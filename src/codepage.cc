#include "codepage.h"

#include <bit>
#include <cstdio>
#include <cstring>

static bool
is_ascii_whitespace(char c)
{
	return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

static char
ascii_lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the length characters at name are label, whose letters are
// all lower case, ignoring the case of name's ASCII letters.
static bool
same_label(const char *name, size_t length, const char *label)
{
	for (size_t i = 0; i < length; i++) {
		if (label[i] == '\0' || ascii_lower(name[i]) != label[i])
			return false;
	}
	return label[length] == '\0';
}

const codepage *
find_codepage(const char *label)
{
	size_t length = std::strlen(label);

	while (length > 0 && is_ascii_whitespace(*label)) {
		label++;
		length--;
	}
	while (length > 0 && is_ascii_whitespace(label[length - 1]))
		length--;
	for (size_t i = 0; i < CODEPAGE_LABEL_COUNT; i++) {
		if (same_label(label, length, CODEPAGE_LABELS[i].label))
			return &CODEPAGES[CODEPAGE_LABELS[i].page];
	}
	return nullptr;
}

// The 8 bytes of text as one word, the first byte stored first.
static uint64_t
word_of(const char *text, size_t length)
{
	uint64_t word = 0;

	for (size_t k = 0; k < length; k++) {
		auto c = static_cast<unsigned char>(text[k]);
		word |= uint64_t{c} << (std::endian::native == std::endian::little
		    ? 8 * k : 8 * (7 - k));
	}
	return word;
}

// The code point of byte b, below 0x80, in page: its own value unless
// CODEPAGE_LOW_BYTES says otherwise.
static uint32_t
low_code_point(const codepage &page, unsigned b)
{
	for (size_t k = 0; k < CODEPAGE_LOW_BYTE_COUNT; k++) {
		const codepage_low_byte &low = CODEPAGE_LOW_BYTES[k];
		if (&CODEPAGES[low.page] == &page && low.byte == b)
			return low.code_point;
	}
	return b;
}

void
make_codepage_pieces(const codepage &page, byte_pieces *pieces)
{
	char text[LONGEST_REFERENCE + 1];

	pieces->low_bytes = false;
	for (unsigned b = 0; b < 256; b++) {
		uint32_t c = b < 0x80 ? low_code_point(page, b)
		    : page.code_points[b - 0x80];
		size_t length = b == 0 ? 0 : 1;
		if (c != b && b < 0x80) {
			pieces->low_bytes = true;
			length = static_cast<size_t>(std::snprintf(text,
			    sizeof text, "&#%u;", static_cast<unsigned>(c)));
		} else if (b >= 0x80) {
			if (c >= 0x80 && c <= 0x9F)
				c = 0xFFFD;
			length = static_cast<size_t>(std::snprintf(text,
			    sizeof text, "&#%u;", static_cast<unsigned>(c)));
		} else {
			text[0] = static_cast<char>(b);
		}
		pieces->words[b] = word_of(text, length);
		pieces->lengths[b] = static_cast<unsigned char>(length);
	}
}
