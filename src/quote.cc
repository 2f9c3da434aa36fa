#include "quote.h"

#include <cstdint>
#include <cstring>

#include "encode.h"
#include "fileio.h"

// Appends byte as \ooo.
static void
append_octal(std::string &shown, unsigned char byte)
{
	shown += '\\';
	shown += static_cast<char>('0' + (byte >> 6));
	shown += static_cast<char>('0' + ((byte >> 3) & 7));
	shown += static_cast<char>('0' + (byte & 7));
}

// Whether a line reader or a terminal takes the character as a control:
// the C1 controls (NEL, U+0085, among them, and CSI, U+009B, which starts
// a terminal's escape sequence), and the line and paragraph separators.
static bool
unicode_control(uint32_t code)
{
	return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// Appends the bytes from at on that are not ASCII: a character kept whole,
// or each byte in octal; gives where the next character begins.
static size_t
append_beyond_ascii(std::string &shown, const std::string &path, size_t at)
{
	uint32_t code = 0;
	// A sequence cut short by the name's end is no character either.
	int sequence = utf8_sequence(
	    reinterpret_cast<const unsigned char *>(path.data()) + at,
	    static_cast<uint32_t>(path.size() - at), &code);
	size_t length = sequence > 0 ? static_cast<size_t>(sequence) : 0;

	if (length == 0) {
		append_octal(shown, static_cast<unsigned char>(path[at]));
		return at + 1;
	}
	for (size_t i = 0; i < length; i++) {
		if (unicode_control(code))
			append_octal(shown, static_cast<unsigned char>(path[at + i]));
		else
			shown += path[at + i];
	}
	return at + length;
}

std::string
quoted_path(const std::string &path)
{
	static const char letters[] = "\a\b\t\n\v\f\r";
	static const char names[] = "abtnvfr";
	std::string shown;

	for (size_t at = 0; at < path.size();) {
		char c = path[at];
		unsigned char byte = static_cast<unsigned char>(c);
		if (byte >= 0x80) {
			at = append_beyond_ascii(shown, path, at);
			continue;
		}
		const char *letter = byte != 0 ? std::strchr(letters, c) : nullptr;
		if (letter != nullptr) {
			shown += '\\';
			shown += names[letter - letters];
		} else if (byte < 0x20 || byte == 0x7F) {
			append_octal(shown, byte);
		} else if (c == '\\' && path_separator() != '\\') {
			shown += "\\\\";
		} else {
			shown += c;
		}
		at++;
	}
	return shown;
}

std::string
quoted_word(const char *word)
{
	constexpr size_t MOST = 200;
	size_t length = std::strlen(word);

	if (length <= MOST)
		return quoted_path(word);
	return quoted_path(std::string(word, MOST)) + "...";
}
