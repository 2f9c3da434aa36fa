#include "hints.h"

#include <atomic>
#include <cstdint>

#include "decode.h"
#include "encode.h"
#include "messages.h"

// The first hint found, or nullptr.
static std::atomic<const char *> found{nullptr};

// Only the first 64 KiB are looked at, however large the input.
constexpr size_t LOOKED_AT = 65536;

static void
take(const char *hint)
{
	const char *none = nullptr;

	(void)found.compare_exchange_strong(none, hint);
}

// Well-formed UTF-8 with at least one character beyond ASCII. A sequence
// cut by the 64 KiB, not by the input's end, is not held against it.
static bool
is_utf8(const unsigned char *p, size_t n, bool end)
{
	bool beyond_ascii = false;

	for (size_t i = 0; i < n;) {
		if (p[i] < 0x80) {
			i++;
			continue;
		}
		uint32_t ignored;
		int length = utf8_sequence(p + i,
		    static_cast<uint32_t>(n - i), &ignored);
		if (length < 0)
			return !end && beyond_ascii;
		if (length == 0)
			return false;
		beyond_ascii = true;
		i += static_cast<size_t>(length);
	}
	return beyond_ascii;
}

// Every byte at odd (little-endian) or even (big-endian) offsets is 0x00,
// and the others are not all 0x00: ASCII text in UTF-16.
static const char *
utf16_hint(const unsigned char *p, size_t n)
{
	size_t zero[2] = {0, 0};

	if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
		return HINT_UTF16LE_TEXT;
	if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
		return HINT_UTF16BE_TEXT;
	n -= n % 2;
	if (n < 8)
		return nullptr;
	for (size_t i = 0; i < n; i++)
		zero[i % 2] += p[i] == 0 ? 1 : 0;
	if (zero[1] == n / 2 && zero[0] < n / 2)
		return HINT_UTF16LE_TEXT;
	if (zero[0] == n / 2 && zero[1] < n / 2)
		return HINT_UTF16BE_TEXT;
	return nullptr;
}

// An escape into JIS X 0208: ESC $ @ or ESC $ B.
static bool
has_iso_2022_jp_escape(const unsigned char *p, size_t n)
{
	for (size_t i = 0; i + 2 < n; i++) {
		if (p[i] == 0x1B && p[i + 1] == '$' &&
		    (p[i + 2] == '@' || p[i + 2] == 'B'))
			return true;
	}
	return false;
}

// Mostly Shift_JIS pairs: its two-byte characters, most of them led by
// 0x81 to 0x9F (punctuation, kana, the common kanji) and many with a
// second byte beyond ASCII too, with hardly a byte beyond ASCII that fits
// no pair. Latin-1 text has its letters beyond ASCII alone, and 0x81 to
// 0x9F hardly ever; Cyrillic and Greek ones, in runs, end words on a
// byte that starts a pair.
static bool
is_shift_jis(const unsigned char *p, size_t n)
{
	size_t pairs = 0, high_pairs = 0, low_leads = 0, singles = 0;
	size_t misfits = 0;

	for (size_t i = 0; i < n; i++) {
		unsigned char b = p[i];
		if (b < 0x80)
			continue;
		if (b >= 0xA1 && b <= 0xDF) {
			singles++;
			continue;
		}
		bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
		unsigned char t = i + 1 < n ? p[i + 1] : 0;
		if (lead && ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) {
			pairs++;
			high_pairs += t >= 0x80 ? 1 : 0;
			low_leads += b <= 0x9F ? 1 : 0;
			i++;
		} else if (i + 1 < n) {
			misfits++;
		}
	}
	return pairs >= 8 && misfits * 50 <= pairs && singles <= pairs &&
	    high_pairs * 3 >= pairs && low_leads * 2 >= pairs;
}

void
look_for_hint(text_mode mode, const unsigned char *data, size_t size,
    bool end)
{
	if (mode.utf8 || mode.page != nullptr || mode.decoder != DECODE_NONE ||
	    found.load(std::memory_order_relaxed) != nullptr)
		return;
	if (size > LOOKED_AT) {
		size = LOOKED_AT;
		end = false;
	}
	const char *utf16 = utf16_hint(data, size);
	if (utf16 != nullptr)
		take(utf16);
	else if (is_utf8(data, size, end))
		take(HINT_UTF8_TEXT);
	else if (has_iso_2022_jp_escape(data, size))
		take(HINT_ISO_2022_JP_TEXT);
	else if (is_shift_jis(data, size))
		take(HINT_SHIFT_JIS_TEXT);
}

void
hint_large()
{
	take(HINT_LARGE_TEXT);
}

const char *
hint_line()
{
	return found.load();
}
