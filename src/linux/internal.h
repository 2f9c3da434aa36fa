#pragma once

// What the Linux file layer's own files share; nothing above src/linux/
// sees it. The same names stand for the same things in src/windows/.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <linux/limits.h>
#include <unistd.h>

#include "fileio.h"

// What puts a file's text (fdatasync), a folder's names (fsync) or a
// whole file system (syncfs) on the disk. A build for the benchmark
// alone (QUORIL_NO_FLUSH) skips them, to show what they cost; the
// program itself has no way to.
#ifdef QUORIL_NO_FLUSH
inline int flush_text(int) { return 0; }
inline int flush_names(int) { return 0; }
inline int flush_file_system(int) { return 0; }
#else
inline int flush_text(int fd) { return fdatasync(fd); }
inline int flush_names(int folder) { return fsync(folder); }
inline int flush_file_system(int fd) { return syncfs(fd); }
#endif

// Room for any path the system opens.
constexpr size_t PATH_CAPACITY = PATH_MAX;

// access.cc: what a new output or folder may give, so that nobody reads
// it who could not read its input (file or folder). It takes the input's
// group where the run may set it, else its group gets nothing; its group
// and others get no more than the input's mode, and ACL, gave them.
struct new_access {
	bool from_input;   // false for an input that is no file or folder
	bool keep_group;   // group_id is known
	gid_t group_id;    // the input's group
	mode_t group;      // rwx bits its group may have
	mode_t others;     // rwx bits everyone else may have
};

// The one input of a run in a thread, and what it is, so that the output
// is never written over it while it is read.
struct input_file {
	int fd = -1;       // -1 when closed
	bool regular;
	int64_t size;      // a regular file's size, else -1
	uint64_t limit;    // the most bytes it may hold
	uint64_t total;    // bytes read so far
	bool ended;        // read to its size, by a short read: nothing is left
	uint64_t last_pass;  // bytes read before the last rewind
	dev_t device;
	ino_t inode;
	mode_t new_mode = 0666;  // the most a new output made from it allows
	new_access access;        // and who may read it (input_access)
	bool standard = false;    // the run's standard input, unlocked, read once
	bool lock_noted = false;  // its lock is noted as this run's (take_input_hold)
	bool held = false;        // leased against writers (hold_input)
	off_t held_size;          // its size and last change when leased
	struct timespec held_change;
};

// The one output of a run in a thread. Its text goes to an unnamed file
// in the output's folder (O_TMPFILE), which gets a name only once it is
// whole; where the file system has no unnamed files, to a named one that
// every ending signal removes. Names are taken relative to the folder's
// handle, which also holds the folder in place for the run.
struct output_file {
	int fd;            // what the text goes to
	int held;          // the existing output, locked, or -1
	int folder;        // the output's folder, or -1
	bool in_place;     // fd is the output itself, no temporary file
	bool over_old;     // in place over an old text, which must not be lost
	bool deferring;    // interrupts wait until the old text is over
	bool copying_turn;  // no other old text of the run is written over
	bool overwrite;
	bool linked;       // the text took a new name, no file's before
	bool held_noted;   // held is noted as this run's (take_hold)
	bool borrowed;     // held's lock is another thread's input's
	dev_t held_device;  // and the file it holds
	ino_t held_inode;
	uint64_t written;  // bytes written
	uint64_t started;  // of them, bytes whose write-out has begun
	dev_t device;      // while parked: the folder's file system
	ino_t folder_inode;  // and the folder itself
	dev_t text_device;   // the text's file, where known, else inode 0
	ino_t text_inode;
	char name[NAME_MAX + 1];  // the output's name in its folder
	char temp[NAME_MAX + 1];  // the temporary file's name there, or ""
};

// slots.cc: each thread's own input and output, null for a thread past
// MOST_THREADS, and every thread's temporary files for a run that dies.
// A folder run's thread may park up to MOST_PARKED finished outputs
// (batch.cc) before the one it writes: my_parked gives them and their
// number, my_output the one after them.
input_file *my_input();
output_file *my_parked(int *count);
void set_parked(int count);

// input.cc: the mode a new output starts with, less the umask: never more
// open than the regular file this thread last opened as its input.
mode_t new_output_mode();
output_file *my_output();
void remove_temp_files();

// slots.cc: the folders that a folder run made, noted as it makes them,
// so that a run that dies of a signal removes again those still empty,
// as a failed run does (remove_made_folders, after remove_temp_files:
// async-signal-safe); forgotten once the run is over.
void note_made_folder(const file_tree *tree, const char *path);
void forget_made_folders();
void remove_made_folders();

// folders.cc: remove_folder with async-signal-safe calls only.
void remove_folder_now(const file_tree *tree, const char *path);

// slots.cc: the existing outputs that the run's threads hold (held) to
// replace them, so that a lock that one of them holds, parked until its
// batch is flushed, never refuses another name of that file in this run,
// as an output or as an input. One written over in place is not noted.
// take_hold locks the file that out->held holds, or finds it noted, and
// notes it; release_hold closes held and forgets it. Inputs are noted
// the same way, with a shared lock, and closed by release_input_hold.
bool take_hold(output_file *out, const struct stat &st);
void forget_hold(output_file *out);
void release_hold(output_file *out);
bool take_input_hold(input_file *in, const struct stat &st);
int release_input_hold(input_file *in);
bool held_by_run(const struct stat &st);

// interrupts.cc: while an old text is written over or an output takes its
// name, the signals that would end the run wait, in every thread. Defers
// nest; the last allow lets a waiting signal end the run.
void watch_interrupts();
void defer_interrupts();
void allow_interrupts();

// process.cc: writes all of text to fd; closes fd on a path that already
// failed, keeping errno; which of the run's standard output (1) and error
// (2) is the file of st, or -1.
bool write_all(int fd, const char *text, size_t length);
run_error close_failing(int fd, run_error error);
int own_stream(const struct stat &st);

// input.cc: a lock taken without waiting, where the file system has them;
// whether the file of st is the input this thread reads.
bool lock_file(int fd, int operation);
bool is_the_input(const struct stat &st);

// input.cc: an input still open (/L) that is read twice, to write over an
// old text in place, is held against writers from before the first pass
// (a lease), and must still be held, unchanged, before the old text is
// touched.
bool hold_input();
bool input_still_held();

// paths.cc: names and links, and whether this run may follow or replace
// the file of stat st in the folder open as folder (see sticky_rule).
const char *folder_of(const char *path, char *folder);
bool resolve_links(const char *name, char *path, struct stat *st, bool *exists,
    bool *kernel);
bool sticky_allows_at(int folder, const struct stat &st);
bool shared_sticky(const struct stat &dir);  // sticky, others may write

// tree.cc: a folder run's two folders, and its files' way to them.
// One of a folder run's two folders: its handle, and what finds it again
// where the handle was let go.
struct tree_root {
	int fd;           // -1 until opened, or once let go
	dev_t device;     // its identity
	ino_t inode;
	char name[PATH_CAPACITY];  // the input as named, the output with its
	                           // links followed
};

struct file_tree {
	tree_root input;
	tree_root output;
};

// Lets the folders' handles go where the descriptors left would not hold
// one file's at a time otherwise: each is then opened anew by its name
// for each use, and must still be the same folder.
void spare_tree(file_tree *tree);

// Opens the folder at the first length bytes of path below the tree's
// input or output folder, part by part, never through a link; the last
// part with flags (O_RDONLY or O_PATH), the others only to find their way.
// Where others may write a folder on the way out, what is below it must
// pass the sticky rule. Length 0 opens the tree's folder itself, anew.
// open_below goes on from where it last went on that side (the walk, the
// making and removing of folders, which go through the tree in order),
// holding that folder open, so that it never opens a deep tree from the
// top again; open_below_now goes from the top each time, with only
// async-signal-safe calls (a file's own folder, a run that dies).
int open_below(const file_tree *tree, bool output, const char *path,
    size_t length, int flags);
int open_below_now(const file_tree *tree, bool output, const char *path,
    size_t length, int flags);

// Opens the file at path below the tree's input folder with flags. A link
// is followed only where it stays below the input folder; one that
// leads out of it, or that cannot be followed safely, fails with EXDEV.
int open_in_tree(const file_tree *tree, const char *path, int flags);

// Whether nothing is at path below the tree's output folder, told in one
// call where the path has no link on the way; false where something may
// be there, or it cannot be told so.
bool tree_output_missing(const file_tree *tree, const char *path);

// Opens the output's folder for path below the tree's output folder as
// out->folder, and sets out->name to its name there.
bool open_tree_folder(output_file *out, const file_tree *tree,
    const char *path);

// tempfile.cc: the file the text goes to, unnamed or under a temporary
// name, in the output's folder.
bool open_folder(output_file *out, const char *path);
bool folder_lets_names_go(int folder);
bool create_temp(output_file *out, mode_t mode);
bool create_new_temp(output_file *out);
bool link_unnamed(int fd, int folder, const char *name);
bool link_under_temp_name(output_file *out);
void remove_temp(output_file *out);

// commit.cc: its way into place, flushed (a batch moves and settles its
// files itself, after one syncfs). not_yet_written tells whether this
// run already gave an output to the file open as fd, and with note
// claims it. syncfs_reaches tells whether one syncfs through fd puts its
// file system's texts and names on the disk; flush_names_through puts
// the names of a folder we may not read there, where it can.
bool not_yet_written(int fd, bool note);
run_error commit_temp(output_file *out);
run_error close_text(output_file *out);
bool flush_folder(const output_file *out);
bool syncfs_reaches(int fd);
bool flush_names_through(int fd);
run_error move_text(output_file *out);
run_error settle_text(output_file *out, bool flushed);

// output.cc: an output's state before it is opened; closes what an
// output held besides its text's file; a folder run's refusal of
// anything but a regular file at an output path.
void reset_output(output_file *out, bool overwrite);
void close_handles(output_file *out);
run_error refuse_not_regular(const struct stat &st);

// inplace.cc: outputs written in place, not replaced: a device or a
// FIFO (open_device: never a regular file that took its name since), a
// file through a kernel link, an old text in a folder that refuses new
// files (the old output, held as out->held). check_room tells whether a
// new text of length bytes is sure to fit over the old one in out->fd
// (within the file-size limit, and where writes go to new blocks, within
// the free space, taking the run's turn there until end_room).
run_error open_device(output_file *out, const char *name);
run_error open_over_old(output_file *out);
run_error open_through_kernel_link(output_file *out, const char *path);
run_error check_room(output_file *out, uint64_t length);
void end_room(output_file *out);
run_error commit_in_place(output_file *out);

// batch.cc: keeps a finished output unnamed, or under its temporary
// name, to be flushed with others; false when this thread may not.
// start_write_out sets the disk to work on a text's bytes written so
// far, so that the flush that must wait for them finds less left to do.
bool park_output(output_file *out);
void start_write_out(output_file *out);

// access.cc: what a replacement keeps of the file it replaces.
bool list_old_attributes(int old_fd);
mode_t temp_mode(mode_t output_mode);
bool match_access(int fd, int old_fd, const struct stat &old);

// access.cc: what a new output or folder gives (new_access above):
// reads it from the input open as like (any handle; -1 for none, which
// gives the group and others nothing), whose stat may be known already;
// the mode to create the new file with, meant to have mode; then, once
// created as fd, gives it its group and its mode, and where it looked at
// the file, tells its identity in made.
bool input_access(int like, const struct stat *known, new_access *access);
mode_t first_mode(mode_t mode, const new_access &access);
bool limit_new_file(int fd, mode_t mode, const new_access &access,
    struct stat *made = nullptr);

// process.cc: the umask the run started with.
mode_t process_umask();
