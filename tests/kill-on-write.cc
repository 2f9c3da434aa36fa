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

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<bool> text_written;

// Whether descriptor fd is open on a file whose path ends with end (any
// file, where end is null).
bool
path_ends_with(int fd, const char *end)
{
	char link[32];
	char path[4096];

	std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, path, sizeof path - 1);
	if (n <= 0)
		return false;
	path[n] = '\0';
	if (end == nullptr) {
		const char *name = std::strrchr(path, '/');
		return name != nullptr && std::strncmp(name + 1, "quoril-", 7) == 0;
	}
	size_t length = std::strlen(end);
	return static_cast<size_t>(n) >= length &&
	    std::strcmp(path + n - static_cast<ssize_t>(length), end) == 0;
}

template <typename F>
F
real_call(const char *name)
{
	F real;
	void *symbol = dlsym(RTLD_NEXT, name);
	std::memcpy(&real, &symbol, sizeof real);
	return real;
}

} // namespace

extern "C" ssize_t
write(int fd, const void *buffer, size_t length)
{
	static auto real = real_call<ssize_t (*)(int, const void *, size_t)>(
	    "write");

	if (path_ends_with(fd, nullptr)) {
		if (std::getenv("QUORIL_SHIM_KILL_AT") != nullptr) {
			text_written = true;
		} else {
			if (std::getenv("QUORIL_SHIM_CTRL_C") == nullptr)
				kill(getpid(), SIGKILL);
			kill(getpid(), SIGINT);
			sleep(30);
		}
	}
	return real(fd, buffer, length);
}

extern "C" ssize_t
recvmsg(int socket, struct msghdr *message, int flags)
{
	static auto real = real_call<ssize_t (*)(int, struct msghdr *, int)>(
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
