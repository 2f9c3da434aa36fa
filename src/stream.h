#pragma once

#include <cstdint>

#include "encode.h"
#include "fileio.h"
#include "messages.h"

// The most streams that run side by side: one for each thread that has
// an input and an output in the file layer, a folder run's helpers and
// the run's own. More threads than that would wait for a stream to come
// free.
inline constexpr int MOST_STREAMS = MOST_THREADS;

// Converts an input of any size (/L) past its first window, in a single
// run with two threads that take turns:
// each reads the next piece of the input, encodes it into a buffer of its
// own, and writes that out once the piece before it is written. Reading
// and writing keep the input's order; the encoding of one piece overlaps
// the reading and writing of the other. A UTF-8 sequence cut by the end
// of a piece is carried over whole to the next one. A decoder (a
// multi-byte /C, or a byte-order mark) carries its state from piece to
// piece instead, so each piece is decoded in its turn to read, and only
// its writing overlaps the other's. A folder run's thread streams its
// file alone, as the run's threads are its parallelism already; and where
// no second thread can be started, the run's own thread does all of it.
//
// What was read from the input before the stream began: its first size
// bytes, at most MAX_INPUT_BYTES, at data, and whether the input ended
// there (end). The first piece starts with them.
struct stream_head {
	const unsigned char *data;
	uint32_t size;
	bool end;
};

// With two threads where paired, else with the calling thread alone.
// Adds the references written to replaced_count. On failure the last
// error code is the failing call's, whichever thread made it.
run_error stream_input(input_file *in, stream_head head, output_file *out,
    text_mode mode, bool paired, int64_t &replaced_count);
