#pragma once

#include <cstddef>
#include <cstdint>

// The progress line of a long run: shown on standard error only when that
// is a terminal and the run has gone on for more than a second, redrawn a
// few times a second, and erased at the end. Elsewhere nothing is shown.
// A folder run has one line for the whole run, whichever threads read.

// Starts the clock; size is the input's size, or -1 where it is unknown.
// A run whose text goes to the standard output shows no line where that
// is a terminal too: the line would be drawn over the text.
void progress_start(int64_t size, bool text_to_stdout);

// Tells how many bytes of the input have been read so far.
void progress_update(uint64_t done);

// Erases the line, if one was drawn.
void progress_end();

// A folder run of files entries: from now until progress_run_end, the
// files' progress makes up one line for the whole run (the entries done,
// the bytes read), which any thread may draw once it is due and says
// something new.
void progress_run_start(long long files);

// Erases the run's line, prints text, the report lines of entries more
// entries, with print, and counts them done: no thread draws meanwhile.
void progress_run_lines(void (*print)(const char *, size_t), const char *text,
    size_t length, long long entries);

// Erases the run's line, and ends the folder run's progress.
void progress_run_end();
