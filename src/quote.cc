#include "quote.h"

#include <cstring>

#include "fileio.h"

std::string
quoted_path(const std::string &path)
{
	static const char letters[] = "\a\b\t\n\v\f\r";
	static const char names[] = "abtnvfr";
	std::string shown;

	for (char c : path) {
		unsigned char byte = static_cast<unsigned char>(c);
		const char *letter = byte != 0 ? std::strchr(letters, c) : nullptr;
		if (letter != nullptr) {
			shown += '\\';
			shown += names[letter - letters];
		} else if (byte < 0x20 || byte == 0x7F) {
			shown += '\\';
			shown += static_cast<char>('0' + (byte >> 6));
			shown += static_cast<char>('0' + ((byte >> 3) & 7));
			shown += static_cast<char>('0' + (byte & 7));
		} else if (c == '\\' && path_separator() != '\\') {
			shown += "\\\\";
		} else {
			shown += c;
		}
	}
	return shown;
}
