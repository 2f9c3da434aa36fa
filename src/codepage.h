#pragma once

#include <cstddef>
#include <cstdint>

#include "encode.h"

// An 8-bit encoding that /C:NAME reads: the code point of each byte from
// 0x80 up, 0xFFFD where the encoding leaves the byte undefined.
struct codepage {
	const char *name;
	uint16_t code_points[128];
};

// One name of an encoding, in lower case, and its place in CODEPAGES.
struct codepage_label {
	const char *label;
	uint8_t page;
};

// A byte below 0x80 that an encoding reads as another character than
// ASCII's (IBM864's 0x25, the Arabic percent sign), with its code point.
struct codepage_low_byte {
	uint8_t page;
	unsigned char byte;
	uint16_t code_point;
};

// The tables, made by scripts/make_codepages.py (src/codepage-tables.cc).
extern const codepage CODEPAGES[];
extern const size_t CODEPAGE_COUNT;
extern const codepage_label CODEPAGE_LABELS[];
extern const size_t CODEPAGE_LABEL_COUNT;
extern const codepage_low_byte CODEPAGE_LOW_BYTES[];
extern const size_t CODEPAGE_LOW_BYTE_COUNT;

// The encoding that label names, or nullptr. As the WHATWG Encoding
// Standard reads a label: leading and trailing ASCII whitespace (tab, line
// feed, form feed, carriage return, space) is ignored, and ASCII letters
// match in either case.
const codepage *find_codepage(const char *label);

// Fills pieces with each byte's output read in page: its reference from
// 0x80 up ("&#65533;" for a byte undefined or mapped to a C1 control, as
// no reference can carry those) and for a byte below that the page reads
// as no ASCII character (CODEPAGE_LOW_BYTES), else the byte itself (none
// for 0x00). page must be one of CODEPAGES.
void make_codepage_pieces(const codepage &page, byte_pieces *pieces);
