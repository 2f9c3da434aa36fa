#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <fcntl.h>
#include <linux/magic.h>
#include <unistd.h>

#include "internal.h"

// Writes in place: a device, a FIFO or a file through a kernel link,
// opened as the system finds it, and sets *st to what was opened. The
// lock keeps another run from mixing its text in.
static run_error
open_in_place(output_file *out, const char *name, struct stat *st)
{
	out->in_place = true;
	out->fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
	if (out->fd == -1 || fstat(out->fd, st) == -1)
		return ERROR_CREATE_OUTPUT;
	// A FIFO or a disk that is also the input would give the run its
	// own text back to read.
	if (is_the_input(*st)) {
		errno = EBUSY;
		return ERROR_CREATE_OUTPUT;
	}
	// A device (/dev/null, a terminal) holds no text to guard, and a
	// lock on it would refuse every other run that writes there.
	if (!S_ISCHR(st->st_mode) && !lock_file(out->fd, LOCK_EX))
		return ERROR_CREATE_OUTPUT;
	return RUN_OK;
}

// Writes in place the device, FIFO or socket that name led to when it was
// looked at. A regular file that took the name since is none of those: it
// would be written over neither reserved nor cut at the new text's end,
// so the run is refused (EAGAIN, as when a checked file changed).
run_error
open_device(output_file *out, const char *name)
{
	struct stat st;
	run_error error = open_in_place(out, name, &st);

	if (error == RUN_OK && S_ISREG(st.st_mode)) {
		errno = EAGAIN;
		error = ERROR_CREATE_OUTPUT;
	}
	return error;
}

// The output, open as out->fd, is written over its old text in place.
// An input read twice for it is held against writers from now on: one
// that cannot be is refused before the old text is touched.
static run_error
start_over_old(output_file *out)
{
	out->in_place = true;
	out->over_old = true;
	return hold_input() ? RUN_OK : ERROR_WRITE_OUTPUT;
}

// A folder that refuses new files may still hold a file we may write:
// that one, checked and held as out->held, is written over in place;
// another that took its name since is refused (EAGAIN). Its old text
// stays until the room for the new one is reserved (reserve_output).
run_error
open_over_old(output_file *out)
{
	struct stat held;
	struct stat opened;

	if (fstat(out->held, &held) == -1)
		return ERROR_CREATE_OUTPUT;
	// Its other names (another input of the run, a file elsewhere) would
	// read the new text too: they keep the old one, as with a new file.
	if (held.st_nlink > 1) {
		errno = EMLINK;
		return ERROR_CREATE_OUTPUT;
	}
	// Another thread reads it: it would read the new text.
	if (out->borrowed) {
		errno = EWOULDBLOCK;
		return ERROR_CREATE_OUTPUT;
	}
	// The old text is written now: no other name of it may be read. Till
	// here the lock is the run's, so that another thread reading another
	// name of a file refused above is never refused for it.
	forget_hold(out);
	if (!not_yet_written(out->held, true))
		return errno == EEXIST ? ERROR_OUTPUT_TAKEN : ERROR_CREATE_OUTPUT;
	out->fd = openat(out->folder, out->name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
	if (out->fd == -1 || fstat(out->fd, &opened) == -1)
		return ERROR_CREATE_OUTPUT;
	if (opened.st_dev != held.st_dev || opened.st_ino != held.st_ino) {
		errno = EAGAIN;
		return ERROR_CREATE_OUTPUT;
	}
	return start_over_old(out);
}

// A link of the kernel's own (/proc/self/fd/3, /dev/stdout) names an open
// file: it is written through, never replaced. One of the run's own
// standard streams is written through its very descriptor, so that >>
// appends, and the run's report follows the text; any other file is
// opened through the link, and a regular one is written over from its
// start and cut at the end, as an old text in place.
run_error
open_through_kernel_link(output_file *out, const char *path)
{
	struct stat st;
	int stream;

	if (stat(path, &st) == -1)
		return ERROR_CREATE_OUTPUT;
	if (S_ISDIR(st.st_mode))
		return refuse_not_regular(st);
	stream = own_stream(st);
	if (stream == -1) {
		// What was opened, whatever the link led to a moment before.
		run_error error = open_in_place(out, path, &st);
		if (error != RUN_OK)
			return error;
		return S_ISREG(st.st_mode) ? start_over_old(out) : RUN_OK;
	}
	if (is_the_input(st)) {
		errno = EBUSY;
		return ERROR_CREATE_OUTPUT;
	}
	out->in_place = true;
	out->fd = fcntl(stream, F_DUPFD_CLOEXEC, 0);
	return out->fd == -1 ? ERROR_CREATE_OUTPUT : RUN_OK;
}

// File systems that write every change to new blocks, whatever blocks the
// file had: btrfs, bcachefs, ZFS, NILFS; and those that pass every write
// on to a file of another file system, which may be one of these, under
// their own type: overlayfs (as containers use), eCryptfs.
constexpr uint32_t COPYING_FILE_SYSTEMS[] = {BTRFS_SUPER_MAGIC, 0xCA451A4E,
    0x2FC12FC1, NILFS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC,
    ECRYPTFS_SUPER_MAGIC};

// The run's texts written over old ones where writes go to new blocks,
// one at a time: each looks at the free space once the one before has
// taken its share. (Two threads that both saw room for one text went on
// together, and one of them tore.)
static std::mutex copying_turn;

// Whether the new text, length bytes, is sure to fit where it is written
// over an old one in place, out->fd, before a byte of that is touched.
// The file-size limit stops a write there, however much room was
// reserved (fallocate with FALLOC_FL_KEEP_SIZE goes past it): 27. Where
// the writes go to new blocks, those of the old text hold no room for the
// new one, and reserving over them reserves nothing: the free space must
// hold the whole new text, or 28; from then until the text is done with
// (end_room), no other text of the run is written over in place there.
run_error
check_room(output_file *out, uint64_t length)
{
	struct rlimit limit;
	struct statfs fs;
	bool copying = false;

	if (getrlimit(RLIMIT_FSIZE, &limit) == -1)
		return ERROR_WRITE_OUTPUT;
	if (limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur) {
		errno = EFBIG;
		return ERROR_WRITE_OUTPUT;
	}
	if (fstatfs(out->fd, &fs) == -1)
		return ERROR_WRITE_OUTPUT;
	for (uint32_t type : COPYING_FILE_SYSTEMS)
		copying = copying || static_cast<uint32_t>(fs.f_type) == type;
	if (!copying)
		return RUN_OK;
	copying_turn.lock();
	out->copying_turn = true;
	// The free space that the file system reports counts what was written
	// only once its changes are on the disk (btrfs: some 30 s later): the
	// last text written there, by this run or another, is counted so.
	if (flush_file_system(out->fd) == -1 || fstatfs(out->fd, &fs) == -1)
		return ERROR_WRITE_OUTPUT;
	uint64_t block = fs.f_bsize > 0 ? static_cast<uint64_t>(fs.f_bsize) : 1;
	if ((length + block - 1) / block > fs.f_bavail) {
		errno = ENOSPC;
		return ERROR_WRITE_OUTPUT;
	}
	return RUN_OK;
}

// Ends the turn that check_room took for out, if it took one.
void
end_room(output_file *out)
{
	if (out->copying_turn) {
		out->copying_turn = false;
		copying_turn.unlock();
	}
}

// The text written over an old one ends where the new text does.
run_error
commit_in_place(output_file *out)
{
	run_error error = RUN_OK;

	if (out->over_old && ftruncate(out->fd, static_cast<off_t>(out->written)) == -1)
		error = ERROR_WRITE_OUTPUT;
	// Its new text is on the disk before the run says so. (A device or a
	// FIFO has nothing to flush.)
	if (error == RUN_OK && out->over_old && flush_text(out->fd) == -1)
		error = ERROR_WRITE_OUTPUT;
	if (error == RUN_OK)
		error = close_text(out);
	return error;
}
