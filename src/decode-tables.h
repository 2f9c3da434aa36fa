#pragma once

// The data of the multi-byte decoders, made by scripts/make_decode_tables.py
// from the WHATWG Encoding Standard's index files (src/decode-tables.cc).

#include <cstddef>
#include <cstdint>

#include "codepage.h"

// Each index holds, for each pointer from its FIRST to its LAST, the
// code point, or 0 where the index has none.
extern const uint16_t INDEX_JIS0208[];
extern const uint16_t INDEX_JIS0212[];
extern const uint16_t INDEX_EUC_KR[];
extern const uint16_t INDEX_GB18030[];
extern const uint16_t INDEX_BIG5[];
// Bit k (of byte k / 8, from its lowest bit) set: INDEX_BIG5[k] is a
// code point of plane 2, less 0x20000.
extern const uint8_t INDEX_BIG5_PLANE2[];
extern const uint32_t INDEX_JIS0208_FIRST, INDEX_JIS0208_LAST;
extern const uint32_t INDEX_JIS0212_FIRST, INDEX_JIS0212_LAST;
extern const uint32_t INDEX_EUC_KR_FIRST, INDEX_EUC_KR_LAST;
extern const uint32_t INDEX_GB18030_FIRST, INDEX_GB18030_LAST;
extern const uint32_t INDEX_BIG5_FIRST, INDEX_BIG5_LAST;

// index gb18030 ranges: each range's first pointer and its code point,
// in the order of the pointers.
extern const uint32_t INDEX_GB18030_RANGES[][2];
extern const size_t INDEX_GB18030_RANGE_COUNT;

// x-user-defined, an 8-bit table as the others, and its labels.
extern const codepage X_USER_DEFINED;
extern const char *const X_USER_DEFINED_LABELS[];
extern const size_t X_USER_DEFINED_LABEL_COUNT;

// A label of an encoding with a decoder of its own, in lower case, the
// decoder (a decoder_kind of decode.h) and the encoding's name.
struct decoder_label {
	const char *label;
	uint8_t decoder;
	const char *name;
};
extern const decoder_label DECODER_LABELS[];
extern const size_t DECODER_LABEL_COUNT;
