#pragma once

#include <cstddef>

// Lines on standard error about the command line: what the user typed
// that does nothing, shown as typed.

// Writes to out, of capacity bytes, a line for each option argument
// (argv[3] onward) that does nothing, with the option it most likely
// meant; returns the bytes written.
size_t ignored_options_text(int argc, const char *const argv[], char *out,
    size_t capacity);
