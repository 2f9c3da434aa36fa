// crashfs: a file system in memory that shows what a power cut would
// leave, after the manner of lazyfs and CrashMonkey.
//
//     crashfs MOUNTPOINT SNAPSHOT_FOLDER
//
// Every file and folder is kept twice (tree.cc): as the programs see it,
// and as it is on the simulated disk, which only a flush changes: fsync
// or fdatasync of a file, fsync of a folder. Since nothing else changes
// the disk, a crash anywhere between flush k and flush k+1 leaves what
// was on the disk right after flush k. So there is no crash to trigger:
// after each flush, before it returns, the disk's whole tree is written to
// SNAPSHOT_FOLDER/NNNN (numbered from 1 from the mount on), and a harness
// checks each one after a single run of the program (record and replay,
// as CrashMonkey does). The program runs on undisturbed. After each change
// of a name, one more snapshot shows what a crash could leave if the
// system wrote its names back on its own just then: every name as it is,
// no text past its file's last flush.
//
// What the kernel passes on (seen on Linux 6.18 with libfuse 3.14): fsync,
// fdatasync and a folder's fsync arrive as FUSE_FSYNC and FUSE_FSYNCDIR.
// syncfs(2) and sync(2) send nothing: the kernel sends FUSE_SYNCFS only
// to virtiofs, and writes reach us at once (no writeback cache), so there
// is nothing of ours for them to flush. The harness holds the program at
// those calls and sets the attribute user.crashfs.sync on the root, which
// flushes everything: one flush point. O_TMPFILE fails with EOPNOTSUPP:
// the kernel has FUSE_TMPFILE, but libfuse 3.14 does not pass it on, so
// programs fall back to named temporary files here.
//
// Runs in the foreground, one request at a time; prints "ready" once
// mounted. Exits 77 when FUSE cannot be mounted here.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ops.h"
#include "tree.h"

void
fill_attr(uint64_t ino, struct stat *st)
{
	const file_state &s = inodes[ino].now;

	std::memset(st, 0, sizeof *st);
	st->st_ino = ino;
	st->st_mode = s.mode;
	st->st_nlink = S_ISDIR(s.mode) ? 2 : 1;
	st->st_size = static_cast<off_t>(s.size);
	st->st_blksize = 4096;
}

void
reply_entry(fuse_req_t req, uint64_t ino)
{
	fuse_entry_param e{};

	e.ino = ino;
	fill_attr(ino, &e.attr);
	fuse_reply_entry(req, &e);
}

namespace {

bool
valid(uint64_t ino)
{
	return ino < MAX_INODES && inodes[ino].used;
}

void
op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
	struct stat st;

	if (!valid(ino))
		return (void)fuse_reply_err(req, ENOENT);
	fill_attr(ino, &st);
	fuse_reply_attr(req, &st, 0);
}

void
op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set,
    fuse_file_info *)
{
	file_state &s = inodes[ino].now;
	struct stat st;

	if ((to_set & FUSE_SET_ATTR_SIZE) != 0) {
		size_t size = static_cast<size_t>(attr->st_size);
		if (size > FILE_CAP)
			return (void)fuse_reply_err(req, EFBIG);
		if (size > s.size)
			std::memset(s.data + s.size, 0, size - s.size);
		s.size = size;
	}
	if ((to_set & FUSE_SET_ATTR_MODE) != 0)
		s.mode = (s.mode & S_IFMT) | (attr->st_mode & 07777);
	fill_attr(ino, &st);
	fuse_reply_attr(req, &st, 0);
}

void
op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
    fuse_file_info *)
{
	const file_state &s = inodes[ino].now;
	size_t start = static_cast<size_t>(off);

	if (start >= s.size)
		return (void)fuse_reply_buf(req, nullptr, 0);
	fuse_reply_buf(req, s.data + start,
	    size < s.size - start ? size : s.size - start);
}

void
op_write(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size,
    off_t off, fuse_file_info *)
{
	file_state &s = inodes[ino].now;
	size_t start = static_cast<size_t>(off);

	if (start > FILE_CAP || size > FILE_CAP - start)
		return (void)fuse_reply_err(req, EFBIG);
	if (start > s.size)
		std::memset(s.data + s.size, 0, start - s.size);
	std::memcpy(s.data + start, buf, size);
	if (start + size > s.size)
		s.size = start + size;
	fuse_reply_write(req, size);
}

void
op_fsync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info *)
{
	fuse_reply_err(req, flush_file(ino, datasync != 0) ? 0 : EIO);
}

void
op_fsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info *)
{
	fuse_reply_err(req, flush_folder(ino) ? 0 : EIO);
}

// The harness's syncfs and sync, which the kernel never passes on: the
// attribute user.crashfs.sync set on the root. No other attribute is kept.
void
op_setxattr(fuse_req_t req, fuse_ino_t ino, const char *name, const char *,
    size_t, int)
{
	if (ino != ROOT || std::strcmp(name, "user.crashfs.sync") != 0)
		return (void)fuse_reply_err(req, ENOTSUP);
	fuse_reply_err(req, flush_all() ? 0 : EIO);
}

// A close: not a flush point, it puts nothing on the disk.
void
op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info *)
{
	fuse_reply_err(req, 0);
}

}  // namespace

int
main(int argc, char *argv[])
{
	fuse_lowlevel_ops ops{};
	char *fuse_argv[] = {argv[0], const_cast<char *>("-o"),
	    const_cast<char *>("fsname=crashfs,subtype=crashfs")};
	fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);

	if (argc != 3) {
		std::fprintf(stderr, "usage: crashfs MOUNTPOINT SNAPSHOT_FOLDER\n");
		return 2;
	}
	tree_init();
	set_snapshot_folder(argv[2]);
	ops.lookup = op_lookup;
	ops.getattr = op_getattr;
	ops.setattr = op_setattr;
	ops.mkdir = op_mkdir;
	ops.create = op_create;
	ops.link = op_link;
	ops.unlink = op_unlink;
	ops.rmdir = op_unlink;
	ops.rename = op_rename;
	ops.read = op_read;
	ops.write = op_write;
	ops.flush = op_flush;
	ops.setxattr = op_setxattr;
	ops.fsync = op_fsync;
	ops.fsyncdir = op_fsyncdir;
	ops.readdir = op_readdir;
	fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
	fuse_opt_free_args(&args);
	if (se == nullptr)
		return 2;
	if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, argv[1]) != 0) {
		fuse_session_destroy(se);
		return 77;
	}
	std::printf("ready\n");
	std::fflush(stdout);
	int status = fuse_session_loop(se);
	fuse_session_unmount(se);
	fuse_remove_signal_handlers(se);
	fuse_session_destroy(se);
	return status == 0 ? 0 : 1;
}
