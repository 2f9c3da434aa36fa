#pragma once

// What the files of the Windows file layer share, and nothing else sees.

#include <windows.h>

#include <cstdint>

#include "fileio.h"

// The longest command line, and so the longest name, that Windows passes,
// in 16-bit units with the terminator.
constexpr size_t NAME_UNITS = 32768;

// The one input of a run, and which file it is, so that the output is
// never written over it while it is read.
struct input_file {
	HANDLE file;       // nullptr once closed
	bool regular;      // a disk file
	int64_t size;      // a disk file's size, else -1
	uint64_t limit;    // the most bytes it may hold
	uint64_t total;    // bytes read so far
	BY_HANDLE_FILE_INFORMATION id;  // a disk file's volume and index
	bool standard;     // the run's standard input, read once
};

struct output_file {
	HANDLE file;       // what the text goes to
	HANDLE held;       // the existing output, shared with no one
	bool in_place;     // file is the output itself, no temporary file
	bool over_old;     // in place over an old text, which must not be lost
	bool marked;       // the temporary file goes when its handle does
	bool deferring;    // console events wait until the output is done
	bool overwrite;
	uint64_t written;  // bytes written in place
	wchar_t target[NAME_UNITS];  // the output's full name
	wchar_t temp[NAME_UNITS];
};

// output.cc: an output's state before it is opened.
void reset_output(output_file *out, bool overwrite);

// slots.cc: each thread's own input and output, null for a thread past
// the last slot, and every thread's temporary file for a run that ends.
input_file *my_input();
output_file *my_output();
void remove_temp_files();

// slots.cc: the folders that a folder run made, by their full names, so
// that a run that ends on a console event removes again those still
// empty (remove_made_folders, after remove_temp_files); forgotten once
// the run is over.
void note_made_folder(const wchar_t *path);
void forget_made_folders();
void remove_made_folders();

// interrupts.cc: console events that end the run, and when they wait.
void watch_interrupts();
void defer_interrupts();
void allow_interrupts();

// folders.cc: the volume and index of the open file, or of the file or
// folder at path; with FILE_FLAG_OPEN_REPARSE_POINT in flags, of a link
// there itself.
bool file_identity(HANDLE file, uint64_t *volume, uint64_t *index);
bool identity_at(const wchar_t *path, uint64_t *volume, uint64_t *index);
bool identity_with(const wchar_t *path, DWORD flags, uint64_t *volume,
    uint64_t *index);

// paths.cc: full names, and opening by them.
bool file_path(const char *name, wchar_t *path);
bool names_a_device(const wchar_t *path);
HANDLE open_file(const wchar_t *path, DWORD access, DWORD share,
    DWORD disposition);
HANDLE open_name(const char *name, DWORD access, DWORD share,
    DWORD disposition);
bool names_the_input(const wchar_t *path);
// Sets path, of NAME_UNITS, to the full name of the open file, links and
// junctions followed: GetFinalPathNameByHandleW's, or where that fails
// (Wine's past MAX_PATH) its name on its volume after the drive of the
// same volume serial number. Wine's drops trailing dots and spaces.
bool final_path(HANDLE file, wchar_t *path);
// Sets target, a full name of NAME_UNITS that led to the open disk file,
// to the name the file has where target passes through links, so that
// the file is replaced, never a link to it. Target stays where it is the
// file's own entry, and becomes the final name where that is; each is
// checked by identities. Any other fails: a link whose file cannot be
// named exactly (under Wine, whose final names drop trailing dots and
// spaces, one to t. or to a file that another name could stand for).
bool follow_to_file(HANDLE file, wchar_t *target);

// tree.cc: a folder run's paths, its folder's full name joined with the
// path below it as listed; and whether the file opened lies below its
// input folder, links and junctions followed: RUN_OK, SKIPPED_LINK_OUT,
// or ERROR_OPEN_INPUT where that cannot be checked.
bool tree_path(const file_tree *tree, bool output, const char *path,
    wchar_t *full);
run_error lies_in_tree(const file_tree *tree, HANDLE file);

// inplace.cc: ends an output written in place: an old text cut to the
// new one's length and flushed, or a device.
run_error commit_in_place(output_file *out);

// tempfile.cc: the temporary file beside the output, marked for
// deletion (mark_for_deletion) while it is written.
bool create_temp(output_file *out);
bool mark_for_deletion(HANDLE file, BOOLEAN mark);

// commit.cc: its way into place, flushed.
run_error commit_temp(output_file *out);
// Whether the open file is none that this run already gave an output to
// (else the last error is ERROR_ALREADY_EXISTS); with note, it is then
// noted as this output's, which is written over in place.
bool not_yet_written(HANDLE file, bool note);
// Whether the file at path is one that this run gave an output to; the
// caller holds the record of written files.
bool written_at(const wchar_t *path);

// access.cc: what a replacing file keeps of the one it replaces.
bool may_write(HANDLE file);
bool match_access(HANDLE file, HANDLE old);
