#pragma once

#include <string>

// A relative path as a report line shows it, so that no name can forge a
// line or hide what it is: each control character is written as a C
// escape (\n, \t, ...) or as \ooo in octal, as GNU ls --quoting-style=escape
// does in the C locale, and where '\\' is not the path separator (POSIX) a
// backslash as \\. The controls beyond ASCII (U+0080 to U+009F, U+2028,
// U+2029) and each byte that is not part of well-formed UTF-8 are written
// byte by byte in octal too. Every other character is kept, so the name
// can be read back.
std::string quoted_path(const std::string &path);

// A word the user typed, as a line on standard error shows it: as
// quoted_path shows a path, its first 200 bytes at most, then "..." where
// it was longer, so that the line stays whole in its buffer.
std::string quoted_word(const char *word);
