#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

bool
folder_identity(const char *name, folder_id *id)
{
	int saved = errno;
	struct stat st;
	bool folder = stat(name, &st) == 0 && S_ISDIR(st.st_mode);

	if (folder && id != nullptr)
		*id = {st.st_dev, st.st_ino};
	errno = saved;
	return folder;
}

// What the entry name of the folder open as fd is; a link is looked
// through only to tell a folder from a file.
static entry_kind
entry_of(int fd, const char *name, folder_id *id)
{
	struct stat st;

	if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == -1)
		return ENTRY_FILE;
	if (S_ISDIR(st.st_mode)) {
		*id = {st.st_dev, st.st_ino};
		return ENTRY_FOLDER;
	}
	if (S_ISREG(st.st_mode))
		return ENTRY_FILE;
	if (!S_ISLNK(st.st_mode))
		return ENTRY_OTHER;
	if (fstatat(fd, name, &st, 0) == -1 || S_ISREG(st.st_mode))
		return ENTRY_FILE;
	return S_ISDIR(st.st_mode) ? ENTRY_LINKED_FOLDER : ENTRY_OTHER;
}

run_error
list_folder(const char *path, const folder_id *expected,
    void (*take)(void *, const char *, entry_kind, const folder_id &),
    void *context)
{
	struct dirent *entry;
	struct stat st;
	folder_id id;
	DIR *dir;
	int fd;

	fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC |
	    (expected != nullptr ? O_NOFOLLOW : 0));
	if (fd == -1 || fstat(fd, &st) == -1)
		return fd == -1 ? ERROR_OPEN_INPUT : close_failing(fd, ERROR_OPEN_INPUT);
	if (expected != nullptr && (st.st_dev != expected->volume ||
	    st.st_ino != expected->index)) {
		errno = EAGAIN;
		return close_failing(fd, ERROR_OPEN_INPUT);
	}
	dir = fdopendir(fd);
	if (dir == nullptr)
		return close_failing(fd, ERROR_OPEN_INPUT);
	for (errno = 0; (entry = readdir(dir)) != nullptr; errno = 0) {
		if (std::strcmp(entry->d_name, ".") == 0 ||
		    std::strcmp(entry->d_name, "..") == 0)
			continue;
		id = {0, 0};
		// Most entries are files, and the folder says so itself.
		entry_kind kind = entry->d_type == DT_REG ? ENTRY_FILE
		    : entry_of(fd, entry->d_name, &id);
		take(context, entry->d_name, kind, id);
	}
	if (errno != 0) {
		int saved = errno;
		(void)closedir(dir);
		errno = saved;
		return ERROR_READ_INPUT;
	}
	return closedir(dir) == -1 ? ERROR_READ_INPUT : RUN_OK;
}

// Puts a new folder's name on the disk before any file in it is reported:
// its parent is flushed, or, where we may not read the parent, the whole
// file system through the new folder.
static bool
flush_new_folder(const char *path)
{
	char parent[PATH_CAPACITY];
	int fd;
	bool whole;

	(void)folder_of(path, parent);
	fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	whole = fd == -1 && errno == EACCES;
	if (whole)
		fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd == -1)
		return false;
	if ((whole ? flush_file_system(fd) : flush_names(fd)) == -1) {
		(void)close_failing(fd, ERROR_CREATE_OUTPUT);
		return false;
	}
	return close(fd) == 0;
}

run_error
make_folder(const char *path, const char *like, bool *made)
{
	struct stat st;
	mode_t mode = 0777;

	// Its owner, who runs us, keeps every right so that the run can
	// write in it; the others get no more than they had on the input.
	if (stat(like, &st) == 0)
		mode = (st.st_mode & 0777) | S_IRWXU;
	*made = mkdir(path, mode) == 0;
	if (*made)
		return flush_new_folder(path) ? RUN_OK : ERROR_CREATE_OUTPUT;
	if (errno != EEXIST || stat(path, &st) == -1)
		return ERROR_CREATE_OUTPUT;
	if (!S_ISDIR(st.st_mode)) {
		errno = ENOTDIR;
		return ERROR_CREATE_OUTPUT;
	}
	return RUN_OK;
}

bool
remove_folder(const char *path)
{
	int saved = errno;
	bool removed = rmdir(path) == 0;

	errno = saved;
	return removed;
}

char
path_separator()
{
	return '/';
}
