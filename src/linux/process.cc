#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

// What one file's run holds open at most: its input, its output's
// folder, the temporary file, and the old output it replaces.
constexpr rlim_t DESCRIPTORS_PER_FILE = 4;

// Past this limit there is room for every thread, whatever is open.
constexpr rlim_t AMPLE_DESCRIPTORS =
    MOST_THREADS * (MOST_PARKED + 1) * DESCRIPTORS_PER_FILE + 64;

int
files_at_once()
{
	int saved = errno;
	struct rlimit limit;
	rlim_t open_now = 0;

	if (getrlimit(RLIMIT_NOFILE, &limit) == -1)
		return MOST_THREADS * (MOST_PARKED + 1);
	// The soft limit may go up to the hard one, as the user's own shell
	// could take it: the run's rights stay what they are.
	if (limit.rlim_cur != limit.rlim_max && limit.rlim_cur <= AMPLE_DESCRIPTORS) {
		struct rlimit raised = {limit.rlim_max, limit.rlim_max};
		if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
			limit = raised;
	}
	if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > AMPLE_DESCRIPTORS)
		return MOST_THREADS * (MOST_PARKED + 1);
	for (rlim_t fd = 0; fd < limit.rlim_cur; fd++) {
		if (fcntl(static_cast<int>(fd), F_GETFD) != -1)
			open_now++;
	}
	errno = saved;
	if (open_now >= limit.rlim_cur)
		return 0;
	return static_cast<int>((limit.rlim_cur - open_now) / DESCRIPTORS_PER_FILE);
}

// Read once while the run has one thread: the call that reads it also
// sets it.
static mode_t the_umask = 077;

mode_t
process_umask()
{
	return the_umask;
}

// A standard stream that the run was started without is taken by
// /dev/null, opened the wrong way, so that no file the run opens takes
// its number (an input as descriptor 1 would be taken for the standard
// output), and reading or writing it still fails (9).
static void
reserve_standard_streams()
{
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
			(void)open("/dev/null", fd == STDIN_FILENO ? O_WRONLY
			    : O_RDONLY);
	}
}

void
prepare_process()
{
	reserve_standard_streams();
	the_umask = umask(077);
	(void)umask(the_umask);
	// A reader that goes away (EPIPE) or a file-size limit (EFBIG) then
	// fails the write, which the run reports.
	(void)std::signal(SIGPIPE, SIG_IGN);
	(void)std::signal(SIGXFSZ, SIG_IGN);
}

// The system hands a name over as the bytes that were typed.
void
utf8_arguments(int *, char ***)
{
}

// A write that takes nothing is a failure, or the loop would never end.
bool
write_all(int fd, const char *text, size_t length)
{
	ssize_t n;

	while (length > 0) {
		n = write(fd, text, length);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return false;
		if (n == 0) {
			errno = EIO;
			return false;
		}
		text += n;
		length -= static_cast<size_t>(n);
	}
	return true;
}

bool
write_stdout(const char *text, size_t length)
{
	return write_all(STDOUT_FILENO, text, length);
}

bool
write_stderr_lines(const char *text, size_t length)
{
	return write_all(STDERR_FILENO, text, length);
}

// Neither touches the last error code, which a failed run still has to
// report.
// The run's own standard output or error, if the file of st is one: its
// descriptor, or -1.
int
own_stream(const struct stat &st)
{
	struct stat stream;

	for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fstat(fd, &stream) == 0 && stream.st_dev == st.st_dev &&
		    stream.st_ino == st.st_ino)
			return fd;
	}
	return -1;
}

bool
stderr_is_terminal()
{
	int saved = errno;
	bool terminal = isatty(STDERR_FILENO) == 1;

	errno = saved;
	return terminal;
}

bool
stdout_is_terminal()
{
	int saved = errno;
	bool terminal = isatty(STDOUT_FILENO) == 1;

	errno = saved;
	return terminal;
}

// A progress line that cannot be drawn is no failure of the run.
void
write_stderr(const char *text, size_t length)
{
	int saved = errno;

	(void)write_all(STDERR_FILENO, text, length);
	errno = saved;
}

int
last_error_code()
{
	return errno;
}

void
clear_last_error()
{
	errno = 0;
}

void
set_last_error_code(int code)
{
	errno = code;
}

// The failure that got us here is the one to report, so its errno
// survives the close.
run_error
close_failing(int fd, run_error error)
{
	int saved = errno;

	(void)close(fd);
	errno = saved;
	return error;
}

// POSIX keeps only the low 8 bits of the exit status: 255 is the error,
// and counts from 254 up share 254, so no count can pass for another.
int
exit_status(int64_t result)
{
	if (result < 0)
		return 255;
	if (result > 254)
		return 254;
	return static_cast<int>(result);
}
