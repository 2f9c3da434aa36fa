/*
 * Builds all the ignored-option lines in one caller buffer, so that the caller can write them to
 * standard error at once.
 */
#include "notes.h"

#include <cstdio>
#include <string>

#include "cmdline.h"
#include "messages.h"
#include "quote.h"

size_t
ignored_options_text(int argc, const char *const argv[], char *out,
    size_t capacity)
{
	size_t used = 0;
	char hint[256];

	// Options begin at argv[3], after the input and output names. The loop stops once only the
	// terminating byte's room is left.
	for (int i = 3; i < argc && used + 1 < capacity; i++) {
		if (!ignored_option(argv[i], hint, sizeof hint))
			continue;
		std::string shown = quoted_word(argv[i]);
		int n = *hint == '\0'
		    ? std::snprintf(out + used, capacity - used,
			IGNORED_OPTION_FORMAT, shown.c_str())
		    : std::snprintf(out + used, capacity - used,
			IGNORED_OPTION_NEAR_FORMAT, shown.c_str(), hint);
		// Whole lines only: one that does not fit ends the text.
		if (n < 0 || static_cast<size_t>(n) >= capacity - used) {
			out[used] = '\0';
			break;
		}
		used += static_cast<size_t>(n);
	}
	return used;
}
