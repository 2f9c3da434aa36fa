#pragma once

#include <cstddef>
#include <cstdint>

#include "encode.h"
#include "messages.h"

struct file_tree;

// What the options ask for; page is the 8-bit encoding of /C, or nullptr;
// decoder the decoder of a multi-byte /C (decode.h), or 0.
// tree: the file is one of a folder run's, named by its path relative to
// the run's folders, which reads and writes regular files only, and
// leaves binary files alone unless binary (/B); nullptr for a run of one
// file.
struct options {
	bool overwrite;
	bool utf8;
	bool large;
	bool binary;
	const byte_pieces *page;
	uint8_t decoder;
	const file_tree *tree;
	bool standard_input;   // the input is the standard input ("-")
	bool standard_output;  // the output is the standard output ("-")
};

// Converts one file, as a run does: checks the names, probes for an
// existing output, reads, encodes and stores. Adds the references written
// to replaced_count and returns RUN_OK, or returns the error, with the
// last error code the failed call's.
run_error convert_file(const char *input_name, const char *output_name,
    options opts, int64_t &replaced_count);

// The line that reports a file's run: its count, or its error with the
// last error code, as the single line after the banner.
void result_line(run_error error, int64_t count, char *line, size_t size);
