#pragma once

#include <cstddef>
#include <cstdint>

#include "messages.h"

// File access and the few other things that differ between platforms.
// One implementation per platform: src/linux/, src/windows/.

// The most threads of a process that open files through this layer: the
// run's own and a folder run's helpers. Each keeps its own input and
// output for good; a thread past them fails to open any.
constexpr int MOST_THREADS = 9;

// The most finished outputs that a thread of a folder run keeps parked,
// waiting for one flush together (park_outputs).
constexpr int MOST_PARKED = 256;

// How many files a folder run may hold open at once with the descriptors
// that the process may still open (POSIX: RLIMIT_NOFILE less those open
// now, each file taking at most its input, its output's folder, the
// temporary file and the old output it replaces, a parked one all but its
// input; with room to spare, MOST_THREADS * (MOST_PARKED + 1); Windows
// has no such limit and says MOST_THREADS, which leaves no room to park).
// Fewer than one means one, which may fail.
int files_at_once();

// Sets the process up so that a failing write comes back as an error to
// report, never as a signal that ends the run unannounced.
void prepare_process();

// Sets argc and argv to the command line's arguments as 8-bit text in
// which every name stays exactly the name that was typed: on POSIX the
// arguments as they are; on Windows the command line as Windows keeps it,
// in UTF-16, carried as WTF-8 (see wtf8.h). The file calls below take
// their names in that same form.
void utf8_arguments(int *argc, char ***argv);

// A folder run's two folders, the input and the output, held open for
// the whole run. Its files and folders are named by their paths relative
// to these (tree below), never by a path joined to a folder's name: on
// POSIX each part is opened below the one before, never through a link,
// and a link to a file is followed only where it stays below the input
// folder; on Windows what is opened must lie below the input folder. A
// run has one tree at a time.
struct file_tree;

// Opens the input folder name, as it is named (a link there is followed),
// for a folder run.
run_error open_tree(const char *name, file_tree **tree);

// Makes the output folder name where it is missing (its parent must
// exist), open to others no wider than the input folder, and opens it;
// *made says whether this call made it. Its name is followed as a single
// run's output is (a link in a sticky folder only where its rules allow:
// see open_output); an existing one must be a folder.
run_error open_tree_output(file_tree *tree, const char *name, bool *made);

// Closes the folders of the tree.
void close_tree(file_tree *tree);

// True when name exists and is not held by a writer: a regular file that
// can be opened for reading while others may read it too, or anything
// else that is not a directory (a device, a FIFO), which is never opened
// here. A directory, a file we may not read, or one that another process
// holds locked counts as absent. With tree, name is a path relative to
// its output folder. Leaves the last error code as it was.
bool exists_unlocked(const char *name, const file_tree *tree);

// The run's one input, read in pieces. Other readers may read it
// meanwhile, but no run may write it until it is closed. Its state lives
// in the file layer, which also keeps a run from writing its output over
// the input it is still reading.
struct input_file;

// Opens the input. A folder is refused, and so is an input of more than
// limit bytes: before reading where its size is known, else by
// read_input once it passes the limit. With tree (a file of a folder
// run) name is a path relative to its input folder, and anything but a
// regular file, a FIFO or a device that took the name since the walk, is
// opened without waiting for a writer and closed again:
// SKIPPED_NOT_REGULAR. A link there that leads out of the input folder,
// or that cannot be followed safely, is never opened: SKIPPED_LINK_OUT.
// On Windows, where the file is opened first, one whose place cannot be
// checked is closed unread: ERROR_OPEN_INPUT.
run_error open_input(const char *name, uint64_t limit, const file_tree *tree,
    input_file **in);

// The input's size where it is known before reading (a regular file),
// else -1.
int64_t input_size(const input_file *in);

// Reads at most capacity bytes into data and sets *got to their number,
// 0 only at the end of the input.
run_error read_input(input_file *in, unsigned char *data, size_t capacity,
    size_t *got);

// Starts reading the input again from its beginning, where it can be
// (a regular file, not a pipe).
run_error rewind_input(input_file *in);

// Closes the input.
run_error close_input(input_file *in);

// Closes the input of a run that failed. The last error code survives, so
// the failure that led here can be reported.
void discard_input(input_file *in);

// A run over a whole folder walks it with these.

// Which folder a folder is, whatever its name: its device and inode on
// POSIX, its volume and file index on Windows.
struct folder_id {
	uint64_t volume;
	uint64_t index;
};

// What an entry of a folder is, as a folder run sees it. A link to a
// regular file is a file (its text is converted), and so is a link that
// leads nowhere (its run reports why); a link to a folder, or on Windows
// any folder that is a reparse point (a junction), is never followed.
enum entry_kind {
	ENTRY_FILE,
	ENTRY_FOLDER,
	ENTRY_LINKED_FOLDER,
	ENTRY_OTHER,           // a FIFO, a device, a socket: never opened
	ENTRY_BAD_NAME,        // a name that cannot be one entry of the
	                       // folder (Windows: one holding \, / or :),
	                       // listed as the system found it; never opened
	ENTRY_SHARED_NAME,     // a name that another entry of the folder is
	                       // listed with too (Wine: a Linux name that is
	                       // not UTF-8), so it opens one of them; never
	                       // opened
};

// True when name is a folder, following links, and then its identity in
// *id where id is not null. Leaves the last error code as it was.
bool folder_identity(const char *name, folder_id *id);

// Calls take for each entry of the folder at path below the tree's input
// folder ("" for that folder) but "." and "..", with its name and, for a
// folder, its identity. Where expected is not null the folder was found
// by a walk: it must still be the one found.
run_error list_folder(const file_tree *tree, const char *path,
    const folder_id *expected, void (*take)(void *context, const char *name,
    entry_kind kind, const folder_id &id), void *context);

// Sets full, of size bytes, to the name of the folder that name denotes,
// in the form below which a listed entry's name, joined with
// path_separator(), is used exactly as listed: on Windows its full name
// that begins with \\?\, which no part of the system rewrites (a. stays
// a., NUL a file); on POSIX the name as it is.
bool exact_folder_name(const char *name, char *full, size_t size);

// Creates the folder path below the tree's output folder where it is
// missing (its parent must exist), open to others no wider than the input
// folder of the same path (POSIX; on Windows a new folder takes its
// parent's inherited access). An existing one must be a folder, not a
// link to one, and where others may write its parent, only a sticky one
// of the run's user or of the parent's owner counts (POSIX). *made says
// whether this call made it.
run_error make_folder(const file_tree *tree, const char *path, bool *made);

// Removes the folder path below the tree's output folder ("" for that
// folder) if it is empty, and says whether it did. Leaves the last error
// code as it was.
bool remove_folder(const file_tree *tree, const char *path);

// What separates the parts of a path: '/' on POSIX, '\\' on Windows.
char path_separator();

// The output is written to a new temporary file beside it, unnamed where
// the system can, and takes its name only once it is whole, so that a
// failing or interrupted run leaves the old output, or its absence,
// exactly as it was, and nobody ever sees a partial one. Devices and
// FIFOs, and a writable output in a folder that refuses new files, are
// written in place instead. There is one output per run; its state lives
// in the file layer.
struct output_file;

// Starts the output for name. Without overwrite an existing file is never
// replaced; with it an existing one that another run holds is refused.
// While the input is open the output may be that same file under another
// name: it is then replaced as any other, but never written over in place,
// where the run would read its own text. With tree (a file of a folder
// run) name is a path relative to its output folder, whose folders are
// made already (make_folder), and only a regular file is replaced: a
// folder, a FIFO, a device or a link at name is refused before it is
// opened for writing.
run_error open_output(const char *name, bool overwrite, const file_tree *tree,
    output_file **out);

// Whether the output writes over an old text in place (a writable file in
// a folder that refuses new files), so that the new text's whole length
// must be reserved first.
bool output_over_old_text(const output_file *out);

// Reserves length bytes for the new text while the old one is still
// whole: where they cannot be had, the run is refused and nothing lost.
// So it is where an input still open (/L), read twice for it, may have
// changed since the output was opened (Linux holds it with a lease).
// Interrupts (signals; Windows: console events) are then deferred until
// the output is committed or discarded.
run_error reserve_output(output_file *out, uint64_t length);

// Appends length bytes of text to the output.
run_error write_output(output_file *out, const char *text, size_t length);

// Closes the output and moves it into place. On failure it is discarded.
run_error commit_output(output_file *out);

// Drops the output, leaving the old one, or its absence, as it was. The
// last error code survives, so the failure that led here can be reported.
void discard_output(output_file *out);

// "-" on a run's command line: its standard input as the input, or its
// standard output as the output, used as the shell left them. The input
// is never locked (the shell's open file would keep the lock past the
// run), is read from where it stands, and cannot be read twice
// (rewind_input fails, 29 on POSIX). The output is written in place
// through the standard output itself, from where it stands: no temporary
// file, no name, no lock and no flush; a failed run may leave part of its
// text there. Where the standard output is the file (or pipe) that the
// open input reads, the run would read its own text: ERROR_SAME_NAMES,
// with last error code 0. A closed standard stream fails to open (9 on
// POSIX, 6 on Windows).
run_error open_standard_input(input_file **in);
run_error open_standard_output(output_file **out);

// Sets the last error code to the platform's "not a folder" (20 on POSIX,
// 267 on Windows): a folder run's output that is no folder.
void set_not_a_folder_error();

// A folder run flushes its files together, as a flush costs the disk about
// as much for many files as for one. After park_outputs(most), this
// thread's commit_output of a text in a temporary file only parks it,
// whole but still unnamed or under its temporary name, and says RUN_OK,
// until most are parked; a text written in place commits at once, and so
// does every one after park_outputs(0), the default, which a thread also
// says once it is done with its files. commit_parked then
// puts all their texts on the disk at once (one syncfs per file system),
// moves each onto its name, flushes each folder once, and sets results
// for them in the order they were parked: none of them may be reported
// before. A failing flush fails every file it covers, with its code, and
// leaves their old outputs. Whatever ends the run meanwhile, a parked file
// leaves nothing: an unnamed one has no name, a named one every ending
// signal removes. Windows parks nothing: each file is flushed as it is
// committed.
struct parked_result {
	run_error error;
	int code;  // the last error code of a failure
};
void park_outputs(int most);
int parked_outputs();
void commit_parked(parked_result *results);

// Whether this thread's parked outputs are due for commit_parked: as many
// as it may park, or as much text as a batch may hold.
bool batch_due();

// Writes text to standard output, all of it, and says whether it could.
// Windows writes each line feed as CR LF.
bool write_stdout(const char *text, size_t length);

// The same to standard error: a run's report where its text goes to
// standard output.
bool write_stderr_lines(const char *text, size_t length);

// Whether standard error is a terminal (a console on Windows), and writes
// text there as it is: the progress line of a long run.
bool stderr_is_terminal();
void write_stderr(const char *text, size_t length);

// Whether standard output is a terminal (a console on Windows). Leaves
// the last error code as it was.
bool stdout_is_terminal();

// The platform's code for the last failed system call, its reset, and
// setting it again where a failure is reported by another thread.
int last_error_code();
void clear_last_error();
void set_last_error_code(int code);

// Keeps every interrupt away from the calling thread, a helper of the
// run's, so that they all reach the run's main thread, where they are
// deferred while any thread writes over an old text or names an output
// (POSIX; nothing on Windows, whose console events come on a thread of
// their own).
void keep_interrupts_from_thread();

// What the process should exit with for a run's result: -1 for an error,
// otherwise the number of replaced bytes, as far as the platform can say
// it; a larger count saturates.
int exit_status(int64_t result);
