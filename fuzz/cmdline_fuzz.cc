// Fuzzes the option scan and the name comparison against plain references.
// The input is split at NUL bytes into an argument vector.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmdline.h"

// Folds only the ASCII letters a to z, as cmdline.cc's fold_to_lower does, so every other byte
// must match exactly.
static std::string
ascii_upper(std::string s)
{
	for (char &c : s) {
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
	}
	return s;
}

static void
check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "cmdline_fuzz: %s\n", what);
		std::abort();
	}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Starts with one empty argument, so "a\0\0b" splits into "a", "", "b" and empty input gives a
	// single empty argument.
	std::vector<std::string> args(1);
	for (size_t i = 0; i < size; i++) {
		if (data[i] == 0)
			args.emplace_back();
		else
			args.back() += static_cast<char>(data[i]);
	}

	// args[i] becomes argv[i + 1], and overwrite_requested starts at argv[3], so the reference
	// counts only from args[2].
	std::vector<const char *> argv = {"quoril"};
	bool expected_overwrite = false;
	for (size_t i = 0; i < args.size(); i++) {
		argv.push_back(args[i].c_str());
		// An option argument has one slash, its first character.
		if (i >= 2 && args[i].rfind('/') == 0 &&
		    ascii_upper(args[i]).find("/O") != std::string::npos)
			expected_overwrite = true;
	}
	check(overwrite_requested(static_cast<int>(argv.size()), argv.data()) ==
	    expected_overwrite, "overwrite_requested differs from the reference");

	for (const std::string &arg : args) {
		std::string upper = ascii_upper(arg);
		// "/C:" with nothing after it still counts, as is_codepage_word checks no further than the
		// colon.
		check(is_option_word(arg.c_str()) == (upper == "/O" || upper == "/U" ||
		    upper == "/L" || upper == "/B" || (upper.rfind("/C:", 0) == 0 &&
		    upper.rfind('/') == 0)),
		    "is_option_word differs from the reference");
	}

	if (args.size() >= 2) {
		// args[0] and args[1] are compared case-blind in ASCII only, so "Ab" matches "aB".
		bool expected_same = ascii_upper(args[0]) == ascii_upper(args[1]);
		check(same_name(args[0].c_str(), args[1].c_str()) == expected_same,
		    "same_name differs from the reference");
	}
	return 0;
}
