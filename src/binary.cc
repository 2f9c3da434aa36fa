#include "binary.h"

#include <cstdint>
#include <cstring>

namespace {

// A mark that a format's files start with.
struct mark {
	const char *bytes;
	size_t length;
};

// Each mark is long enough that no text starts with it by chance: the
// control bytes and bytes 0x80 and up of each would make a text of
// nonsense, and those of printable letters are held to the format's
// own version fields.
const mark MARKS[] = {
    {"\x89PNG\r\n\x1A\n", 8},
    {"\xFF\xD8\xFF", 3},        // JPEG: start of image, then a marker
    {"GIF87a", 6},
    {"GIF89a", 6},
    {"PK\x03\x04", 4},          // ZIP: a file's header
    {"PK\x05\x06", 4},          // ZIP: an empty archive's end
    {"PK\x07\x08", 4},          // ZIP: a spanned archive
    {"\x1F\x8B\x08", 3},        // gzip, deflated (its one method)
    {"\xFD" "7zXZ\0", 6},       // xz
    {"\x28\xB5\x2F\xFD", 4},    // zstd
};

bool
starts_with(const unsigned char *data, size_t size, const char *bytes,
    size_t length)
{
	return size >= length && std::memcmp(data, bytes, length) == 0;
}

bool
is_digit(unsigned char c)
{
	return c >= '0' && c <= '9';
}

// "%PDF-", then its version: a digit, a dot, a digit.
bool
is_pdf(const unsigned char *data, size_t size)
{
	return starts_with(data, size, "%PDF-", 5) && size >= 8 &&
	    is_digit(data[5]) && data[6] == '.' && is_digit(data[7]);
}

// "BZh", the block size 1 to 9, then the mark of a first block (the
// digits of pi) or of a stream's end (those of its square root).
bool
is_bzip2(const unsigned char *data, size_t size)
{
	return starts_with(data, size, "BZh", 3) && size >= 10 &&
	    data[3] >= '1' && data[3] <= '9' &&
	    (std::memcmp(data + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
	    std::memcmp(data + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0);
}

// "\x7F" "ELF", then its class (32 or 64 bits: 1, 2) and its byte order
// (1, 2).
bool
is_elf(const unsigned char *data, size_t size)
{
	return starts_with(data, size, "\x7F" "ELF", 4) && size >= 6 &&
	    (data[4] == 1 || data[4] == 2) && (data[5] == 1 || data[5] == 2);
}

// "MZ", whose header gives at 0x3C, in 4 bytes from the lowest, where
// the PE header starts: "PE" and two NUL bytes, within data.
bool
is_pe(const unsigned char *data, size_t size)
{
	constexpr size_t OFFSET_FIELD = 0x3C;

	if (!starts_with(data, size, "MZ", 2) || size < OFFSET_FIELD + 4)
		return false;
	uint64_t at = 0;
	for (size_t k = 4; k > 0; k--)
		at = at << 8 | data[OFFSET_FIELD + k - 1];
	return at >= 2 && at + 4 <= size &&
	    std::memcmp(data + at, "PE\0\0", 4) == 0;
}

} // namespace

bool
starts_binary(const unsigned char *data, size_t size)
{
	for (const mark &m : MARKS) {
		if (starts_with(data, size, m.bytes, m.length))
			return true;
	}
	return is_pdf(data, size) || is_bzip2(data, size) ||
	    is_elf(data, size) || is_pe(data, size);
}
