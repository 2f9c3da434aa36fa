// The two states of the simulated disk, and what a flush moves from one to
// the other. Nothing reaches the disk state but a flush: a name made,
// moved or removed in a folder only with fsync of that folder, a file's
// text, size and mode only with fsync of that file (fdatasync: all but the
// mode). No order holds between them, as on XFS or btrfs: a folder's fsync
// may put on the disk a name whose file's text never got there, which then
// holds only what its file's last fsync put there, or nothing.
//
// A real file system also writes its names back on its own, at any time
// (a journal commit), and often before the data of the files they name
// (XFS, ext4's delayed allocation). So after each change of a name a
// second kind of snapshot shows the worst of that: every folder's names as
// they are now, each file's text as its last flush left it.

#include "tree.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t MAX_ENTRIES = 1024;
constexpr int MAX_DEPTH = 32;

struct entry {
	uint64_t parent;
	uint64_t child;  // 0: a free slot
	char name[NAME_CAP];
};

entry live[MAX_ENTRIES];
entry disk[MAX_ENTRIES];
uint64_t next_inode = ROOT;
char snapshot_folder[PATH_MAX];
unsigned snapshots;

entry *
find(entry *table, uint64_t parent, const char *name)
{
	for (size_t i = 0; i < MAX_ENTRIES; i++)
		if (table[i].child != 0 && table[i].parent == parent &&
		    std::strcmp(table[i].name, name) == 0)
			return &table[i];
	return nullptr;
}

entry *
free_slot(entry *table)
{
	for (size_t i = 0; i < MAX_ENTRIES; i++)
		if (table[i].child == 0)
			return &table[i];
	return nullptr;
}

// The live path of ino into path, for the snapshot's heading.
bool
live_path(uint64_t ino, char *path, size_t size, int depth)
{
	if (ino == ROOT) {
		path[0] = '\0';
		return true;
	}
	for (size_t i = 0; i < MAX_ENTRIES && depth < MAX_DEPTH; i++) {
		if (live[i].child != ino ||
		    !live_path(live[i].parent, path, size, depth + 1))
			continue;
		size_t n = std::strlen(path);
		std::snprintf(path + n, size - n, "%s%s", n > 0 ? "/" : "",
		    live[i].name);
		return true;
	}
	return false;
}

// Writes the disk's tree below folder: "d PATH" for a folder, "f SIZE
// PATH" and then the text and a newline for a file.
void
dump_folder(FILE *f, const entry *table, uint64_t folder, const char *prefix,
    int depth)
{
	char path[PATH_MAX];

	if (depth > MAX_DEPTH)
		return;
	for (size_t i = 0; i < MAX_ENTRIES; i++) {
		const entry &e = table[i];
		if (e.child == 0 || e.parent != folder)
			continue;
		int n = std::snprintf(path, sizeof path, "%s%s%s", prefix,
		    prefix[0] != '\0' ? "/" : "", e.name);
		if (n < 0 || static_cast<size_t>(n) >= sizeof path)
			continue;
		const file_state &s = inodes[e.child].disk;
		if (S_ISDIR(inodes[e.child].now.mode)) {
			std::fprintf(f, "d %s\n", path);
			dump_folder(f, table, e.child, path, depth + 1);
			continue;
		}
		std::fprintf(f, "f %zu %s\n", s.size, path);
		std::fwrite(s.data, 1, s.size, f);
		std::fputc('\n', f);
	}
}

// Writes the next snapshot, of names from table: its heading says what,
// and on what path.
bool
snapshot(const char *what, const char *path, const entry *table)
{
	char name[PATH_MAX + 16];

	snapshots++;
	std::snprintf(name, sizeof name, "%s/%04u", snapshot_folder, snapshots);
	FILE *f = std::fopen(name, "wx");
	if (f == nullptr)
		return false;
	std::fprintf(f, "# %s %s\n", what, path[0] != '\0' ? path : ".");
	dump_folder(f, table, ROOT, "", 0);
	bool ok = std::ferror(f) == 0;
	return std::fclose(f) == 0 && ok;
}

bool
flush_snapshot(const char *what, uint64_t ino)
{
	char path[PATH_MAX];

	if (!live_path(ino, path, sizeof path, 0))
		std::snprintf(path, sizeof path, "(no name)");
	return snapshot(what, path, disk);
}

}  // namespace

inode inodes[MAX_INODES];

void
tree_init()
{
	(void)new_inode(S_IFDIR | 0755);
}

uint64_t
new_inode(mode_t mode)
{
	if (next_inode >= MAX_INODES)
		return 0;
	inode &n = inodes[next_inode];
	n.used = true;
	n.now.mode = mode;
	n.now.size = 0;
	// What a crash shows of a file whose name got to the disk before any
	// of its text did: an empty file.
	n.disk.mode = mode;
	n.disk.size = 0;
	return next_inode++;
}

uint64_t
find_entry(uint64_t parent, const char *name)
{
	entry *e = find(live, parent, name);
	return e != nullptr ? e->child : 0;
}

bool
set_entry(uint64_t parent, const char *name, uint64_t child)
{
	entry *e = find(live, parent, name);

	if (e == nullptr && child != 0)
		e = free_slot(live);
	if (e == nullptr)
		return child == 0;
	e->parent = parent;
	e->child = child;
	std::snprintf(e->name, sizeof e->name, "%s", name);
	return true;
}

void
move_entry(uint64_t parent, const char *name, uint64_t newparent,
    const char *newname)
{
	entry *e = find(live, parent, name);

	e->parent = newparent;
	std::snprintf(e->name, sizeof e->name, "%s", newname);
}

bool
is_empty(uint64_t folder)
{
	for (size_t i = 0; i < MAX_ENTRIES; i++)
		if (live[i].child != 0 && live[i].parent == folder)
			return false;
	return true;
}

void
list_entries(uint64_t folder, long offset,
    bool (*fn)(void *arg, uint64_t child, const char *name, long next),
    void *arg)
{
	for (size_t i = static_cast<size_t>(offset); i < MAX_ENTRIES; i++)
		if (live[i].child != 0 && live[i].parent == folder &&
		    !fn(arg, live[i].child, live[i].name, static_cast<long>(i + 1)))
			return;
}

bool
flush_file(uint64_t ino, bool datasync)
{
	inode &n = inodes[ino];
	mode_t mode = n.disk.mode;

	std::memcpy(n.disk.data, n.now.data, n.now.size);
	n.disk.size = n.now.size;
	n.disk.mode = datasync ? mode : n.now.mode;
	return flush_snapshot(datasync ? "fdatasync" : "fsync", ino);
}

bool
flush_folder(uint64_t ino)
{
	for (size_t i = 0; i < MAX_ENTRIES; i++)
		if (disk[i].child != 0 && disk[i].parent == ino)
			disk[i].child = 0;
	size_t j = 0;
	for (size_t i = 0; i < MAX_ENTRIES; i++) {
		if (live[i].child == 0 || live[i].parent != ino)
			continue;
		while (j < MAX_ENTRIES && disk[j].child != 0)
			j++;
		if (j == MAX_ENTRIES)
			return false;
		disk[j] = live[i];
	}
	return flush_snapshot("fsyncdir", ino);
}

bool
flush_all()
{
	for (uint64_t i = ROOT; i < next_inode; i++)
		inodes[i].disk = inodes[i].now;
	std::memcpy(disk, live, sizeof disk);
	return snapshot("syncfs", ".", disk);
}

bool
names_written_back(const char *op, uint64_t parent, const char *name)
{
	char what[64];
	char path[PATH_MAX];

	if (!live_path(parent, path, sizeof path, 0))
		path[0] = '\0';
	size_t n = std::strlen(path);
	std::snprintf(path + n, sizeof path - n, "%s%s", n > 0 ? "/" : "", name);
	std::snprintf(what, sizeof what, "names written back after %s", op);
	return snapshot(what, path, live);
}

void
set_snapshot_folder(const char *path)
{
	std::snprintf(snapshot_folder, sizeof snapshot_folder, "%s", path);
}
