#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <unistd.h>

#include "internal.h"

// Symbolic links followed before giving up, as the kernel does.
constexpr int MAX_LINKS = 40;

// Copies text into a buffer of PATH_CAPACITY bytes, or fails as the system
// does with a name it cannot take.
static bool
copy_path(char *to, const char *text)
{
	if (std::strlen(text) >= PATH_CAPACITY) {
		errno = ENAMETOOLONG;
		return false;
	}
	std::strcpy(to, text);
	return true;
}

// Length of the folder part of path, its last slash included; 0 for a name
// in the current folder.
static size_t
folder_length(const char *path)
{
	const char *slash = std::strrchr(path, '/');

	return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

// Sets folder, of PATH_CAPACITY, to the folder part of path ("." for a
// name in the current folder), and returns where the name in it begins.
const char *
folder_of(const char *path, char *folder)
{
	size_t length = folder_length(path);

	std::memcpy(folder, path, length);
	std::strcpy(folder + length, length == 0 ? "." : "");
	return path + length;
}

bool
shared_sticky(const struct stat &dir)
{
	return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether this run may follow, or replace, the file of stat st in the
// folder of stat dir. In a sticky folder that others may write (/tmp),
// anyone can put a link, a file or a folder under a name that this run's
// user then uses: only one that belongs to the run's user or to the
// folder's owner is taken, as the kernel rules (protected_symlinks,
// protected_regular) have it whatever the machine's settings. The
// folder's group counts among the others, as with protected_regular=2.
static bool
sticky_rule(const struct stat &dir, const struct stat &st)
{
	if (!shared_sticky(dir))
		return true;
	if (st.st_uid == geteuid() || st.st_uid == dir.st_uid)
		return true;
	errno = EACCES;
	return false;
}

// The sticky rule for the file of stat st named path.
static bool
sticky_allows(const char *path, const struct stat &st)
{
	char folder[PATH_CAPACITY];
	struct stat dir;

	(void)folder_of(path, folder);
	if (stat(folder, &dir) == -1)
		return false;
	return sticky_rule(dir, st);
}

bool
sticky_allows_at(int folder, const struct stat &st)
{
	struct stat dir;

	if (fstat(folder, &dir) == -1)
		return false;
	return sticky_rule(dir, st);
}

// Whether the link at path is one of the kernel's own, in /proc: those of
// /proc/PID/fd (and so /dev/fd/N, /dev/stdout), cwd or exe lead straight
// to an open file, whatever their text says ("/path (deleted)",
// "pipe:[...]"); the others (/proc/self) lead where their text says, as
// the system then follows them too. Their text is never a name to use.
static bool
is_kernel_link(const char *path, bool *kernel)
{
	struct statfs fs;
	int fd;

	fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
	if (fd == -1)
		return false;
	if (fstatfs(fd, &fs) == -1) {
		(void)close_failing(fd, RUN_OK);
		return false;
	}
	*kernel = fs.f_type == PROC_SUPER_MAGIC;
	// Opened only to look at, with O_PATH: nothing to lose on close.
	(void)close(fd);
	return true;
}

// Follows symbolic links from name to the file they end at, which need not
// exist: the text is put there and the links stay links. Sets *st to
// that file's lstat() and *exists to whether it exists; fails where the
// names cannot be followed (a missing folder is no failure here: creating
// the temporary file reports it) or may not be (a stranger's link or file
// in a sticky folder). A link of the kernel's own is not followed by hand:
// path is left at it, with *kernel set, for the system to open.
bool
resolve_links(const char *name, char *path, struct stat *st, bool *exists,
    bool *kernel)
{
	char link[PATH_CAPACITY];
	ssize_t n;
	size_t keep;

	*kernel = false;
	if (!copy_path(path, name))
		return false;
	for (int hops = 0; hops <= MAX_LINKS; hops++) {
		*exists = lstat(path, st) == 0;
		if (!*exists && errno != ENOENT)
			return false;
		if (!*exists)
			return true;
		if (!sticky_allows(path, *st))
			return false;
		if (!S_ISLNK(st->st_mode))
			return true;
		if (!is_kernel_link(path, kernel))
			return false;
		if (*kernel)
			return true;
		if (hops == MAX_LINKS)
			break;
		n = readlink(path, link, sizeof link - 1);
		if (n == -1)
			return false;
		link[n] = '\0';
		// A relative link is relative to the folder that holds it.
		keep = link[0] == '/' ? 0 : folder_length(path);
		if (keep + static_cast<size_t>(n) >= PATH_CAPACITY) {
			errno = ENAMETOOLONG;
			return false;
		}
		std::memcpy(path + keep, link, static_cast<size_t>(n) + 1);
	}
	errno = ELOOP;
	return false;
}

bool
exact_folder_name(const char *name, char *full, size_t size)
{
	if (std::strlen(name) >= size) {
		errno = ENAMETOOLONG;
		return false;
	}
	std::strcpy(full, name);
	return true;
}
