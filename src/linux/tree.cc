#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "internal.h"

// Tries before a link that keeps racing with renames in the tree counts
// as one that cannot be followed safely.
constexpr int BENEATH_TRIES = 8;

// Closes a folder that was only looked through: nothing was written
// through it, so a failed close loses nothing.
static void
close_looked(int fd)
{
	int saved = errno;

	(void)close(fd);
	errno = saved;
}

// Opens the part name of the folder open as folder, never through a link.
// On the output side (output), below a folder that others may write, it
// must also pass the sticky rule.
static int
open_part(int folder, const char *name, int flags, bool output)
{
	struct stat st;
	int fd = openat(folder, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

	// An output folder we may not read can still be named in.
	if (fd == -1 && errno == EACCES && output && flags != O_PATH)
		fd = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	// A link there says ENOTDIR; it is told as a link not followed.
	if (fd == -1 && errno == ENOTDIR) {
		bool link = fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISLNK(st.st_mode);
		errno = link ? ELOOP : ENOTDIR;
	}
	if (fd == -1 || !output)
		return fd;
	// Most folders are no one else's to write: no need to ask more.
	if (fstat(folder, &st) == 0 && !shared_sticky(st))
		return fd;
	if (fstat(fd, &st) == -1 || !sticky_allows_at(folder, st)) {
		close_looked(fd);
		return -1;
	}
	return fd;
}

// A folder's handle: the tree's own, or, where the run let it go for want
// of descriptors, the folder found again by its name, which must still be
// the same folder.
static int
root_fd(const tree_root &root, bool output)
{
	struct stat st;
	int fd;

	if (root.fd != -1)
		return root.fd;
	fd = open(root.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC |
	    (output ? O_NOFOLLOW : 0));
	if (fd == -1 && errno == EACCES && output)
		fd = open(root.name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd == -1)
		return -1;
	if (fstat(fd, &st) == -1) {
		close_looked(fd);
		return -1;
	}
	if (st.st_dev != root.device || st.st_ino != root.inode) {
		close_looked(fd);
		errno = EAGAIN;
		return -1;
	}
	return fd;
}

static void
release_root(const tree_root &root, int fd)
{
	if (fd != root.fd)
		close_looked(fd);
}

// open_below from the folder open as root.
static int
open_chain(int root, const char *path, size_t length, int flags, bool output)
{
	char part[NAME_MAX + 1];
	int fd = root;

	if (length == 0) {
		fd = openat(root, ".", flags | O_DIRECTORY | O_CLOEXEC);
		if (fd == -1 && errno == EACCES && output && flags != O_PATH)
			fd = openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
		return fd;
	}
	for (size_t at = 0; at < length;) {
		const char *slash = static_cast<const char *>(
		    std::memchr(path + at, '/', length - at));
		size_t end = slash == nullptr ? length : static_cast<size_t>(slash - path);
		int next = -1;

		if (end - at > NAME_MAX)
			errno = ENAMETOOLONG;
		else {
			std::memcpy(part, path + at, end - at);
			part[end - at] = '\0';
			next = open_part(fd, part, end == length ? flags : O_PATH,
			    output);
		}
		if (fd != root)
			close_looked(fd);
		if (next == -1)
			return -1;
		fd = next;
		at = end + 1;
	}
	return fd;
}

int
open_below_now(const file_tree *tree, bool output, const char *path,
    size_t length, int flags)
{
	const tree_root &top = output ? tree->output : tree->input;
	int root = root_fd(top, output);
	int fd;

	if (root == -1)
		return -1;
	fd = open_chain(root, path, length, flags, output);
	release_root(top, root);
	return fd;
}

// One folder on a cursor's way down: its identity, and where its part
// ends in the cursor's path.
struct cursor_step {
	dev_t device;
	ino_t inode;
	size_t end;
};

// Where open_below last went on one side of the tree, so that the next
// folder, most often beside or below that one, is reached from there in a
// step or two, never from the top again: the folder at path, held open
// (O_PATH; -1 at the top), and each folder on the way down to it, with
// which a step back up through ".." must agree. A folder run walks its
// input and makes its output folders in the order of their paths, so a
// tree costs each cursor two steps per folder, whatever its depth.
struct tree_cursor {
	std::mutex guard;
	int fd = -1;
	std::string path;
	std::vector<cursor_step> steps;
};

static tree_cursor cursors[2];  // the input's, the output's

static void
reset_cursor(tree_cursor &cursor)
{
	if (cursor.fd != -1)
		close_looked(cursor.fd);
	cursor.fd = -1;
	cursor.path.clear();
	cursor.steps.clear();
}

// One step up, through "..", which must be the folder it came down from;
// where it is not (a folder on the way was moved), the cursor starts
// again from the top.
static void
cursor_up(tree_cursor &cursor)
{
	struct stat st;

	cursor.steps.pop_back();
	if (cursor.steps.empty()) {
		reset_cursor(cursor);
		return;
	}
	const cursor_step &back = cursor.steps.back();
	int up = openat(cursor.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (up == -1 || fstat(up, &st) == -1 || st.st_dev != back.device ||
	    st.st_ino != back.inode) {
		if (up != -1)
			close_looked(up);
		reset_cursor(cursor);
		return;
	}
	close_looked(cursor.fd);
	cursor.fd = up;
	cursor.path.resize(back.end);
}

// One step down, into the part of length bytes at part, as open_chain
// takes it: never through a link.
static bool
cursor_down(tree_cursor &cursor, int root, const char *part, size_t length,
    bool output)
{
	char name[NAME_MAX + 1];
	struct stat st;

	if (length > NAME_MAX) {
		errno = ENAMETOOLONG;
		return false;
	}
	std::memcpy(name, part, length);
	name[length] = '\0';
	int next = open_part(cursor.fd == -1 ? root : cursor.fd, name, O_PATH,
	    output);
	if (next == -1)
		return false;
	if (fstat(next, &st) == -1) {
		close_looked(next);
		return false;
	}
	if (cursor.fd != -1)
		close_looked(cursor.fd);
	cursor.fd = next;
	if (!cursor.path.empty())
		cursor.path += '/';
	cursor.path.append(part, length);
	cursor.steps.push_back({st.st_dev, st.st_ino, cursor.path.size()});
	return true;
}

// Whether the cursor's folder is the one at the first length bytes of
// path, or lies on the way to it.
static bool
cursor_on_the_way(const tree_cursor &cursor, const char *path, size_t length)
{
	size_t at = cursor.path.size();

	return at <= length && std::memcmp(cursor.path.data(), path, at) == 0 &&
	    (at == 0 || at == length || path[at] == '/');
}

// Moves the cursor to the folder at the first length bytes of path, up
// to the folder it shares with the cursor's, then down part by part; that
// folder's handle (the cursor's own, or root), or -1.
static int
move_cursor(tree_cursor &cursor, int root, const char *path, size_t length,
    bool output)
{
	while (!cursor_on_the_way(cursor, path, length))
		cursor_up(cursor);
	for (size_t at = cursor.path.size() + (cursor.path.empty() ? 0 : 1);
	    at < length;) {
		const char *slash = static_cast<const char *>(
		    std::memchr(path + at, '/', length - at));
		size_t end = slash == nullptr ? length : static_cast<size_t>(slash - path);
		if (!cursor_down(cursor, root, path + at, end - at, output))
			return -1;
		at = end + 1;
	}
	return cursor.fd == -1 ? root : cursor.fd;
}

int
open_below(const file_tree *tree, bool output, const char *path,
    size_t length, int flags)
{
	const tree_root &top = output ? tree->output : tree->input;
	tree_cursor &cursor = cursors[output ? 1 : 0];
	const char *slash = static_cast<const char *>(
	    memrchr(path, '/', length));
	size_t parent = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
	size_t at = slash == nullptr ? 0 : parent + 1;
	char name[NAME_MAX + 1];

	// The tree's own folder, or a tree whose handles were let go: from
	// the top, every time.
	if (length == 0 || top.fd == -1)
		return open_below_now(tree, output, path, length, flags);
	if (length - at > NAME_MAX) {
		errno = ENAMETOOLONG;
		return -1;
	}
	std::memcpy(name, path + at, length - at);
	name[length - at] = '\0';
	std::lock_guard<std::mutex> lock(cursor.guard);
	int folder = move_cursor(cursor, top.fd, path, parent, output);
	return folder == -1 ? -1 : open_part(folder, name, flags, output);
}

// Opens name below the folder open as folder, resolved as resolve says:
// always below that folder, never through /proc's links to open files.
static int
open_resolved(int folder, const char *name, int flags, uint64_t resolve)
{
	open_how how{};
	long fd = -1;

	how.flags = static_cast<__u64>(flags);
	how.resolve = resolve | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
	// A rename anywhere on the way makes the kernel ask again (EAGAIN).
	for (int tries = 0; tries < BENEATH_TRIES; tries++) {
		fd = syscall(SYS_openat2, folder, name, &how, sizeof how);
		if (fd != -1 || errno != EAGAIN)
			break;
	}
	return static_cast<int>(fd);
}

// Opens the link name in the folder open as folder, following it only
// below that folder. A link out of it fails with EXDEV, and so does any
// link where the kernel cannot hold it below (before openat2).
static int
open_beneath(int folder, const char *name, int flags)
{
	int fd = open_resolved(folder, name, flags, 0);

	if (fd == -1 && (errno == ENOSYS || errno == EAGAIN))
		errno = EXDEV;
	return fd;
}

// The path by parts, the file a link: it may lead anywhere in the input
// folder, by a path from there where the system can take it whole, else
// only below its own folder.
static int
open_by_parts(int root, const char *path, int flags)
{
	const char *slash = std::strrchr(path, '/');
	const char *name = slash == nullptr ? path : slash + 1;
	int parent = root;
	int fd;

	if (slash != nullptr)
		parent = open_chain(root, path, static_cast<size_t>(slash - path),
		    O_PATH, false);
	if (parent == -1)
		return -1;
	fd = openat(parent, name, flags | O_NOFOLLOW);
	if (fd == -1 && errno == ELOOP) {
		if (std::strlen(path) < PATH_CAPACITY)
			fd = open_beneath(root, path, flags);
		else
			fd = open_beneath(parent, name, flags);
	}
	if (parent != root)
		close_looked(parent);
	return fd;
}

int
open_in_tree(const file_tree *tree, const char *path, int flags)
{
	int root = root_fd(tree->input, false);
	int fd = -1;

	if (root == -1)
		return -1;
	// In one call where the path has no link at all; by parts where it
	// has one, is too long, or the kernel cannot (before openat2).
	if (std::strlen(path) < PATH_CAPACITY)
		fd = open_resolved(root, path, flags, RESOLVE_NO_SYMLINKS);
	if (fd == -1 && (errno == ELOOP || errno == ENOSYS ||
	    errno == ENAMETOOLONG || std::strlen(path) >= PATH_CAPACITY))
		fd = open_by_parts(root, path, flags);
	release_root(tree->input, root);
	return fd;
}

// The output folder at the first length bytes of path (less than
// PATH_CAPACITY), in one call that follows no link, as make_folder found
// or made each folder on the way, under the sticky rule where it applies:
// none of them can have been swapped since but by its owner.
static int
open_folder_whole(const file_tree *tree, const char *path, size_t length)
{
	char folder[PATH_CAPACITY];
	int fd;

	if (tree->output.fd == -1) {
		errno = ENOSYS;
		return -1;
	}
	std::memcpy(folder, path, length);
	folder[length] = '\0';
	fd = open_resolved(tree->output.fd, folder,
	    O_RDONLY | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
	// An output folder we may not read can still be named in.
	if (fd == -1 && errno == EACCES)
		fd = open_resolved(tree->output.fd, folder,
		    O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
	return fd;
}

bool
tree_output_missing(const file_tree *tree, const char *path)
{
	int fd;

	if (tree->output.fd == -1 || std::strlen(path) >= PATH_CAPACITY)
		return false;
	fd = open_resolved(tree->output.fd, path,
	    O_PATH | O_NOFOLLOW | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
	if (fd == -1)
		return errno == ENOENT;
	close_looked(fd);
	return false;
}

bool
open_tree_folder(output_file *out, const file_tree *tree, const char *path)
{
	const char *slash = std::strrchr(path, '/');
	const char *name = slash == nullptr ? path : slash + 1;

	if (std::strlen(name) > NAME_MAX) {
		errno = ENAMETOOLONG;
		return false;
	}
	std::strcpy(out->name, name);
	size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
	out->folder = length == 0 || length >= PATH_CAPACITY ? -1
	    : open_folder_whole(tree, path, length);
	// From the top, part by part: the threads of a run, each at its own
	// file, would only move a shared cursor back and forth.
	if (out->folder == -1 && (length == 0 || length >= PATH_CAPACITY ||
	    errno == ENOSYS || errno == EAGAIN))
		out->folder = open_below_now(tree, true, path, length, O_RDONLY);
	return out->folder != -1;
}

run_error
open_tree(const char *name, file_tree **tree)
{
	static file_tree the_tree;
	struct stat st;

	if (std::strlen(name) >= PATH_CAPACITY) {
		errno = ENAMETOOLONG;
		return ERROR_OPEN_INPUT;
	}
	the_tree.input.fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	the_tree.output.fd = -1;
	the_tree.output.name[0] = '\0';
	if (the_tree.input.fd == -1)
		return ERROR_OPEN_INPUT;
	if (fstat(the_tree.input.fd, &st) == -1) {
		close_looked(the_tree.input.fd);
		return ERROR_OPEN_INPUT;
	}
	std::strcpy(the_tree.input.name, name);
	the_tree.input.device = st.st_dev;
	the_tree.input.inode = st.st_ino;
	*tree = &the_tree;
	return RUN_OK;
}

void
spare_tree(file_tree *tree)
{
	if (files_at_once() >= 1)
		return;
	for (tree_cursor &cursor : cursors)
		reset_cursor(cursor);
	close_looked(tree->input.fd);
	close_looked(tree->output.fd);
	tree->input.fd = -1;
	tree->output.fd = -1;
	for (tree_cursor &cursor : cursors)
		reset_cursor(cursor);
	forget_made_folders();
}

void
close_tree(file_tree *tree)
{
	// Only looked through, or written in by files that each flushed
	// their folder: a failed close loses nothing.
	if (tree->input.fd != -1)
		close_looked(tree->input.fd);
	if (tree->output.fd != -1)
		close_looked(tree->output.fd);
	tree->input.fd = -1;
	tree->output.fd = -1;
	for (tree_cursor &cursor : cursors)
		reset_cursor(cursor);
	forget_made_folders();
}
