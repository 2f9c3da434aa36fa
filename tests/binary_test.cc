/*
 * Tests starts_binary with two tables of byte strings: one of file starts that it must accept as
 * binary, and one of text that it must reject. Each case's bytes are passed as an unsigned char
 * pointer and a length, and the case's label is printed when a check fails. The pe helper builds
 * the PE cases by writing "MZ", a little-endian 32-bit header offset at 0x3C, and a four-byte mark
 * at that offset, but only if the mark fits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "binary.h"

namespace {

// A PE program's first bytes: "MZ", its header's offset of the PE header
// at 0x3C, and "PE" with two NUL bytes there.
std::string
pe(uint32_t offset, size_t size, const std::string &mark = {"PE\0\0", 4})
{
	std::string data(size, 'x');
	data.replace(0, 2, "MZ");
	// Byte k of the field holds bits 8k to 8k+7, least significant first. For example, offset
	// 0x1FC is stored as FC 01 00 00 at 0x3C to 0x3F.
	for (int k = 0; k < 4; k++)
		data[0x3C + static_cast<size_t>(k)] =
		    static_cast<char>(offset >> (8 * k) & 0xFF);
	// The mark is written only if all of it fits. 0x1FC + 4 = 0x200 fits exactly, while 0x1FD or
	// 0xFFFFFFF0 leave the buffer without a mark. With offset 0x3C, the mark overwrites the offset
	// field itself.
	if (offset + mark.size() <= size)
		data.replace(offset, mark.size(), mark);
	return data;
}

// Takes an explicit length so that embedded NUL bytes stay in the string; the const char *
// constructor alone would stop at the first one.
std::string
bytes(const char *text, size_t size)
{
	return std::string(text, size);
}

TEST(StartsBinary, KnowsEachFormatByItsMark)
{
	const struct {
		const char *format;
		std::string data;
	} cases[] = {
	    {"PNG", bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
	    {"JPEG", bytes("\xFF\xD8\xFF\xE0\0\x10JFIF", 10)},
	    {"GIF87a", bytes("GIF87a\x01\x00", 8)},
	    {"GIF89a", "GIF89a"},
	    {"PDF", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"},
	    {"PDF 2", "%PDF-2.0"},
	    {"ZIP", bytes("PK\x03\x04\x14\0\0\0", 8)},
	    {"empty ZIP", bytes("PK\x05\x06\0\0\0\0", 8)},
	    {"spanned ZIP", bytes("PK\x07\x08PK\x03\x04", 8)},
	    {"gzip", bytes("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10)},
	    {"bzip2", "BZh91AY&SY"},
	    {"empty bzip2", bytes("BZh9\x17\x72\x45\x38\x50\x90\0\0\0\0", 14)},
	    {"xz", bytes("\xFD" "7zXZ\0\0\x04", 8)},
	    {"zstd", bytes("\x28\xB5\x2F\xFD\x24\x05", 6)},
	    {"ELF 64", bytes("\x7F" "ELF\x02\x01\x01\0", 8)},
	    {"ELF 32", bytes("\x7F" "ELF\x01\x02\x01\0", 8)},
	    {"PE", pe(0x80, 0x200)},
	    {"PE header at the end", pe(0x1FC, 0x200)},
	};
	// Every case, including a PE header ending exactly at the last byte, must be accepted.
	for (const auto &c : cases) {
		const auto *data =
		    reinterpret_cast<const unsigned char *>(c.data.data());
		EXPECT_TRUE(starts_binary(data, c.data.size())) << c.format;
	}
}

// No text is taken for binary: not one that starts with a format's
// name or a part of its mark, nor one that holds NUL bytes, nor "MZ"
// without a PE header where its offset points.
TEST(StartsBinary, TakesNoTextForBinary)
{
	const struct {
		const char *what;
		std::string data;
	} cases[] = {
	    {"empty", ""},
	    {"NUL bytes", bytes("text\0\0\0padded\0", 15)},
	    {"only NUL bytes", std::string(4096, '\0')},
	    {"MZ alone", "MZ"},
	    {"a name", "MZ Kowalski wrote this letter in 1998 and never sent "
	        "it to anyone; it was found in a drawer.\n"},
	    {"PE header past the end", pe(0x1FD, 0x200)},
	    {"PE offset far past the end", pe(0xFFFFFFF0u, 0x200)},
	    {"PE offset into its own field", pe(0x3C, 0x200)},
	    {"no PE header there", pe(0x80, 0x200, "PE!!")},
	    {"short PE", pe(0x80, 0x3F).substr(0, 0x3F)},
	    {"PNG cut short", "\x89PNG"},
	    {"a PNG's name", "PNG files are images.\n"},
	    {"GIF88a", "GIF88a"},
	    {"GIF as a word", "GIFs are images.\n"},
	    {"PDF without version", "%PDF-\n"},
	    {"PDF as a word", "%PDF-x.y is a comment"},
	    {"PK as initials", "PK wrote this.\n"},
	    {"gzip of another method", bytes("\x1F\x8B\x07", 3)},
	    {"BZh as a word", "BZh9 is bzip2's mark.\n"},
	    {"BZh and no block", "BZh91AY&SX"},
	    {"xz cut short", "\xFD" "7zXZ"},
	    {"ELF as a word", "ELF\n"},
	    {"ELF of no class", bytes("\x7F" "ELF\x00\x01", 6)},
	    {"JPEG cut short", "\xFF\xD8"},
	    {"Latin-1 text", "\xFF\xFE ouch"},
	};
	// Every case must be rejected, from the empty string to 4096 NUL bytes.
	for (const auto &c : cases) {
		const auto *data =
		    reinterpret_cast<const unsigned char *>(c.data.data());
		EXPECT_FALSE(starts_binary(data, c.data.size())) << c.what;
	}
}

} // namespace
