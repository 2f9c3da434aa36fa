#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio.h"
#include "messages.h"

// How both engines, the default one and /L's, read their input.

// Reads into data, after the *have bytes already there, until it holds
// capacity bytes or the input ends, which sets *end. Adds what it reads
// to *have and to read, and shows read on the progress line.
run_error read_fully(input_file *in, unsigned char *data, size_t capacity,
    size_t *have, uint64_t &read, bool *end);
