// The floor of a durable folder run: the system calls that converting a
// whole tree needs when files are made durable in batches, and nothing
// else. It walks IN through folder handles (regular files only; links and
// all else are skipped), makes each output folder that gets a file, and
// converts each file into an unnamed file in its output folder
// (O_TMPFILE), whose write-out starts at once (sync_file_range). A batch
// of such files (64 MiB of text or 4,096 files, fewer where descriptors
// are short) is made durable with one syncfs, then each file is linked to
// its name and each of the batch's folders flushed once (fsync): see
// tree_batch.cc. Its tree is that of `quoril IN OUT /L /B` where IN holds
// only regular files and folders. It prints nothing but errors.
//
//   build/bench/tree_floor IN OUT

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tree_batch.h"

namespace {

constexpr size_t MAX_DEPTH = 2048;
constexpr size_t NAME_SIZE = 256;
// Standard streams, an input file, its output, a folder being made.
constexpr size_t SPARE_FDS = 8;

// One folder of the walk: its input, its output once made (-1 before),
// and its place in the batch.
struct Level {
	DIR *in;
	int out;
	size_t slot;
	char name[NAME_SIZE];
};

Level levels[MAX_DEPTH];
size_t fd_limit;

bool
raise_fd_limit()
{
	rlimit limit;

	if (getrlimit(RLIMIT_NOFILE, &limit) == -1)
		return false;
	limit.rlim_cur = limit.rlim_max;
	if (setrlimit(RLIMIT_NOFILE, &limit) == -1)
		return false;
	fd_limit = static_cast<size_t>(limit.rlim_cur);
	return true;
}

// Makes the batch durable and forgets the walk's places in it.
bool
commit(size_t depth)
{
	bool ok = batch_commit(levels[0].out);
	for (size_t d = 0; d <= depth; d++)
		levels[d].slot = NO_SLOT;
	return ok;
}

// Makes the batch durable where the walk down to depth and one more file
// would want more descriptors than the limit allows.
bool
make_room(size_t depth)
{
	return 2 * (depth + 1) + batch_fds() + SPARE_FDS <= fd_limit ||
	    commit(depth);
}

// Makes the output folders down to depth where they are not made yet.
bool
make_output(size_t depth)
{
	size_t made = depth;

	while (levels[made].out == -1)
		made--;
	for (size_t d = made + 1; d <= depth; d++) {
		int parent = levels[d - 1].out;
		if (mkdirat(parent, levels[d].name, 0755) == -1 && errno != EEXIST) {
			report("cannot make the folder", levels[d].name);
			return false;
		}
		levels[d].out = openat(parent, levels[d].name,
		    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (levels[d].out == -1) {
			report("cannot open the folder", levels[d].name);
			return false;
		}
	}
	return true;
}

// Converts one file of the folder at depth into the batch; false only
// where the batch cannot be made durable.
bool
convert_file(size_t depth, const char *name)
{
	if (!make_room(depth))
		return false;
	int in = openat(dirfd(levels[depth].in), name,
	    O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
	if (in == -1) {
		report("cannot open", name);
		return true;
	}
	if (make_output(depth))
		batch_convert(in, levels[depth].out, levels[depth].slot, name);
	if (close(in) == -1)
		report("cannot close", name);
	return !batch_full() || commit(depth);
}

// Closes the folder at depth, or leaves its output to the batch.
void
leave(size_t depth)
{
	Level &level = levels[depth];

	if (closedir(level.in) == -1)
		report("cannot close the folder", level.name);
	if (level.out == -1)
		return;
	if (level.slot != NO_SLOT)
		batch_leave(level.slot);
	else if (close(level.out) == -1)
		report("cannot close the folder", level.name);
}

bool walk(size_t depth);

bool
enter(size_t depth, const char *name)
{
	if (!make_room(depth + 1))
		return false;
	if (depth + 1 == MAX_DEPTH || 2 * (depth + 2) + SPARE_FDS > fd_limit) {
		errno = EMFILE;
		report("too deep to go into", name);
		return true;
	}
	int fd = openat(dirfd(levels[depth].in), name,
	    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	DIR *in = fd == -1 ? nullptr : fdopendir(fd);
	if (in == nullptr) {
		report("cannot open the folder", name);
		if (fd != -1 && close(fd) == -1)
			report("cannot close the folder", name);
		return true;
	}
	Level &level = levels[depth + 1];
	level.in = in;
	level.out = -1;
	level.slot = NO_SLOT;
	std::snprintf(level.name, sizeof level.name, "%s", name);
	bool ok = walk(depth + 1);
	leave(depth + 1);
	return ok;
}

unsigned char
entry_type(size_t depth, const dirent *entry)
{
	struct stat st;

	if (entry->d_type != DT_UNKNOWN)
		return entry->d_type;
	if (fstatat(dirfd(levels[depth].in), entry->d_name, &st,
	    AT_SYMLINK_NOFOLLOW) == -1) {
		report("cannot look at", entry->d_name);
		return DT_UNKNOWN;
	}
	return S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR :
	    DT_UNKNOWN;
}

bool
walk(size_t depth)
{
	for (;;) {
		errno = 0;
		const dirent *entry = readdir(levels[depth].in);
		if (entry == nullptr) {
			if (errno != 0)
				report("cannot list the folder", levels[depth].name);
			return true;
		}
		const char *name = entry->d_name;
		if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
			continue;
		unsigned char type = entry_type(depth, entry);
		bool ok = type == DT_REG ? convert_file(depth, name) :
		    type == DT_DIR ? enter(depth, name) : true;
		if (!ok)
			return false;
	}
}

} // namespace

int
main(int argc, char *argv[])
{
	if (argc != 3) {
		std::fputs("usage: tree_floor IN OUT\n", stderr);
		return 2;
	}
	if (!raise_fd_limit()) {
		report("cannot raise the limit of open files", "");
		return 1;
	}
	if (mkdir(argv[2], 0755) == -1 && errno != EEXIST) {
		report("cannot make the folder", argv[2]);
		return 1;
	}
	Level &top = levels[0];
	top.in = opendir(argv[1]);
	top.out = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	top.slot = NO_SLOT;
	std::snprintf(top.name, sizeof top.name, "%s", argv[1]);
	if (top.in == nullptr || top.out == -1) {
		report("cannot open", top.in == nullptr ? argv[1] : argv[2]);
		return 1;
	}
	bool ok = walk(0) && commit(0);
	leave(0);
	return ok && !any_failure() ? 0 : 1;
}
