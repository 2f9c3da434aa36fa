/*
 * Produces repeatable prose in an 8-bit codepage from lists of words written as UTF-8. prose first
 * turns every word into the page's bytes once, decoding each character with next_code_point and
 * looking it up with in_page; then a linear congruential generator with a fixed seed picks words
 * and separators until the text reaches size. The same size always gives the same text, and a
 * shorter text is a prefix of a longer one.
 */
#include "prose.h"

#include <cstdint>
#include <iterator>

#include "codepage.h"

namespace {

const char *const POLISH_WORDS[] = {"i", "w", "z", "na", "do", "o", "a",
    "po", "od", "za", "nie", "się", "że", "jest", "był", "była", "już",
    "może", "przez", "jeszcze", "bardzo", "gdzie", "także", "między",
    "wszystko", "dzień", "życie", "miłość", "człowiek", "ręka", "głowa",
    "źródło", "można", "książka", "świat", "szkoła", "rzeka", "miasto",
    "wieś", "pieśń", "łąka", "ogień", "woda", "ziemia", "słońce", "góra",
    "morze", "dom", "okno", "drzwi", "stół", "krzesło", "chleb", "mleko",
    "jabłko", "pójść", "mówić", "robić", "chcieć", "wiedzieć", "widzieć",
    "dobry", "zły", "mały", "duży", "nowy", "stary", "piękny", "cały",
    "każdy", "który", "ten", "ta", "to", "jak", "tak", "gdy", "tylko",
    "przed", "pod", "nad", "ale", "lub", "albo", "czy", "co", "kto",
    "kiedy", "potem", "teraz", "dziś", "jutro", "wczoraj", "rok", "czas",
    "ludzie", "praca", "sprawa", "strona", "droga", "kraj", "prawo"};

const char *const RUSSIAN_WORDS[] = {"и", "в", "не", "на", "я", "что",
    "он", "с", "как", "это", "по", "но", "они", "к", "у", "же", "вы", "за",
    "бы", "так", "все", "она", "было", "его", "только", "мы", "ещё",
    "жизнь", "человек", "время", "дело", "рука", "день", "город", "слово",
    "место", "лицо", "друг", "глаз", "вопрос", "дом", "сторона", "страна",
    "мир", "случай", "голова", "ребёнок", "сила", "конец", "вид",
    "система", "часть", "работа", "вода", "земля", "отец", "мать",
    "сейчас", "можно", "нужно", "говорить", "знать", "стать", "видеть",
    "хотеть", "идти", "большой", "новый", "хороший", "последний"};

// The code point of the UTF-8 sequence at *p, which it steps past.
uint32_t
next_code_point(const char *&p)
{
	auto b = static_cast<unsigned char>(*p++);
	if (b < 0x80)
		return b;
	int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
	// The mask keeps the lead byte's payload bits: for ł, bytes C5 82, more is 1, c starts at 0xC5
	// & 0x1F = 0x05 and becomes 0x05 << 6 | 0x02 = 0x142.
	uint32_t c = b & (0x3Fu >> more);
	while (more-- > 0)
		c = c << 6 | (static_cast<unsigned char>(*p++) & 0x3Fu);
	return c;
}

// A word in page: each character's byte there.
std::string
in_page(const char *word, const codepage &page)
{
	std::string bytes;

	for (const char *p = word; *p != '\0';) {
		uint32_t c = next_code_point(p);
		if (c < 0x80) {
			bytes += static_cast<char>(c);
			continue;
		}
		// A character found nowhere among the page's upper 128 code points adds no byte.
		for (unsigned b = 0; b < 128; b++) {
			if (page.code_points[b] == c) {
				bytes += static_cast<char>(0x80 + b);
				break;
			}
		}
	}
	return bytes;
}

template <size_t N>
std::string
prose(const char *const (&words)[N], const char *label, size_t size)
{
	const codepage *page = find_codepage(label);
	std::string encoded[N];
	std::string text;
	uint32_t state = 2718;

	for (size_t i = 0; i < N; i++)
		encoded[i] = in_page(words[i], *page);
	// Room for the last word and separator, which can run past size before resize trims them,
	// possibly in the middle of a word.
	text.reserve(size + 32);
	while (text.size() < size) {
		state = state * 1103515245u + 12345u;
		text += encoded[(state >> 8) % N];
		// Higher bits pick the separator: one time in twenty a full stop and newline, one in
		// twenty a comma, otherwise a space.
		unsigned r = (state >> 20) % 20;
		text += r == 0 ? ".\n" : r == 1 ? ", " : " ";
	}
	text.resize(size);
	return text;
}

} // namespace

std::string
polish_text(size_t size)
{
	return prose(POLISH_WORDS, "windows-1250", size);
}

std::string
russian_text(size_t size)
{
	return prose(RUSSIAN_WORDS, "koi8-r", size);
}
