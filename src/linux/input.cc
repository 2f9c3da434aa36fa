#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

// Takes a lock without waiting. Only a lock that another process holds,
// or a real failure, refuses: a file system that cannot lock at all (some
// network homes) lets the run go on unlocked.
bool
lock_file(int fd, int operation)
{
	if (flock(fd, operation | LOCK_NB) == 0)
		return true;
	if (errno == ENOLCK || errno == EOPNOTSUPP)
		return true;
	// NFS emulates flock with byte-range locks, which refuse an
	// exclusive lock on a descriptor opened for reading only.
	return errno == EBADF && operation == LOCK_EX;
}

// Closes the input on a path that already failed, for good.
static run_error
close_failing(input_file *in, run_error error)
{
	int saved = errno;

	(void)release_input_hold(in);
	errno = saved;
	return error;
}

// Whether a regular file can be shared for reading: opened, and not locked
// by another run.
static bool
readable_unlocked(const char *name)
{
	bool unlocked;
	int fd;

	fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd == -1)
		return false;
	unlocked = lock_file(fd, LOCK_SH);
	// Nothing was written through fd, so a failed close loses nothing;
	// the output is never moved onto an existing name without overwrite.
	if (close(fd) == -1)
		return false;
	return unlocked;
}

// Whether the output at path below the tree's output folder exists, as
// exists_unlocked says; a link there counts, whatever it leads to.
static bool
exists_in_tree(const file_tree *tree, const char *path)
{
	output_file probe;
	struct stat st;
	bool exists;
	int fd;

	// Most outputs of a folder run are new.
	if (tree_output_missing(tree, path))
		return false;
	if (!open_tree_folder(&probe, tree, path))
		return false;
	exists = fstatat(probe.folder, probe.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    !S_ISDIR(st.st_mode);
	if (exists && S_ISREG(st.st_mode)) {
		fd = openat(probe.folder, probe.name,
		    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
		exists = fd != -1 && lock_file(fd, LOCK_SH);
		if (fd != -1 && close(fd) == -1)
			exists = false;
	}
	(void)close(probe.folder);
	return exists;
}

bool
exists_unlocked(const char *name, const file_tree *tree)
{
	int saved = errno;
	struct stat st;
	bool exists;

	if (tree != nullptr) {
		exists = exists_in_tree(tree, name);
		errno = saved;
		return exists;
	}

	// A FIFO or a device is judged from its type alone: opening a FIFO
	// would meet, and on closing kill, a writer waiting on it.
	if (stat(name, &st) == -1)
		exists = false;
	else if (S_ISDIR(st.st_mode))
		exists = false;
	else if (S_ISREG(st.st_mode))
		exists = readable_unlocked(name);
	else
		exists = true;
	errno = saved;
	return exists;
}

// A file of a folder run is a regular file. Opened without blocking, a
// FIFO that took its name since the walk cannot hold the run waiting for
// a writer; a regular one reads the same with the flag as without.
static run_error
keep_regular_only(input_file *in, const struct stat &st)
{
	if (!S_ISREG(st.st_mode)) {
		(void)close_failing(in, RUN_OK);
		return SKIPPED_NOT_REGULAR;
	}
	return RUN_OK;
}

run_error
open_input(const char *name, uint64_t limit, const file_tree *tree,
    input_file **result)
{
	input_file *in = my_input();
	bool regular_only = tree != nullptr;
	struct stat st;

	if (in == nullptr)
		return ERROR_OPEN_INPUT;
	in->limit = limit;
	in->total = 0;
	in->ended = false;
	in->held = false;
	in->standard = false;
	if (tree != nullptr)
		in->fd = open_in_tree(tree, name,
		    O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
	else
		in->fd = open(name, O_RDONLY | O_CLOEXEC);
	if (in->fd == -1)
		return tree != nullptr && errno == EXDEV ? SKIPPED_LINK_OUT
		    : ERROR_OPEN_INPUT;
	*result = in;
	if (fstat(in->fd, &st) == -1)
		return close_failing(in, ERROR_INPUT_TOO_LARGE);
	if (S_ISDIR(st.st_mode)) {
		errno = EISDIR;
		return close_failing(in, ERROR_OPEN_INPUT);
	}
	if (regular_only) {
		run_error error = keep_regular_only(in, st);
		if (error != RUN_OK)
			return error;
	}
	// Readers may share it; a run writing it holds it exclusively. This
	// run's own lock on another name of it, an old output that waits to
	// be replaced (batch.cc), never writes it.
	if (!take_input_hold(in, st))
		return close_failing(in, ERROR_OPEN_INPUT);
	in->regular = S_ISREG(st.st_mode);
	in->new_mode = in->regular ? st.st_mode & 0666 : 0666;
	if (!input_access(in->fd, &st, &in->access))
		return close_failing(in, ERROR_OPEN_INPUT);
	in->size = in->regular ? st.st_size : -1;
	if (in->regular && static_cast<uint64_t>(st.st_size) > limit) {
		errno = EFBIG;
		return close_failing(in, ERROR_INPUT_TOO_LARGE);
	}
	return RUN_OK;
}

int64_t
input_size(const input_file *in)
{
	return in->size;
}

run_error
read_input(input_file *in, unsigned char *data, size_t capacity, size_t *got)
{
	ssize_t n;

	// A regular file that a short read took to the size it had when it
	// was opened has ended there: reading on would only say so.
	if (in->ended) {
		*got = 0;
		return RUN_OK;
	}
	do
		n = read(in->fd, data, capacity);
	while (n == -1 && errno == EINTR);
	if (n == -1)
		return ERROR_READ_INPUT;
	in->total += static_cast<uint64_t>(n);
	in->ended = in->regular && n > 0 && static_cast<size_t>(n) < capacity &&
	    in->total == static_cast<uint64_t>(in->size);
	if (in->total > in->limit) {
		errno = EFBIG;
		return ERROR_INPUT_TOO_LARGE;
	}
	*got = static_cast<size_t>(n);
	return RUN_OK;
}

run_error
rewind_input(input_file *in)
{
	// Where a file is the standard input, the shell's open file is
	// shared with others, who may read it further meanwhile.
	if (in->standard) {
		errno = ESPIPE;
		return ERROR_READ_INPUT;
	}
	if (lseek(in->fd, 0, SEEK_SET) == -1)
		return ERROR_READ_INPUT;
	in->last_pass = in->total;
	in->total = 0;
	in->ended = false;
	return RUN_OK;
}

// Whether a held input is as it was when the lease was taken: a writer
// that waited past the lease's break time (/proc/sys/fs/lease-break-time)
// may have changed it meanwhile. Either pass read it whole, and no more.
static bool
held_text_unchanged(const input_file *in)
{
	struct stat st;

	if (fstat(in->fd, &st) == -1)
		return false;
	if (st.st_size != in->held_size || in->total != static_cast<uint64_t>(st.st_size) ||
	    st.st_mtim.tv_sec != in->held_change.tv_sec ||
	    st.st_mtim.tv_nsec != in->held_change.tv_nsec) {
		errno = EAGAIN;
		return false;
	}
	return true;
}

run_error
close_input(input_file *in)
{
	if (in->held && !held_text_unchanged(in))
		return close_failing(in, ERROR_READ_INPUT);
	in->held = false;
	return release_input_hold(in) == -1 ? ERROR_READ_INPUT : RUN_OK;
}

void
discard_input(input_file *in)
{
	(void)close_failing(in, RUN_OK);
}

// A character device (a terminal, /dev/null) may be both input and
// output.
bool
is_the_input(const struct stat &st)
{
	const input_file *in = my_input();

	return in != nullptr && in->fd != -1 && st.st_dev == in->device &&
	    st.st_ino == in->inode && !S_ISCHR(st.st_mode);
}

mode_t
new_output_mode()
{
	const input_file *in = my_input();

	return in != nullptr ? in->new_mode : 0666;
}

// A read lease: the kernel refuses it while any process has the file open
// for writing (EAGAIN), or to anyone but its owner (EACCES) or root, or
// on a file system without leases (EINVAL); once held, it makes anyone
// who opens or truncates the file for writing wait until we close it, or
// until the break time runs out. The kernel tells us of such a writer
// with a signal: SIGURG, ignored unless caught, so that it can never end
// the run; whether one waits is asked instead (input_still_held). Only a
// regular input still open (/L) is held: one read whole is in memory, and
// one that cannot be read twice (a pipe) is refused when it is rewound.
bool
hold_input()
{
	input_file *in = my_input();
	struct stat st;

	if (in == nullptr || in->fd == -1 || !in->regular)
		return true;
	// A lease on the shell's open file would outlast the run; one read
	// once is never read twice (rewind_input).
	if (in->standard) {
		errno = ESPIPE;
		return false;
	}
	if (fcntl(in->fd, F_SETSIG, SIGURG) == -1 ||
	    fcntl(in->fd, F_SETLEASE, F_RDLCK) == -1 || fstat(in->fd, &st) == -1)
		return false;
	in->held = true;
	in->held_size = st.st_size;
	in->held_change = st.st_mtim;
	return true;
}

// Whether the input is still held as it was, with no writer waiting, and
// the first pass read as much as its size says: the last moment to
// refuse before the old text is touched. (A file whose size is not its
// text's, as in /sys, would fail the run's end, the old text gone.)
bool
input_still_held()
{
	const input_file *in = my_input();
	struct stat st;
	int lease;

	if (in == nullptr || !in->held)
		return true;
	lease = fcntl(in->fd, F_GETLEASE);
	if (lease == -1 || fstat(in->fd, &st) == -1)
		return false;
	if (lease != F_RDLCK || st.st_size != in->held_size ||
	    in->last_pass != static_cast<uint64_t>(in->held_size)) {
		errno = EAGAIN;
		return false;
	}
	return true;
}
