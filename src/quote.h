#pragma once

#include <string>

// A relative path as a report line shows it, so that no name can forge a
// line or hide what it is: each control character is written as a C
// escape (\n, \t, ...) or as \ooo in octal, as GNU ls --quoting-style=escape
// does, and where '\\' is not the path separator (POSIX) a backslash as
// \\. Every other byte is kept, so the name can be read back.
std::string quoted_path(const std::string &path);
