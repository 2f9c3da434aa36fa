// The batch of bench/tree_floor: files converted into unnamed files in
// their output folders, made durable together.
#pragma once

#include <cstddef>

// A folder's place among the batch's folders, before it has one.
constexpr size_t NO_SLOT = ~size_t{0};

// Prints what failed, on what, with errno's text, and notes the failure.
void report(const char *what, const char *name);
bool any_failure();

// Converts the open file in into an unnamed file in the output folder
// and adds it to the batch. slot is the folder's place in the batch,
// given a value with the folder's first file.
void batch_convert(int in, int folder, size_t &slot, const char *name);
// Whether the batch holds 64 MiB of text or 4,096 files.
bool batch_full();
// Descriptors the batch holds: its files and its folders.
size_t batch_fds();
// The walk has left the folder of slot: the batch closes it.
void batch_leave(size_t slot);
// Makes the batch durable and empties it; every slot given is void.
bool batch_commit(int any_output_fd);
