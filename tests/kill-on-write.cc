// Test shim for the Windows suite, loaded into Wine with LD_PRELOAD: at
// the first write to a file named quoril-*.tmp, the text's temporary file,
// it ends the process outright (SIGKILL, as taskkill /F or a lost machine
// would), or with QUORIL_SHIM_CTRL_C set sends it SIGINT, which Wine turns
// into Ctrl-C, and holds the write until the program has dealt with it.
// With QUORIL_SHIM_FAIL_FLUSH set to a file name it kills nothing: every
// flush (fsync, fdatasync) of a file of that name fails with ENOSPC, as a
// full thin volume's would, and Wine's FlushFileBuffers with it.

#include <dlfcn.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The name of the file open as fd, after its last slash, in path; null
// where it has none.
const char *
name_of(int fd, char (&path)[4096])
{
	char link[32];

	std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, path, sizeof path - 1);
	if (n <= 0)
		return nullptr;
	path[n] = '\0';
	const char *slash = std::strrchr(path, '/');
	return slash == nullptr ? nullptr : slash + 1;
}

template <typename Call>
Call
next(const char *symbol)
{
	Call real;
	void *found = dlsym(RTLD_NEXT, symbol);
	std::memcpy(&real, &found, sizeof real);
	return real;
}

// Whether a flush of fd is to fail.
bool
failing_flush(int fd)
{
	char path[4096];
	const char *failing = std::getenv("QUORIL_SHIM_FAIL_FLUSH");
	const char *name = failing == nullptr ? nullptr : name_of(fd, path);

	return name != nullptr && std::strcmp(name, failing) == 0;
}

} // namespace

extern "C" ssize_t
write(int fd, const void *buffer, size_t length)
{
	static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
	char path[4096];

	const char *name = std::getenv("QUORIL_SHIM_FAIL_FLUSH") != nullptr
	    ? nullptr : name_of(fd, path);
	if (name != nullptr && std::strncmp(name, "quoril-", 7) == 0) {
		if (std::getenv("QUORIL_SHIM_CTRL_C") == nullptr)
			kill(getpid(), SIGKILL);
		kill(getpid(), SIGINT);
		sleep(30);
	}
	return real(fd, buffer, length);
}

extern "C" int
fsync(int fd)
{
	static auto real = next<int (*)(int)>("fsync");

	if (!failing_flush(fd))
		return real(fd);
	errno = ENOSPC;
	return -1;
}

extern "C" int
fdatasync(int fd)
{
	static auto real = next<int (*)(int)>("fdatasync");

	if (!failing_flush(fd))
		return real(fd);
	errno = ENOSPC;
	return -1;
}
