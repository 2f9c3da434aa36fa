#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

// The run's standard input and output as its text's input and output
// ("-"), used through descriptors of their own, so that closing them
// never closes the shell's.

// Whether the standard stream fd is open, and not only the wrong way
// (wrong): 9 where it is not (a closed one is reserved the wrong way by
// prepare_process).
static bool
open_for(int fd, int wrong)
{
	int flags = fcntl(fd, F_GETFL);

	if (flags != -1 && (flags & O_ACCMODE) == wrong) {
		errno = EBADF;
		return false;
	}
	return flags != -1;
}

// A regular file read from where the shell left it: its size from there.
static int64_t
size_from_here(int fd, const struct stat &st)
{
	off_t here = lseek(fd, 0, SEEK_CUR);

	if (!S_ISREG(st.st_mode) || here == -1 || here > st.st_size)
		return -1;
	return st.st_size - here;
}

run_error
open_standard_input(input_file **result)
{
	input_file *in = my_input();
	struct stat st;

	if (in == nullptr)
		return ERROR_OPEN_INPUT;
	in->limit = UINT64_MAX;
	in->total = 0;
	in->ended = false;
	in->held = false;
	in->standard = true;
	if (!open_for(STDIN_FILENO, O_WRONLY))
		return ERROR_OPEN_INPUT;
	in->fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
	if (in->fd == -1)
		return ERROR_OPEN_INPUT;
	*result = in;
	if (fstat(in->fd, &st) == -1) {
		discard_input(in);
		return ERROR_OPEN_INPUT;
	}
	if (S_ISDIR(st.st_mode)) {
		errno = EISDIR;
		discard_input(in);
		return ERROR_OPEN_INPUT;
	}
	// Its identity keeps the output off it (is_the_input); no lock.
	in->device = st.st_dev;
	in->inode = st.st_ino;
	in->regular = S_ISREG(st.st_mode);
	in->new_mode = in->regular ? st.st_mode & 0666 : 0666;
	if (!input_access(in->fd, &st, &in->access)) {
		discard_input(in);
		return ERROR_OPEN_INPUT;
	}
	in->size = size_from_here(in->fd, st);
	return RUN_OK;
}

// Written where the shell left it, so that >> appends. One that is the
// input (a file both read and written, one FIFO both ways) would give the
// run its own text back to read. A device (a terminal, /dev/null) may be
// both.
run_error
open_standard_output(output_file **result)
{
	output_file *out = my_output();
	struct stat st;

	if (out == nullptr)
		return ERROR_CREATE_OUTPUT;
	reset_output(out, true);
	*result = out;
	if (!open_for(STDOUT_FILENO, O_RDONLY) || fstat(STDOUT_FILENO, &st) == -1)
		return ERROR_CREATE_OUTPUT;
	if (is_the_input(st)) {
		errno = 0;
		return ERROR_SAME_NAMES;
	}
	out->in_place = true;
	out->fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
	return out->fd == -1 ? ERROR_CREATE_OUTPUT : RUN_OK;
}

void
set_not_a_folder_error()
{
	errno = ENOTDIR;
}
