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
list_folder(const file_tree *tree, const char *path, const folder_id *expected,
    void (*take)(void *, const char *, entry_kind, const folder_id &),
    void *context)
{
	struct dirent *entry;
	struct stat st;
	folder_id id;
	DIR *dir;
	int fd;

	fd = open_below(tree, false, path, std::strlen(path), O_RDONLY);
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
// file system through the new folder, where one syncfs reaches it.
static bool
flush_new_folder(int parent, const char *name)
{
	int fd;

	if (flush_names(parent) == 0)
		return true;
	if (errno != EBADF)
		return false;
	fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd == -1)
		return false;
	if (!flush_names_through(fd)) {
		(void)close_failing(fd, ERROR_CREATE_OUTPUT);
		return false;
	}
	return close(fd) == 0;
}

// The mode of a new folder like the one open as like: its owner, who runs
// us, keeps every right so that the run can write in it; the others get
// no more than they had on the input.
static mode_t
folder_mode(int like)
{
	struct stat st;

	if (like == -1 || fstat(like, &st) == -1)
		return 0777;
	return (st.st_mode & 0777) | S_IRWXU;
}

// Gives the folder name that we just made in parent its group and mode.
static bool
limit_new_folder(int parent, const char *name, mode_t mode,
    const new_access &access)
{
	int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

	if (fd == -1)
		return false;
	if (!limit_new_file(fd, mode, access)) {
		(void)close_failing(fd, ERROR_CREATE_OUTPUT);
		return false;
	}
	// Only looked through.
	(void)close(fd);
	return true;
}

// Makes the folder name in parent with mode, noted as path below the
// tree's output folder, so that a signal that ends the run removes it
// again while it is empty: the signal waits from just before it is made
// until it is noted.
static bool
make_noted(const file_tree *tree, const char *path, int parent,
    const char *name, mode_t mode)
{
	bool made;

	watch_interrupts();
	defer_interrupts();
	made = mkdirat(parent, name, mode) == 0;
	int saved = errno;
	if (made)
		note_made_folder(tree, path);
	allow_interrupts();
	errno = saved;
	return made;
}

// Makes the folder path (named name in parent) like the folder open as
// like, or takes the one there: a folder, never a link to one, and where
// others may write parent, only one of the sticky rule's owners. A
// folder made is no more open than like (see input_access).
static run_error
make_in(const file_tree *tree, const char *path, int parent, const char *name,
    int like, bool *made)
{
	mode_t mode = folder_mode(like);
	new_access access;
	struct stat st;

	if (!input_access(like, nullptr, &access))
		return ERROR_CREATE_OUTPUT;
	*made = make_noted(tree, path, parent, name, first_mode(mode, access));
	if (*made)
		return limit_new_folder(parent, name, mode, access) &&
		    flush_new_folder(parent, name) ? RUN_OK : ERROR_CREATE_OUTPUT;
	if (errno != EEXIST)
		return ERROR_CREATE_OUTPUT;
	if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == -1)
		return ERROR_CREATE_OUTPUT;
	if (S_ISLNK(st.st_mode))
		errno = ELOOP;
	else if (!S_ISDIR(st.st_mode))
		errno = ENOTDIR;
	else if (sticky_allows_at(parent, st))
		return RUN_OK;
	return ERROR_CREATE_OUTPUT;
}

run_error
make_folder(const file_tree *tree, const char *path, bool *made)
{
	const char *slash = std::strrchr(path, '/');
	const char *name = slash == nullptr ? path : slash + 1;
	size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
	int parent;
	int like;
	run_error error;

	*made = false;
	parent = open_below(tree, true, path, length, O_RDONLY);
	if (parent == -1)
		return ERROR_CREATE_OUTPUT;
	like = open_below(tree, false, path, std::strlen(path), O_PATH);
	error = make_in(tree, path, parent, name, like, made);
	if (like != -1)
		(void)close(like);
	// Only looked through, or flushed already.
	(void)close(parent);
	return error;
}

// Removes the empty folder path below the tree's output folder, its
// parent opened with open; says whether it did.
static bool
remove_in(const file_tree *tree, const char *path,
    int (*open)(const file_tree *, bool, const char *, size_t, int))
{
	const char *slash = std::strrchr(path, '/');
	int parent;
	bool removed;

	if (*path == '\0')
		return rmdir(tree->output.name) == 0;
	parent = open(tree, true, path,
	    slash == nullptr ? 0 : static_cast<size_t>(slash - path), O_PATH);
	removed = parent != -1 && unlinkat(parent,
	    slash == nullptr ? path : slash + 1, AT_REMOVEDIR) == 0;
	if (parent != -1)
		(void)close(parent);
	return removed;
}

bool
remove_folder(const file_tree *tree, const char *path)
{
	int saved = errno;
	bool removed = remove_in(tree, path, open_below);

	errno = saved;
	return removed;
}

void
remove_folder_now(const file_tree *tree, const char *path)
{
	int saved = errno;

	(void)remove_in(tree, path, open_below_now);
	errno = saved;
}

// Puts the new output folder's name on the disk (see flush_new_folder).
static bool
flush_new_output(const char *path)
{
	char folder[PATH_CAPACITY];
	const char *name = folder_of(path, folder);
	int parent = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	bool flushed;

	if (parent == -1 && errno == EACCES)
		parent = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (parent == -1)
		return false;
	flushed = flush_new_folder(parent, name);
	(void)close(parent);
	return flushed;
}

// Opens the output folder at path, which must be the folder of st where
// it existed already.
static bool
open_output_folder(file_tree *tree, const char *path, const struct stat *old)
{
	struct stat st;

	tree->output.fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (tree->output.fd == -1 && errno == EACCES)
		tree->output.fd = open(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (tree->output.fd == -1 || fstat(tree->output.fd, &st) == -1)
		return false;
	tree->output.device = st.st_dev;
	tree->output.inode = st.st_ino;
	if (old != nullptr && (st.st_dev != old->st_dev || st.st_ino != old->st_ino)) {
		errno = EAGAIN;
		return false;
	}
	return true;
}

run_error
open_tree_output(file_tree *tree, const char *name, bool *made)
{
	struct stat st;
	new_access access;
	bool exists;
	bool kernel;

	*made = false;
	if (!input_access(tree->input.fd, nullptr, &access))
		return ERROR_CREATE_OUTPUT;
	// As a single run's output: links followed by hand, under the
	// sticky rules. A link of the kernel's own is no folder to open by
	// its name: opening it below refuses it.
	if (!resolve_links(name, tree->output.name, &st, &exists, &kernel))
		return ERROR_CREATE_OUTPUT;
	if (exists && !S_ISDIR(st.st_mode)) {
		errno = ENOTDIR;
		return ERROR_CREATE_OUTPUT;
	}
	if (!exists) {
		if (!make_noted(tree, "", AT_FDCWD, tree->output.name,
		    first_mode(folder_mode(tree->input.fd), access)))
			return ERROR_CREATE_OUTPUT;
		*made = true;
	}
	if ((*made && !flush_new_output(tree->output.name)) ||
	    !open_output_folder(tree, tree->output.name, exists ? &st : nullptr) ||
	    (*made && !limit_new_file(tree->output.fd,
	    folder_mode(tree->input.fd), access))) {
		int saved = errno;
		if (*made)
			(void)rmdir(tree->output.name);
		*made = false;
		errno = saved;
		return ERROR_CREATE_OUTPUT;
	}
	spare_tree(tree);
	return RUN_OK;
}

char
path_separator()
{
	return '/';
}
