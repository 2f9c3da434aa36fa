#pragma once

#include <cstdint>

// The progress line of a long run: shown on standard error only when that
// is a terminal and the run has gone on for more than a second, redrawn a
// few times a second, and erased at the end. Elsewhere nothing is shown.

// Starts the clock; size is the input's size, or -1 where it is unknown.
void progress_start(int64_t size);

// Tells how many bytes of the input have been read so far.
void progress_update(uint64_t done);

// Erases the line, if one was drawn.
void progress_end();
