// crashfs's operations on names: each change of a name is followed by the
// snapshot of what a write-back of names would leave just then.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE
#include <cstring>

#include "ops.h"
#include "tree.h"

namespace {

// After a change of names: the snapshot of what a write-back of names
// would leave. Replies EIO if it could not be written.
bool
written_back(fuse_req_t req, const char *op, uint64_t parent,
    const char *name)
{
	// On failure the live change of names stays made, and the reply is EIO, sent here so callers
	// only return.
	if (names_written_back(op, parent, name))
		return true;
	fuse_reply_err(req, EIO);
	return false;
}

void
make(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode,
    fuse_file_info *fi)
{
	// Checked before new_inode, so an existing name uses up no inode number.
	if (find_entry(parent, name) != 0)
		return (void)fuse_reply_err(req, EEXIST);
	uint64_t ino = new_inode(mode);
	if (ino == 0 || !set_entry(parent, name, ino))
		return (void)fuse_reply_err(req, ENOSPC);
	// fi is null only for mkdir, which names the snapshot's heading, e.g. "names written back
	// after mkdir a/b".
	if (!written_back(req, fi == nullptr ? "mkdir" : "create", parent, name))
		return;
	if (fi == nullptr)
		return reply_entry(req, ino);
	fuse_entry_param e{};
	e.ino = ino;
	fill_attr(ino, &e.attr);
	fuse_reply_create(req, &e, fi);
}

// One readdir reply: the buffer, its capacity, and the bytes filled so far.
struct listing {
	fuse_req_t req;
	char *buf;
	size_t size;
	size_t used;
};

bool
add_entry(void *arg, uint64_t child, const char *name, long next)
{
	listing *l = static_cast<listing *>(arg);
	struct stat st;

	fill_attr(child, &st);
	// fuse_add_direntry returns the size the entry needs even when it does not fit; then nothing
	// is added and the listing stops, and the next readdir resumes at that entry through the
	// offset of the one before.
	size_t n = fuse_add_direntry(l->req, l->buf + l->used, l->size - l->used,
	    name, &st, next);
	if (n > l->size - l->used)
		return false;
	l->used += n;
	return true;
}

}  // namespace

void
op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	uint64_t ino = find_entry(parent, name);

	if (ino == 0)
		fuse_reply_err(req, ENOENT);
	else
		reply_entry(req, ino);
}

void
op_mkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode)
{
	make(req, parent, name, S_IFDIR | (mode & 07777), nullptr);
}

void
op_create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode,
    fuse_file_info *fi)
{
	make(req, parent, name, S_IFREG | (mode & 07777), fi);
}

void
op_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char *name)
{
	if (find_entry(parent, name) != 0)
		return (void)fuse_reply_err(req, EEXIST);
	if (!set_entry(parent, name, ino))
		return (void)fuse_reply_err(req, ENOSPC);
	if (written_back(req, "link", parent, name))
		reply_entry(req, ino);
}

void
op_unlink(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	uint64_t ino = find_entry(parent, name);

	if (ino == 0)
		return (void)fuse_reply_err(req, ENOENT);
	// A folder is removed only when it has no live entries.
	if (S_ISDIR(inodes[ino].now.mode) && !is_empty(ino))
		return (void)fuse_reply_err(req, ENOTEMPTY);
	(void)set_entry(parent, name, 0);
	if (written_back(req, "unlink", parent, name))
		fuse_reply_err(req, 0);
}

void
op_rename(fuse_req_t req, fuse_ino_t parent, const char *name,
    fuse_ino_t newparent, const char *newname, unsigned int flags)
{
	uint64_t ino = find_entry(parent, name);
	uint64_t old = find_entry(newparent, newname);

	// Only RENAME_NOREPLACE is accepted; any other flag gives EINVAL.
	if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0)
		return (void)fuse_reply_err(req, EINVAL);
	if (ino == 0)
		return (void)fuse_reply_err(req, ENOENT);
	if (old != 0 && (flags & RENAME_NOREPLACE) != 0)
		return (void)fuse_reply_err(req, EEXIST);
	if (old != 0 && S_ISDIR(inodes[old].now.mode) && !is_empty(old))
		return (void)fuse_reply_err(req, ENOTEMPTY);
	// Both names already lead to the same inode (the same entry, or two links): nothing changes
	// and no snapshot is written.
	if (old == ino)
		return (void)fuse_reply_err(req, 0);
	(void)set_entry(newparent, newname, 0);
	move_entry(parent, name, newparent, newname);
	if (written_back(req, "rename", newparent, newname))
		fuse_reply_err(req, 0);
}

void
op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
    fuse_file_info *)
{
	char buf[65536];
	// At most 64 KiB per reply, or less if the kernel asks for less.
	listing l{req, buf, size < sizeof buf ? size : sizeof buf, 0};

	// off is the next value given with the last entry sent, one past its slot in the table; 0
	// starts at the first slot.
	list_entries(ino, static_cast<long>(off), add_entry, &l);
	fuse_reply_buf(req, buf, l.used);
}
