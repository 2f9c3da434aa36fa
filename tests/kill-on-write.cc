// Test shim for the Windows suite, loaded into Wine with LD_PRELOAD: at
// the first write to a file named quoril-*.tmp, the text's temporary file,
// it ends the process outright (SIGKILL, as taskkill /F or a lost machine
// would), or with QUORIL_SHIM_CTRL_C set sends it SIGINT, which Wine turns
// into Ctrl-C, and holds the write until the program has dealt with it.

#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" ssize_t
write(int fd, const void *buffer, size_t length)
{
	static ssize_t (*real)(int, const void *, size_t);
	char link[32];
	char path[4096];

	if (real == nullptr) {
		void *symbol = dlsym(RTLD_NEXT, "write");
		std::memcpy(&real, &symbol, sizeof real);
	}
	std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, path, sizeof path - 1);
	if (n > 0) {
		path[n] = '\0';
		const char *name = std::strrchr(path, '/');
		if (name != nullptr && std::strncmp(name + 1, "quoril-", 7) == 0) {
			if (std::getenv("QUORIL_SHIM_CTRL_C") == nullptr)
				kill(getpid(), SIGKILL);
			kill(getpid(), SIGINT);
			sleep(30);
		}
	}
	return real(fd, buffer, length);
}
