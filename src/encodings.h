#pragma once

#include <cstddef>

// Every encoding that /C:NAME reads, as people look for them: its name, a
// line on what text it holds, and each label it takes.

// Writes the list that /C:? prints to out, of capacity bytes: each
// encoding's name and description on a line, its labels on the next.
// Returns the bytes written; the list is cut where out is too small.
size_t list_encodings(char *out, size_t capacity);

// Writes to out, of capacity bytes, the line that says name is no
// encoding, with the nearest label where one is near: the same letters
// and digits (Python's iso8859_2, iconv's ISO_8859-2), a spelling of
// Python's or iconv's that no label has (cp932), or a label one or two
// edits away. Returns the bytes written.
size_t unknown_encoding_line(const char *name, char *out, size_t capacity);
