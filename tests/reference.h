#pragma once

// The conversion written the plainest way, byte by byte, to judge the
// program's output by.

#include <cstdint>
#include <functional>
#include <string>

struct Encoded {
	std::string text;
	int64_t replaced;
};

// Each byte 0x80 to 0xFF as "&#N;", NUL dropped, the rest kept.
inline Encoded
reference(const std::string &input)
{
	Encoded r = {"", 0};

	for (char c : input) {
		auto b = static_cast<unsigned char>(c);
		if (b >= 0x80) {
			r.text += "&#" + std::to_string(b) + ";";
			r.replaced++;
		} else if (b != 0) {
			r.text += c;
		}
	}
	return r;
}

// The length of the well-formed UTF-8 sequence at text[i], from Unicode's
// table of them, with its code point in *c; 0 where none starts there.
inline size_t
well_formed(const std::string &text, size_t i, uint32_t *c)
{
	static const struct {
		uint8_t lead_low, lead_high, second_low, second_high;
		size_t length;
	} table[] = {
		{0xC2, 0xDF, 0x80, 0xBF, 2},
		{0xE0, 0xE0, 0xA0, 0xBF, 3},
		{0xE1, 0xEC, 0x80, 0xBF, 3},
		{0xED, 0xED, 0x80, 0x9F, 3},
		{0xEE, 0xEF, 0x80, 0xBF, 3},
		{0xF0, 0xF0, 0x90, 0xBF, 4},
		{0xF1, 0xF3, 0x80, 0xBF, 4},
		{0xF4, 0xF4, 0x80, 0x8F, 4},
	};
	auto at = [&text](size_t k) { return static_cast<uint8_t>(text[k]); };

	for (const auto &row : table) {
		if (at(i) < row.lead_low || at(i) > row.lead_high)
			continue;
		if (i + row.length > text.size() || at(i + 1) < row.second_low ||
		    at(i + 1) > row.second_high)
			return 0;
		for (size_t k = 2; k < row.length; k++) {
			if (at(i + k) < 0x80 || at(i + k) > 0xBF)
				return 0;
		}
		uint32_t v = at(i) & (row.length == 2 ? 0x1Fu
		    : row.length == 3 ? 0x0Fu : 0x07u);
		for (size_t k = 1; k < row.length; k++)
			v = v << 6 | (at(i + k) & 0x3Fu);
		*c = v;
		return row.length;
	}
	return 0;
}

// UTF-8 mode: each well-formed sequence from U+0080 up as "&#N;" of its
// code point, any other byte as stray reads it (by default as above). A
// byte-order mark is a character here; the program drops one at the very
// start of its input.
inline Encoded
reference_utf8(const std::string &input,
    const std::function<Encoded(const std::string &)> &stray = reference)
{
	Encoded r = {"", 0};
	size_t i = 0;
	uint32_t c;

	while (i < input.size()) {
		auto b = static_cast<uint8_t>(input[i]);
		size_t n = b >= 0x80 ? well_formed(input, i, &c) : 0;
		if (n == 0) {
			Encoded one = stray(input.substr(i, 1));
			r.text += one.text;
			r.replaced += one.replaced;
			i++;
			continue;
		}
		r.text += "&#" + std::to_string(c) + ";";
		r.replaced++;
		i += n;
	}
	return r;
}
