#include "encodings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "decode-tables.h"
#include "messages.h"
#include "quote.h"

namespace {

struct encoding_entry {
	const char *name;
	const char *description;
};

// In the README's order: the web's 8-bit encodings, those with decoders
// of their own, then DOS. Each name is a CODEPAGES name, x-user-defined,
// or a name in DECODER_LABELS.
const encoding_entry ENCODINGS[] = {
	{"IBM866", "Russian, DOS (code page 866)"},
	{"ISO-8859-2", "Central European (Latin-2)"},
	{"ISO-8859-3", "Maltese, Esperanto (Latin-3)"},
	{"ISO-8859-4", "Baltic (Latin-4)"},
	{"ISO-8859-5", "Cyrillic"},
	{"ISO-8859-6", "Arabic"},
	{"ISO-8859-7", "Greek"},
	{"ISO-8859-8", "Hebrew, visual order"},
	{"ISO-8859-8-I", "Hebrew, logical order"},
	{"ISO-8859-10", "Nordic (Latin-6)"},
	{"ISO-8859-13", "Baltic (Latin-7)"},
	{"ISO-8859-14", "Celtic (Latin-8)"},
	{"ISO-8859-15", "Western European with the euro sign (Latin-9)"},
	{"ISO-8859-16", "South-Eastern European (Latin-10)"},
	{"KOI8-R", "Russian"},
	{"KOI8-U", "Ukrainian"},
	{"macintosh", "Western European, classic Mac OS"},
	{"windows-874", "Thai"},
	{"windows-1250", "Central European: Polish, Czech, Hungarian..."},
	{"windows-1251", "Cyrillic: Russian, Bulgarian, Serbian..."},
	{"windows-1252", "Western European; also Latin-1 and ASCII"},
	{"windows-1253", "Greek"},
	{"windows-1254", "Turkish"},
	{"windows-1255", "Hebrew"},
	{"windows-1256", "Arabic"},
	{"windows-1257", "Baltic"},
	{"windows-1258", "Vietnamese"},
	{"x-mac-cyrillic", "Cyrillic, classic Mac OS"},
	{"GBK", "Chinese, simplified (GB2312 and GBK; reads gb18030 too)"},
	{"gb18030", "Chinese, simplified, and all of Unicode"},
	{"Big5", "Chinese, traditional (with HKSCS)"},
	{"EUC-JP", "Japanese, Unix"},
	{"ISO-2022-JP", "Japanese, mail"},
	{"Shift_JIS", "Japanese, Windows (code page 932)"},
	{"EUC-KR", "Korean (with Windows' code page 949)"},
	{"UTF-16LE", "Windows \"Unicode\" text (Notepad), little-endian"},
	{"UTF-16BE", "UTF-16, big-endian"},
	{"x-user-defined", "each byte from 0x80 up as a private-use character, U+F780 on"},
	{"IBM437", "DOS, United States (code page 437)"},
	{"IBM850", "DOS, Western European (code page 850)"},
	{"IBM737", "DOS, Greek (code page 737)"},
	{"IBM775", "DOS, Baltic (code page 775)"},
	{"IBM852", "DOS, Central European: Polish, Czech... (code page 852)"},
	{"IBM855", "DOS, Cyrillic (code page 855)"},
	{"IBM857", "DOS, Turkish (code page 857)"},
	{"IBM860", "DOS, Portuguese (code page 860)"},
	{"IBM861", "DOS, Icelandic (code page 861)"},
	{"IBM862", "DOS, Hebrew (code page 862)"},
	{"IBM863", "DOS, Canadian French (code page 863)"},
	{"IBM864", "DOS, Arabic (code page 864)"},
	{"IBM865", "DOS, Nordic (code page 865)"},
	{"IBM869", "DOS, Greek (code page 869)"},
};

// Spellings of Python's and iconv's that no label has, even with only
// its letters and digits compared, and the label they mean.
const char *const SPELLINGS[][2] = {
	{"cp932", "shift_jis"}, {"windows932", "shift_jis"},
	{"cp936", "gbk"}, {"ms936", "gbk"}, {"windows936", "gbk"},
	{"cp949", "euc-kr"}, {"uhc", "euc-kr"},
	{"cp950", "big5"}, {"windows950", "big5"},
	{"macroman", "macintosh"}, {"maccyrillic", "x-mac-cyrillic"},
	{"msansi", "windows-1252"}, {"msee", "windows-1250"},
	{"mscyrl", "windows-1251"}, {"msgreek", "windows-1253"},
	{"msturk", "windows-1254"}, {"mshebr", "windows-1255"},
	{"msarab", "windows-1256"}, {"winbaltrim", "windows-1257"},
	{"utf16", "utf-16"}, {"cp874", "windows-874"}, {"euccn", "gbk"},
	{"646", "us-ascii"},
};

// The standard's labels of UTF-8, and other tools' spellings of it.
const char *const UTF8_SPELLINGS[] = {
	"utf8", "unicode11utf8", "unicode20utf8", "xunicode20utf8", "utf8sig",
	"cp65001",
};

// The standard's labels that a browser reads as a single U+FFFD.
const char *const REPLACEMENT_LABELS[] = {
	"csiso2022kr", "hzgb2312", "iso2022cn", "iso2022cnext", "iso2022kr",
};

// Calls f(label) for each label of the encoding named name.
template <typename F>
void
each_label(const char *name, F f)
{
	for (size_t i = 0; i < CODEPAGE_LABEL_COUNT; i++) {
		if (std::strcmp(CODEPAGES[CODEPAGE_LABELS[i].page].name, name) == 0)
			f(CODEPAGE_LABELS[i].label);
	}
	if (std::strcmp(X_USER_DEFINED.name, name) == 0) {
		for (size_t i = 0; i < X_USER_DEFINED_LABEL_COUNT; i++)
			f(X_USER_DEFINED_LABELS[i]);
	}
	for (size_t i = 0; i < DECODER_LABEL_COUNT; i++) {
		if (std::strcmp(DECODER_LABELS[i].name, name) == 0)
			f(DECODER_LABELS[i].label);
	}
}

// Only the ASCII letters, in lower case, and the digits.
std::string
letters_and_digits(const char *text)
{
	std::string kept;

	for (; *text != '\0'; text++) {
		char c = *text;
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
		if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
			kept += c;
	}
	return kept;
}

// The edits (a letter added, dropped, changed, or two swapped) that turn
// a into b.
size_t
edits(const std::string &a, const std::string &b)
{
	std::vector<std::vector<size_t>> d(a.size() + 1,
	    std::vector<size_t>(b.size() + 1));

	for (size_t i = 0; i <= a.size(); i++)
		d[i][0] = i;
	for (size_t j = 0; j <= b.size(); j++)
		d[0][j] = j;
	for (size_t i = 1; i <= a.size(); i++) {
		for (size_t j = 1; j <= b.size(); j++) {
			size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
			d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
			    d[i - 1][j - 1] + change});
			if (i > 1 && j > 1 && a[i - 1] == b[j - 2] &&
			    a[i - 2] == b[j - 1])
				d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
		}
	}
	return d[a.size()][b.size()];
}

struct nearest {
	const char *label = nullptr;
	const char *name = nullptr;
	size_t distance = 3;
};

// Only the digits of text, in their order.
std::string
digits(const std::string &text)
{
	std::string kept;

	for (char c : text) {
		if (c >= '0' && c <= '9')
			kept += c;
	}
	return kept;
}

// The label nearest to wanted (its letters and digits), if any is
// within two edits of its letters, its numbers the same (cp874 is no
// cp864, nor utf-32 utf-16); the first of the nearest, in the list's
// order. A name longer than any label is near none.
nearest
nearest_label(const std::string &wanted)
{
	nearest best;

	if (wanted.size() > 40)
		return best;
	for (const encoding_entry &e : ENCODINGS) {
		each_label(e.name, [&](const char *label) {
			std::string other = letters_and_digits(label);
			if (digits(other) != digits(wanted))
				return;
			size_t d = edits(wanted, other);
			if (d < best.distance && (d == 0 || wanted.size() >= 3)) {
				best.label = label;
				best.name = e.name;
				best.distance = d;
			}
		});
	}
	return best;
}

// The entry of a label that the tables hold.
nearest
label_named(const char *wanted)
{
	nearest found;

	for (const encoding_entry &e : ENCODINGS) {
		each_label(e.name, [&](const char *label) {
			if (std::strcmp(label, wanted) == 0) {
				found.label = label;
				found.name = e.name;
				found.distance = 0;
			}
		});
	}
	return found;
}

size_t
put(char *out, size_t capacity, size_t used, const std::string &text)
{
	size_t n = std::min(text.size(), capacity - used);

	std::memcpy(out + used, text.data(), n);
	return used + n;
}

// Writes format's text to out, cut to capacity; returns its bytes.
template <typename... Args>
size_t
format_into(char *out, size_t capacity, const char *format, Args... args)
{
	int n = std::snprintf(out, capacity, format, args...);

	return n < 0 || capacity == 0 ? 0
	    : std::min(static_cast<size_t>(n), capacity - 1);
}

} // namespace

size_t
list_encodings(char *out, size_t capacity)
{
	size_t used = put(out, capacity, 0, ENCODINGS_HEADING_TEXT);

	for (const encoding_entry &e : ENCODINGS) {
		std::string lines = std::string(e.name) + ": " + e.description +
		    "\n ";
		const char *separator = " ";
		each_label(e.name, [&](const char *label) {
			lines += separator;
			lines += label;
			separator = ", ";
		});
		used = put(out, capacity, used, lines + "\n");
	}
	return used;
}

size_t
unknown_encoding_line(const char *name, char *out, size_t capacity)
{
	std::string wanted = letters_and_digits(name);
	std::string shown = quoted_word(name);

	for (const char *label : REPLACEMENT_LABELS) {
		if (wanted == label)
			return format_into(out, capacity,
			    REPLACEMENT_ENCODING_FORMAT, shown.c_str());
	}
	for (const char *spelling : UTF8_SPELLINGS) {
		if (wanted == spelling)
			return format_into(out, capacity, UTF8_ENCODING_FORMAT,
			    shown.c_str());
	}
	// ISO's own numbers without the ISO: 8859-2.
	if (wanted.rfind("8859", 0) == 0)
		wanted = "iso" + wanted;
	nearest best;
	for (const auto &spelling : SPELLINGS) {
		if (wanted == spelling[0])
			best = label_named(spelling[1]);
	}
	if (best.label == nullptr)
		best = nearest_label(wanted);
	if (best.label == nullptr)
		return format_into(out, capacity, UNKNOWN_ENCODING_FORMAT,
		    shown.c_str());
	return format_into(out, capacity, UNKNOWN_ENCODING_NEAR_FORMAT,
	    shown.c_str(), best.label, best.name);
}
