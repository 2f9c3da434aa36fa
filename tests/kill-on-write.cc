// Test shim for the Windows suite, loaded into Wine with LD_PRELOAD: at
// the first write to a file named quoril-*.tmp, the text's temporary file,
// it ends the process outright (SIGKILL, as taskkill /F or a lost machine
// would), or with QUORIL_SHIM_CTRL_C set sends it SIGINT, which Wine turns
// into Ctrl-C, and holds the write until the program has dealt with it.
//
// With QUORIL_SHIM_KILL_AT set to the end of a path (/out/a.txt), that
// first write goes through, and the process is killed outright when it
// next takes a descriptor of a file whose path ends so from the Wine
// server, as it does when it first asks about a handle it just opened:
// the moment the program looks at the old output before its move.
//
// With QUORIL_SHIM_FAIL_FLUSH set to a file name it kills nothing: every
// flush (fsync, fdatasync) of a file of that name fails with ENOSPC, as a
// full thin volume's would, and Wine's FlushFileBuffers with it.

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<bool> text_written;
// Whether the one Ctrl-C was sent.
std::atomic<bool> interrupted;

// The path of the file open as fd, in path, and its length; 0 where it
// has none.
size_t
path_of(int fd, char (&path)[4096])
{
	char link[32];

	std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, path, sizeof path - 1);
	if (n <= 0)
		return 0;
	path[n] = '\0';
	return static_cast<size_t>(n);
}

// The name of the file open as fd, after its last slash; null where it
// has none.
const char *
name_of(int fd, char (&path)[4096])
{
	if (path_of(fd, path) == 0)
		return nullptr;
	const char *slash = std::strrchr(path, '/');
	return slash == nullptr ? nullptr : slash + 1;
}

// Whether descriptor fd is open on a file whose path ends with end.
bool
path_ends_with(int fd, const char *end)
{
	char path[4096];
	size_t n = path_of(fd, path);
	size_t length = std::strlen(end);

	return n >= length && std::strcmp(path + n - length, end) == 0;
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
		if (std::getenv("QUORIL_SHIM_KILL_AT") != nullptr) {
			text_written = true;
		} else {
			if (std::getenv("QUORIL_SHIM_CTRL_C") == nullptr)
				kill(getpid(), SIGKILL);
			// One Ctrl-C, as a user gives: under Wine a second one
			// that comes while the first is ending the process
			// deadlocks Wine itself (its thread for the new event
			// and its ending of the process wait on one lock).
			if (!interrupted.exchange(true))
				kill(getpid(), SIGINT);
			sleep(30);
		}
	}
	return real(fd, buffer, length);
}

extern "C" ssize_t
recvmsg(int socket, struct msghdr *message, int flags)
{
	static auto real = next<ssize_t (*)(int, struct msghdr *, int)>(
	    "recvmsg");
	const char *at = std::getenv("QUORIL_SHIM_KILL_AT");
	ssize_t n = real(socket, message, flags);

	if (n < 0 || at == nullptr || !text_written)
		return n;
	for (cmsghdr *c = CMSG_FIRSTHDR(message); c != nullptr;
	    c = CMSG_NXTHDR(message, c)) {
		int fd;
		if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
			continue;
		std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
		if (path_ends_with(fd, at))
			kill(getpid(), SIGKILL);
	}
	return n;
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
