#pragma once

#include <cstdint>

// The files that a run has given its outputs to, so that a folder run
// never writes one file twice: on a file system that folds case the
// inputs Case and case have one output file. A thread holds the record
// from the check of an output's name until the name is its output's, so
// that no other thread's output takes the name in between. A thread that
// holds it may take it again, and releases it as often.

// A file's identity, one that no other file takes while the run lives:
// its device and inode on POSIX, with its birth time in nanoseconds
// (0 where the file system keeps none), as another process may delete
// the file and make one that gets its inode; its volume and file index
// on Windows (birth 0), as NTFS counts each reuse of an index in it.
struct file_key {
	uint64_t volume;
	uint64_t index;
	uint64_t birth;
};

void hold_written();
void release_written();

// Whether the run gave an output to the file of that identity. The caller
// holds the record.
bool was_written(const file_key &key);

// Notes that the run gives an output to the file of that identity, or
// takes the note back where it could not. The caller holds the record.
// False where it cannot be noted (no memory).
bool note_written(const file_key &key);
void forget_written(const file_key &key);
