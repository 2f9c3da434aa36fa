#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

// A long text's write-out begins each time this much more is written, so
// that its flush at the end finds little left, as a copy's would.
constexpr uint64_t WRITE_OUT_BYTES = 8 << 20;

// Opens the existing output to hold it: read-only, as a running program
// may not be opened for writing, or write-only where that is all we may.
// It must be the file that was checked, and one we may write.
static bool
hold_existing(output_file *out, const struct stat &checked, struct stat *st)
{
	// The input itself, still being read, is held through its own
	// descriptor: its shared lock becomes exclusive, as a second one
	// would conflict with it. Standard input holds no lock: its file is
	// opened anew.
	if (is_the_input(checked) && !my_input()->standard)
		out->held = fcntl(my_input()->fd, F_DUPFD_CLOEXEC, 0);
	else
		// Non-blocking, in case a FIFO took the file's name meanwhile:
		// the inode check below then refuses it.
		out->held = openat(out->folder, out->name,
		    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (out->held == -1 && errno == EACCES)
		out->held = openat(out->folder, out->name,
		    O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (out->held == -1 || fstat(out->held, st) == -1)
		return false;
	// Another name of this file may be an output of this run too, parked
	// with its lock (batch.cc): that lock keeps other runs out for both.
	if (!take_hold(out, *st))
		return false;
	if (st->st_dev != checked.st_dev || st->st_ino != checked.st_ino) {
		errno = EAGAIN;
		return false;
	}
	return faccessat(out->folder, out->name, W_OK, AT_EACCESS) == 0;
}

// Replaces an existing regular file, the one that the name led to. It is
// held locked until the new text has taken its name, so no other run
// writes it meanwhile, and the new file gets its access.
static run_error
replace_existing(output_file *out, const struct stat &checked)
{
	struct stat st;

	if (!hold_existing(out, checked, &st))
		return ERROR_CREATE_OUTPUT;
	if (!not_yet_written(out->held, false))
		return ERROR_OUTPUT_TAKEN;
	if (!folder_lets_names_go(out->folder) || !list_old_attributes(out->held))
		return ERROR_CREATE_OUTPUT;
	if (create_temp(out, temp_mode(st.st_mode)))
		return match_access(out->fd, out->held, st) ? RUN_OK
		    : ERROR_CREATE_OUTPUT;
	// Written over in place, the input would be read back as the run
	// writes it.
	if (errno != EACCES || is_the_input(st))
		return ERROR_CREATE_OUTPUT;
	return open_over_old(out);
}

// The same for the file at path, whose folder is opened first.
static run_error
open_replacement(output_file *out, const char *path, const struct stat &checked)
{
	if (!open_folder(out, path))
		return ERROR_CREATE_OUTPUT;
	return replace_existing(out, checked);
}

// Starts an output whose name is free, in its open folder. In a folder
// that lets no name go (append-only), a new name goes in as without
// overwrite, linked straight onto it: a temporary name there could be
// neither moved onto it nor removed.
static run_error
start_new_name(output_file *out)
{
	if (out->overwrite && !folder_lets_names_go(out->folder))
		out->overwrite = false;
	return create_new_temp(out) ? RUN_OK : ERROR_CREATE_OUTPUT;
}

// Starts a new output at path, in a folder we open.
static run_error
open_new(output_file *out, const char *path)
{
	if (!open_folder(out, path))
		return ERROR_CREATE_OUTPUT;
	return start_new_name(out);
}

// A folder run writes regular files only: anything else at an output
// path is refused unopened, as opening a FIFO would wait for a reader.
run_error
refuse_not_regular(const struct stat &st)
{
	errno = S_ISDIR(st.st_mode) ? EISDIR : EOPNOTSUPP;
	return ERROR_CREATE_OUTPUT;
}

// With overwrite: follows the output's links by hand, as far as they are
// paths, to find the file that the text replaces and the folder it is in,
// under the sticky-folder rules; a link of the kernel's own is written
// through. A name that leads nowhere by hand may still lead somewhere
// through the system: what the system opens there is written in place.
static run_error
start_overwrite(output_file *out, const char *name)
{
	char path[PATH_CAPACITY];
	struct stat st;
	bool exists;
	bool kernel;
	int fd;

	if (!resolve_links(name, path, &st, &exists, &kernel))
		return ERROR_CREATE_OUTPUT;
	if (kernel)
		return open_through_kernel_link(out, path);
	if (exists && S_ISREG(st.st_mode))
		return open_replacement(out, path, st);
	if (exists)
		return open_device(out, name);
	fd = open(name, O_PATH | O_CLOEXEC);
	if (fd == -1)
		return errno == ENOENT ? open_new(out, path) : ERROR_CREATE_OUTPUT;
	if (fstat(fd, &st) == -1)
		return close_failing(fd, ERROR_CREATE_OUTPUT);
	if (close(fd) == -1)
		return ERROR_CREATE_OUTPUT;
	if (S_ISDIR(st.st_mode))
		return refuse_not_regular(st);
	return open_device(out, name);
}

// A file of a folder run, at path below the tree's output folder, whose
// folders are all made: in the folder opened part by part, only a regular
// file is replaced, never a link or anything else.
static run_error
start_in_tree(output_file *out, const file_tree *tree, const char *path)
{
	struct stat st;

	if (!open_tree_folder(out, tree, path))
		return ERROR_CREATE_OUTPUT;
	if (!out->overwrite)
		return start_new_name(out);
	if (fstatat(out->folder, out->name, &st, AT_SYMLINK_NOFOLLOW) == -1)
		return errno == ENOENT ? start_new_name(out) : ERROR_CREATE_OUTPUT;
	if (!sticky_allows_at(out->folder, st))
		return ERROR_CREATE_OUTPUT;
	if (S_ISLNK(st.st_mode)) {
		errno = ELOOP;
		return ERROR_CREATE_OUTPUT;
	}
	if (!S_ISREG(st.st_mode))
		return refuse_not_regular(st);
	return replace_existing(out, st);
}

void
reset_output(output_file *out, bool overwrite)
{
	out->fd = -1;
	out->held = -1;
	if (out->held_noted)
		forget_hold(out);
	out->folder = -1;
	out->folder_inode = 0;
	out->text_inode = 0;
	out->in_place = false;
	out->over_old = false;
	out->deferring = false;
	out->overwrite = overwrite;
	out->written = 0;
	out->started = 0;
	out->temp[0] = '\0';
}

run_error
open_output(const char *name, bool overwrite, const file_tree *tree,
    output_file **result)
{
	output_file *out = my_output();
	run_error error;

	if (out == nullptr)
		return ERROR_CREATE_OUTPUT;
	reset_output(out, overwrite);
	// Without overwrite nothing is replaced, not even a link, so the name
	// is used as it is and the final link refuses an existing one.
	if (tree != nullptr)
		error = start_in_tree(out, tree, name);
	else if (overwrite)
		error = start_overwrite(out, name);
	else
		error = open_new(out, name);
	if (error != RUN_OK)
		discard_output(out);
	*result = out;
	return error;
}

bool
output_over_old_text(const output_file *out)
{
	return out->over_old;
}

// Reserves the room for the new text while the old one is still whole,
// so that a full disk refuses the run before a byte of the old text is
// lost; a file system that cannot reserve refuses it too, and so does a
// new text that is not sure to fit (check_room). Then defers the
// interrupts that could end the run halfway, until it is done.
run_error
reserve_output(output_file *out, uint64_t length)
{
	run_error error;

	if (!input_still_held())
		return ERROR_WRITE_OUTPUT;
	error = check_room(out, length);
	if (error != RUN_OK)
		return error;
	if (length > 0 &&
	    fallocate(out->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == -1)
		return ERROR_WRITE_OUTPUT;
	defer_interrupts();
	out->deferring = true;
	return RUN_OK;
}

run_error
write_output(output_file *out, const char *text, size_t length)
{
	if (!write_all(out->fd, text, length))
		return ERROR_WRITE_OUTPUT;
	out->written += length;
	if (out->written - out->started >= WRITE_OUT_BYTES)
		start_write_out(out);
	return RUN_OK;
}

// Nothing was written through held, the old output, or the folder:
// closing them loses nothing, whatever close says. The text written over
// an old one is done with, one way or the other.
void
close_handles(output_file *out)
{
	if (out->deferring) {
		out->deferring = false;
		allow_interrupts();
	}
	end_room(out);
	release_hold(out);
	if (out->folder != -1)
		(void)close(out->folder);
	out->folder = -1;
}

run_error
commit_output(output_file *out)
{
	run_error error;

	// A folder run may flush it later, with others (batch.cc).
	if (!out->in_place && park_output(out))
		return RUN_OK;
	if (out->in_place)
		error = commit_in_place(out);
	else
		error = commit_temp(out);
	if (error != RUN_OK)
		discard_output(out);
	close_handles(out);
	return error;
}

void
discard_output(output_file *out)
{
	int saved = errno;

	if (out->fd != -1)
		(void)close(out->fd);
	out->fd = -1;
	remove_temp(out);
	close_handles(out);
	errno = saved;
}
