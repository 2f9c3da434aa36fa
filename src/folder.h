#pragma once

#include <cstddef>
#include <cstdint>

#include "convert.h"

// True when name is a folder: the run then converts the whole folder.
bool is_folder(const char *name);

// Converts every regular file below the folder input_name into the same
// relative path below the folder output_name, made where missing, each
// file as a run of its own would with opts. Prints with print the banner,
// one line per file in the byte order of the relative paths (the path,
// ": ", and the file's own line), and a total line, and sets *result to
// the total count when every file was converted, else -1. A run that
// fails before any file prints nothing and returns the error, with the
// last error code the failed call's.
run_error convert_folder(const char *input_name, const char *output_name,
    options opts, void (*print)(const char *text, size_t length),
    int64_t *result);
