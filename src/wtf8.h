#pragma once

#include <cstddef>
#include <cstdint>

// Windows names are 16-bit units and may hold unpaired surrogates. Between
// the platform-free parts of the program they travel as 8-bit text in
// WTF-8: UTF-8 in which an unpaired surrogate is written as any other code
// point of three bytes. Every name goes there and back unchanged, and no
// code page ever sees it. Unit is the platform's 16-bit character type.

// Writes the NUL-terminated in to out, NUL included, which holds capacity
// bytes. Returns the bytes written, or 0 where out is too small.
template <typename Unit>
size_t
to_wtf8(const Unit *in, char *out, size_t capacity)
{
	size_t used = 0;

	for (; *in != 0; in++) {
		auto c = static_cast<uint32_t>(*in);
		if (c >= 0xD800 && c <= 0xDBFF && in[1] >= 0xDC00 &&
		    in[1] <= 0xDFFF) {
			c = 0x10000 + ((c - 0xD800) << 10) +
			    (static_cast<uint32_t>(in[1]) - 0xDC00);
			in++;
		}
		size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
		if (used + length + 1 > capacity)
			return 0;
		if (length == 1) {
			out[used++] = static_cast<char>(c);
			continue;
		}
		static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
		for (size_t i = length - 1; i > 0; i--) {
			out[used + i] = static_cast<char>(0x80 | (c & 0x3F));
			c >>= 6;
		}
		out[used] = static_cast<char>(lead[length] | c);
		used += length;
	}
	if (used + 1 > capacity)
		return 0;
	out[used++] = '\0';
	return used;
}

// Reads the NUL-terminated WTF-8 text in into out, NUL included, which
// holds capacity units. False where in is no such text or out is too
// small.
template <typename Unit>
bool
from_wtf8(const char *text, Unit *out, size_t capacity)
{
	const auto *in = reinterpret_cast<const unsigned char *>(text);
	size_t used = 0;

	while (*in != 0) {
		uint32_t c = *in;
		size_t length = c < 0x80 ? 1 : c >= 0xF0 && c <= 0xF4 ? 4
		    : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
		if (length == 0)
			return false;
		if (length > 1)
			c &= 0x3F >> (length - 1);
		for (size_t i = 1; i < length; i++) {
			if ((in[i] & 0xC0) != 0x80)
				return false;
			c = c << 6 | (in[i] & 0x3Fu);
		}
		static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
		if (c < least[length] || c > 0x10FFFF)
			return false;
		in += length;
		if (used + (c >= 0x10000 ? 2 : 1) + 1 > capacity)
			return false;
		if (c >= 0x10000) {
			c -= 0x10000;
			out[used++] = static_cast<Unit>(0xD800 + (c >> 10));
			out[used++] = static_cast<Unit>(0xDC00 + (c & 0x3FF));
		} else {
			out[used++] = static_cast<Unit>(c);
		}
	}
	if (used + 1 > capacity)
		return false;
	out[used] = 0;
	return true;
}
