#include "cmdline.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "decode.h"

// The options that are whole words, each a slash and one letter.
static const char OPTION_LETTERS[] = "oulb";

static char
fold_to_lower(char c)
{
	if (c >= 'A' && c <= 'Z')
		return static_cast<char>(c - 'A' + 'a');
	return c;
}

// An option argument begins with a slash and has no other: a path, which
// has slashes of its own (docs/overview.txt, /opt/x.txt), is never one.
static bool
is_option_argument(const char *arg)
{
	return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

// With only its first slash left, "/O" anywhere means right after it.
static bool
has_overwrite_option(const char *arg)
{
	return is_option_argument(arg) && fold_to_lower(arg[1]) == 'o';
}

bool
overwrite_requested(int argc, const char *const argv[])
{
	bool overwrite = false;

	for (int i = 3; i < argc; i++) {
		if (has_overwrite_option(argv[i]))
			overwrite = true;
	}
	return overwrite;
}

static bool
is_word(const char *arg, char letter)
{
	return arg[0] == '/' && fold_to_lower(arg[1]) == letter &&
	    arg[2] == '\0';
}

// True when any option argument is exactly the word for letter.
static bool
word_requested(int argc, const char *const argv[], char letter)
{
	for (int i = 3; i < argc; i++) {
		if (is_word(argv[i], letter))
			return true;
	}
	return false;
}

bool
utf8_requested(int argc, const char *const argv[])
{
	return word_requested(argc, argv, 'u');
}

bool
large_requested(int argc, const char *const argv[])
{
	return word_requested(argc, argv, 'l');
}

bool
binary_requested(int argc, const char *const argv[])
{
	return word_requested(argc, argv, 'b');
}

// The /C option word: "/C:" or "/c:", then the encoding's name. As for
// every option, a second slash makes it a path (no label has one).
static bool
is_codepage_word(const char *arg)
{
	return is_option_argument(arg) && fold_to_lower(arg[1]) == 'c' &&
	    arg[2] == ':';
}

bool
codepage_requested(int argc, const char *const argv[], named_encoding *named)
{
	bool found = false;

	*named = {nullptr, DECODE_NONE, nullptr};
	for (int i = 3; i < argc; i++) {
		if (!is_codepage_word(argv[i]))
			continue;
		named_encoding e;
		if (!find_encoding(argv[i] + 3, &e) || (found &&
		    (e.page != named->page || e.decoder != named->decoder ||
		    (e.name != nullptr && std::strcmp(e.name, named->name) != 0))))
			return false;
		*named = e;
		found = true;
	}
	return true;
}

bool
is_option_word(const char *arg)
{
	if (is_codepage_word(arg))
		return true;
	for (const char *letter = OPTION_LETTERS; *letter != '\0'; letter++) {
		if (is_word(arg, *letter))
			return true;
	}
	return false;
}

bool
is_standard_stream(const char *name)
{
	return std::strcmp(name, "-") == 0;
}

bool
same_name(const char *a, const char *b)
{
	for (; fold_to_lower(*a) == fold_to_lower(*b); a++, b++) {
		if (*a == '\0')
			return true;
	}
	return false;
}

// True when argc holds one argument, equal to one of words.
static bool
only_argument_is(int argc, const char *const argv[],
    std::initializer_list<const char *> words)
{
	for (const char *word : words) {
		if (argc == 2 && std::strcmp(argv[1], word) == 0)
			return true;
	}
	return false;
}

bool
help_requested(int argc, const char *const argv[])
{
	return only_argument_is(argc, argv, {"--help", "-h", "/?"});
}

bool
version_requested(int argc, const char *const argv[])
{
	return only_argument_is(argc, argv, {"--version"});
}

static bool
is_encodings_word(const char *arg)
{
	return is_codepage_word(arg) && std::strcmp(arg + 3, "?") == 0;
}

bool
encodings_requested(int argc, const char *const argv[])
{
	if (argc == 2)
		return is_encodings_word(argv[1]);
	for (int i = 3; i < argc; i++) {
		if (is_encodings_word(argv[i]))
			return true;
	}
	return false;
}

const char *
unknown_encoding_name(int argc, const char *const argv[])
{
	named_encoding e;

	for (int i = 3; i < argc; i++) {
		if (is_codepage_word(argv[i]) && !find_encoding(argv[i] + 3, &e))
			return argv[i] + 3;
	}
	return nullptr;
}

// The word of a long option, in lower case, and the option it stands for.
static const char *const LONG_OPTIONS[][2] = {
	{"overwrite", "/O"}, {"force", "/O"}, {"utf8", "/U"}, {"utf-8", "/U"},
	{"large", "/L"}, {"binary", "/B"},
};

// The words that name an encoding in other tools' options.
static const char *const ENCODING_OPTIONS[] = {
	"c", "charset", "codepage", "encoding", "from-code", "f",
};

// Where arg is word, in any case, then '=' or ':' and a value, the value.
static const char *
value_after(const char *arg, const char *word)
{
	size_t n = std::strlen(word);

	for (size_t i = 0; i < n; i++) {
		if (fold_to_lower(arg[i]) != word[i])
			return nullptr;
	}
	return arg[n] == '=' || arg[n] == ':' ? arg + n + 1 : nullptr;
}

// The /C option for an encoding named value, where it names one: /U for
// UTF-8, which is no /C encoding.
static void
encoding_option(const char *value, char *hint, size_t capacity)
{
	named_encoding e;

	if (find_encoding(value, &e))
		std::snprintf(hint, capacity, "/C:%s", value);
	else if (same_name(value, "utf-8") || same_name(value, "utf8"))
		std::snprintf(hint, capacity, "%s", "/U");
}

// The option that arg, taken to be another tool's spelling, stands for.
static void
meant_option(const char *arg, char *hint, size_t capacity)
{
	const char *word = arg;

	std::snprintf(hint, capacity, "%s", "");
	if (arg[0] == '/' && fold_to_lower(arg[1]) == 'c') {
		// /C, /C=NAME, /CNAME and /NAME where NAME is an encoding.
		if (arg[2] == '\0')
			std::snprintf(hint, capacity, "%s", "/C:NAME");
		else
			encoding_option(arg[2] == '=' ? arg + 3 : arg + 2, hint,
			    capacity);
		if (*hint == '\0')
			encoding_option(arg + 1, hint, capacity);
		return;
	}
	if (arg[0] != '-')
		return;
	while (*word == '-')
		word++;
	if (std::strchr(OPTION_LETTERS, fold_to_lower(word[0])) != nullptr &&
	    word[0] != '\0' && word[1] == '\0') {
		std::snprintf(hint, capacity, "/%c",
		    static_cast<char>(fold_to_lower(word[0]) - 'a' + 'A'));
		return;
	}
	for (const auto &option : LONG_OPTIONS) {
		if (same_name(word, option[0])) {
			std::snprintf(hint, capacity, "%s", option[1]);
			return;
		}
	}
	for (const char *name : ENCODING_OPTIONS) {
		const char *value = value_after(word, name);
		if (value != nullptr && *value != '\0') {
			encoding_option(value, hint, capacity);
			return;
		}
	}
}

bool
ignored_option(const char *arg, char *hint, size_t capacity)
{
	if (has_overwrite_option(arg) || is_option_word(arg))
		return false;
	meant_option(arg, hint, capacity);
	return true;
}
