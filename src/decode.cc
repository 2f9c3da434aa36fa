#include "decode.h"

#include <cstring>

#include "decode-loop.h"
#include "decode-tables.h"

// As find_codepage reads a label: ASCII whitespace around it ignored,
// ASCII letters in either case.
static bool
same_label(const char *name, const char *label)
{
	// Whitespace is trimmed from both ends first. Only the name is lowered, so each label must
	// already be in lower case: " GBK\n" matches "gbk".
	const char *end = name + std::strlen(name);

	while (*name == '\t' || *name == '\n' || *name == '\f' ||
	    *name == '\r' || *name == ' ')
		name++;
	while (end > name && (end[-1] == '\t' || end[-1] == '\n' ||
	    end[-1] == '\f' || end[-1] == '\r' || end[-1] == ' '))
		end--;
	for (; name < end; name++, label++) {
		char c = *name >= 'A' && *name <= 'Z' ?
		    static_cast<char>(*name - 'A' + 'a') : *name;
		// The label ran out first or a character differs, so the name is longer or different.
		if (*label == '\0' || c != *label)
			return false;
	}
	// The name ran out; it matches only if the label ends here too, so "gb" does not match "gbk".
	return *label == '\0';
}

bool
find_encoding(const char *label, named_encoding *named)
{
	// A codepage match wins over every decoder label. decoder and name are cleared on every path,
	// so a codepage match leaves DECODE_NONE and nullptr.
	named->page = find_codepage(label);
	named->decoder = DECODE_NONE;
	named->name = nullptr;
	if (named->page != nullptr)
		return true;
	for (size_t i = 0; i < X_USER_DEFINED_LABEL_COUNT; i++) {
		if (same_label(label, X_USER_DEFINED_LABELS[i])) {
			named->page = &X_USER_DEFINED;
			return true;
		}
	}
	for (size_t i = 0; i < DECODER_LABEL_COUNT; i++) {
		if (same_label(label, DECODER_LABELS[i].label)) {
			named->decoder = DECODER_LABELS[i].decoder;
			named->name = DECODER_LABELS[i].name;
			return true;
		}
	}
	return false;
}

decoder
start_decoder(uint8_t kind)
{
	decoder d;

	// Every byte is cleared first, so decoder_at_start can compare a fresh decoder with memcmp.
	std::memset(&d, 0, sizeof d);
	d.kind = kind;
	// These match what utf8_handler::reset leaves, so a UTF-8 decoder between sequences compares
	// equal to its start.
	d.lower = 0x80;
	d.upper = 0xBF;
	return d;
}

uint8_t
resync_below(uint8_t kind)
{
	switch (kind) {
	case DECODE_UTF8:
	case DECODE_EUC_JP:
		return 0x80;
	case DECODE_GB18030:
		return 0x30;
	case DECODE_BIG5:
	case DECODE_SHIFT_JIS:
		return 0x40;
	case DECODE_EUC_KR:
		return 0x41;
	default:
		return 0;
	}
}

bool
decoder_at_start(const decoder &d)
{
	decoder start = start_decoder(d.kind);
	decoder now = d;

	// Bytes once given back and read again stay in pending, unused.
	std::memset(now.pending, 0, sizeof now.pending);
	return std::memcmp(&now, &start, sizeof now) == 0;
}

char *
decode_text(decoder &d, const unsigned char *in, uint32_t size, char *out,
    int32_t &count, bool last)
{
	// The default arm takes every kind not listed, DECODE_NONE included, to the EUC-KR decoder.
	switch (d.kind) {
	// The byte-order marks and the label lookup are checked in a fixed order, so the first match
	// wins. A decoder made by start_decoder is passed to decode_text once for each piece of input
	// and keeps what it holds between calls. decoder_at_start compares a decoder byte for byte
	// with a fresh one of its kind.
	case DECODE_UTF8:
		return decode_utf8(d, in, size, out, count, last);
	case DECODE_UTF16LE:
	case DECODE_UTF16BE:
		return decode_utf16(d, in, size, out, count, last);
	case DECODE_GB18030:
		return decode_gb18030(d, in, size, out, count, last);
	case DECODE_BIG5:
		return decode_big5(d, in, size, out, count, last);
	case DECODE_EUC_JP:
		return decode_euc_jp(d, in, size, out, count, last);
	case DECODE_ISO_2022_JP:
		return decode_iso_2022_jp(d, in, size, out, count, last);
	case DECODE_SHIFT_JIS:
		return decode_shift_jis(d, in, size, out, count, last);
	default:
		return decode_euc_kr(d, in, size, out, count, last);
	}
}

uint8_t
sniff_decoder(const unsigned char *start, uint32_t size, uint8_t named,
    bool sniff_utf8, bool sniff_utf16, uint32_t *mark)
{
	*mark = 0;
	// EF BB BF is tested before the UTF-16 marks. Input shorter than a mark falls through to named
	// with *mark 0.
	if (sniff_utf8 && size >= 3 && start[0] == 0xEF && start[1] == 0xBB &&
	    start[2] == 0xBF) {
		*mark = 3;
		return DECODE_UTF8;
	}
	if (sniff_utf16 && size >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
		*mark = 2;
		return DECODE_UTF16LE;
	}
	if (sniff_utf16 && size >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
		*mark = 2;
		return DECODE_UTF16BE;
	}
	return named;
}
