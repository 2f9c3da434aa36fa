#pragma once

#include <cstddef>

#include "encode.h"

// A hint, on standard error, where the default mode (no /U, no /C) meets
// text that is plainly something else, or an input too large without /L.
// One at most per run, whichever is found first, on whichever thread;
// never a change to the output, the report or the status.

// Looks at the first 64 KiB of text (data, size bytes; end: the input
// ends there) where mode is the default one, unless a hint is found
// already: well-formed UTF-8 with characters beyond ASCII, a UTF-16 mark
// or every other byte 0x00, an ISO-2022-JP escape, or mostly Shift_JIS
// pairs.
void look_for_hint(text_mode mode, const unsigned char *data, size_t size,
    bool end);

// Notes that an input was refused as too large for want of /L.
void hint_large();

// The run's hint line, or nullptr where there is none.
const char *hint_line();
