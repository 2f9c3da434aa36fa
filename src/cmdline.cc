#include "cmdline.h"

#include <cstring>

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

	*named = {nullptr, DECODE_NONE};
	for (int i = 3; i < argc; i++) {
		if (!is_codepage_word(argv[i]))
			continue;
		named_encoding e;
		if (!find_encoding(argv[i] + 3, &e) || (found &&
		    (e.page != named->page || e.decoder != named->decoder)))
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
