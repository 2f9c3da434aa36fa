#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <unistd.h>

#include "internal.h"
#include "written.h"

// The temporary file's way into place: its text on the disk, then its
// name, then its folder's names.

// Gives a named temporary file the output's name where that name is
// free: one that appeared since the check is never replaced.
static bool
move_onto_new_name(output_file *out)
{
#ifdef RENAME_NOREPLACE
	if (renameat2(out->folder, out->temp, out->folder, out->name,
	    RENAME_NOREPLACE) == 0)
		return true;
	// Some file systems cannot; a new link refuses an existing name too.
	if (errno != EINVAL && errno != ENOSYS)
		return false;
#endif
	if (linkat(out->folder, out->temp, out->folder, out->name, 0) == -1)
		return false;
	// The output is whole under its name; a second name left on it
	// loses nothing.
	(void)unlinkat(out->folder, out->temp, 0);
	return true;
}

// Gives a named temporary file the output's name: a new name where it is
// free, which notes it as new (out->linked), or with overwrite the
// existing one, replaced.
static bool
move_into_place(output_file *out)
{
	out->linked = move_onto_new_name(out);
	if (out->linked || !out->overwrite || errno != EEXIST)
		return out->linked;
	return renameat(out->folder, out->temp, out->folder, out->name) == 0;
}

// The identity that the record of written files keeps for the file at
// name in folder (with AT_EMPTY_PATH in flags, the file open as folder):
// its device and inode, and its birth time where the file system keeps
// one, as an inode that another process frees may soon be another file's.
static bool
written_key(int folder, const char *name, int flags, file_key *key)
{
	struct statx st;

	if (statx(folder, name, flags | AT_SYMLINK_NOFOLLOW,
	    STATX_INO | STATX_BTIME, &st) == -1)
		return false;
	key->volume = makedev(st.stx_dev_major, st.stx_dev_minor);
	key->index = st.stx_ino;
	key->birth = (st.stx_mask & STATX_BTIME) == 0 ? 0
	    : static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u +
	    st.stx_btime.tv_nsec;
	return true;
}

// Whether the file open as fd is none that this run already gave an
// output to (another input's, on a file system that folds case); with
// note, it is then noted as this output's, which is written over in place.
bool
not_yet_written(int fd, bool note)
{
	file_key key;

	if (!written_key(fd, "", AT_EMPTY_PATH, &key))
		return false;
	hold_written();
	bool written = was_written(key);
	bool noted = written || !note || note_written(key);
	release_written();
	if (written)
		errno = EEXIST;
	else if (!noted)
		errno = ENOMEM;
	return !written && noted;
}

// With overwrite, moves the text onto the output's name unless the name
// leads to a file that this run already gave an output to (another
// input's, where the file system folds case): that one is kept. The
// check and the move are one step for the run's threads; the text's
// identity is noted first and taken back if the move fails.
static run_error
move_unless_written(output_file *out)
{
	file_key text;
	file_key st;
	run_error error = RUN_OK;

	if (!written_key(out->fd, "", AT_EMPTY_PATH, &text))
		return ERROR_CREATE_OUTPUT;
	hold_written();
	if (written_key(out->folder, out->name, 0, &st) && was_written(st)) {
		errno = EEXIST;
		error = ERROR_OUTPUT_TAKEN;
	} else if (!note_written(text)) {
		errno = ENOMEM;
		error = ERROR_CREATE_OUTPUT;
	} else if (!move_into_place(out)) {
		forget_written(text);
		error = ERROR_CREATE_OUTPUT;
	}
	release_written();
	return error;
}

// Whether one syncfs through fd puts the texts of all the files of its
// file system on the disk: only on the local types known to pass it on.
// FUSE never does (but virtiofs), and a network or unknown type may not.
bool
syncfs_reaches(int fd)
{
	struct statfs fs;

	if (fstatfs(fd, &fs) == -1)
		return false;
	switch (fs.f_type) {
	case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
	case XFS_SUPER_MAGIC:
	case BTRFS_SUPER_MAGIC:
	case F2FS_SUPER_MAGIC:
	case TMPFS_MAGIC:
		return true;
	default:
		return false;
	}
}

// Puts the names of a folder that we may not read (so cannot flush) on
// the disk, through the file system of the file open as fd: with one
// syncfs where that reaches the file system; elsewhere they cannot be,
// which is told as the folder's refusal to be read (EACCES).
bool
flush_names_through(int fd)
{
	if (!syncfs_reaches(fd)) {
		errno = EACCES;
		return false;
	}
	return flush_file_system(fd) == 0;
}

// Puts the output's new name on the disk: its folder is flushed. A folder
// opened only to name files in (one we may not read) cannot be flushed
// itself: its whole file system is, through the text's file.
bool
flush_folder(const output_file *out)
{
	if (flush_names(out->folder) == 0)
		return true;
	return errno == EBADF && flush_names_through(out->fd);
}

// Closes the text's file, reporting a failed close as a failed write: on
// some file systems that is where the text is lost.
run_error
close_text(output_file *out)
{
	int fd = out->fd;

	out->fd = -1;
	return close(fd) == 0 ? RUN_OK : ERROR_WRITE_OUTPUT;
}

// Closes the text's file, if open, and removes its temporary name, if it
// has one, after a failed commit.
static void
drop_text(output_file *out)
{
	int saved = errno;

	if (out->fd != -1)
		(void)close(out->fd);
	out->fd = -1;
	remove_temp(out);
	errno = saved;
}

// With overwrite, or a named temporary file: the text gets a temporary
// name, and the name is moved onto the output's. Interrupts are deferred
// meanwhile, so that only a run killed outright (SIGKILL) or a crash can
// leave the temporary name behind, and only in this instant.
static run_error
move_named(output_file *out)
{
	run_error error = RUN_OK;

	defer_interrupts();
	if (out->temp[0] == '\0' && !link_under_temp_name(out))
		error = ERROR_CREATE_OUTPUT;
	if (error == RUN_OK)
		error = out->overwrite ? move_unless_written(out)
		    : move_into_place(out) ? RUN_OK : ERROR_CREATE_OUTPUT;
	if (error == RUN_OK)
		out->temp[0] = '\0';
	allow_interrupts();
	return error;
}

// Gives the text, which must be on the disk, the output's name: a new
// output's unnamed file is linked straight onto it, which refuses an
// existing name; any other goes through a temporary name. On failure the
// text's file is dropped.
run_error
move_text(output_file *out)
{
	run_error error = RUN_OK;

	out->linked = false;
	if (out->temp[0] != '\0' || out->overwrite)
		error = move_named(out);
	else if (link_unnamed(out->fd, out->folder, out->name))
		out->linked = true;
	else
		error = ERROR_CREATE_OUTPUT;
	if (error != RUN_OK)
		drop_text(out);
	return error;
}

// Takes a new name back from the text of identity text, unless another
// file has taken the name since.
static void
take_back_name(const output_file *out, const struct stat &text)
{
	int saved = errno;
	struct stat st;

	if (fstatat(out->folder, out->name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    st.st_dev == text.st_dev && st.st_ino == text.st_ino)
		(void)unlinkat(out->folder, out->name, 0);
	errno = saved;
}

// Ends a moved text's commit once its folder was flushed, or not
// (flushed), and closes its file. A new name that may not outlive a
// crash is taken back, whether the text came unnamed or under a
// temporary name; a replacement has already taken the name, and the run
// says it may not last.
run_error
settle_text(output_file *out, bool flushed)
{
	int saved = errno;
	struct stat text;
	bool known = false;

	if (out->linked && out->text_inode != 0) {
		text.st_dev = out->text_device;
		text.st_ino = out->text_inode;
		known = true;
	} else if (out->linked) {
		known = fstat(out->fd, &text) == 0;
	}

	errno = saved;
	run_error error = flushed ? close_text(out) : ERROR_WRITE_OUTPUT;

	if (error != RUN_OK && known)
		take_back_name(out, text);
	if (error != RUN_OK)
		drop_text(out);
	return error;
}

// Moves the whole text into place, once it is on the disk, and puts its
// name on the disk too. On failure the caller discards what is left.
run_error
commit_temp(output_file *out)
{
	run_error error;

	if (flush_text(out->fd) == -1)
		return ERROR_WRITE_OUTPUT;
	error = move_text(out);
	if (error != RUN_OK)
		return error;
	return settle_text(out, flush_folder(out));
}
