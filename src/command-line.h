#pragma once

#include <cstddef>

// Windows hands a program its arguments as one line. This splits it as
// CommandLineToArgvW does, without loading the shell's library for it:
// under Wine that library brings the window and font machinery into
// every run. Unit is the platform's 16-bit character type.
//
// The first word is the program's name: up to the next quote where it
// starts with one, else up to the first blank. In the other words:
//  - a blank outside quotes ends a word;
//  - 2n backslashes before a quote are n backslashes, and the quote opens
//    or closes a quoted part; 2n+1 are n backslashes and a quote;
//  - backslashes before anything else are themselves;
//  - of quotes in a row, every third is a quote of the word's own.

// Whether c separates words.
template <typename Unit>
bool
is_blank(Unit c)
{
	return c == ' ' || c == '\t';
}

// Splits line into at most most words, each NUL-terminated in room (of
// capacity units) and pointed to from words. Returns their number, or -1
// where they do not fit.
template <typename Unit>
int
split_command_line(const Unit *line, Unit *room, size_t capacity,
    Unit **words, int most)
{
	const Unit *s = line;
	Unit *d = room;
	size_t backslashes = 0;
	size_t length = 0;
	int quotes = 0;
	int count = 0;

	while (line[length] != 0)
		length++;
	// Every unit is copied at most once, and each word adds its NUL.
	if (most < 1 || capacity < 2 * length + 2)
		return -1;
	words[count++] = d;
	if (*s == '"') {
		for (s++; *s != 0 && *s != '"'; s++)
			*d++ = *s;
		if (*s == '"')
			s++;
	} else {
		for (; *s != 0 && !is_blank(*s); s++)
			*d++ = *s;
	}
	*d++ = 0;
	while (is_blank(*s))
		s++;
	if (*s == 0)
		return count;
	if (count == most)
		return -1;
	words[count++] = d;
	while (*s != 0) {
		if (is_blank(*s) && quotes == 0) {
			*d++ = 0;
			while (is_blank(*s))
				s++;
			if (*s != 0) {
				if (count == most)
					return -1;
				words[count++] = d;
			}
			backslashes = 0;
		} else if (*s == '\\') {
			*d++ = *s++;
			backslashes++;
		} else if (*s == '"') {
			// The backslashes are already copied: keep half of them.
			d -= backslashes / 2;
			if (backslashes % 2 == 0) {
				quotes++;
			} else {
				d--;
				*d++ = '"';
			}
			backslashes = 0;
			for (s++; *s == '"'; s++) {
				if (++quotes == 3) {
					*d++ = '"';
					quotes = 0;
				}
			}
			if (quotes == 2)
				quotes = 0;
		} else {
			*d++ = *s++;
			backslashes = 0;
		}
	}
	*d = 0;
	return count;
}
