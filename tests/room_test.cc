// End-to-end tests of the room an old text written over in place needs
// (POSIX): the whole new text must be sure to fit before a byte of the old
// one is touched, under a file-size limit and on a file system that
// copies what it writes.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "program.h"

namespace {

// A file-size limit (ulimit -f: 1,024 bytes here) counts for an old text
// written over in place too: a new text past the limit is refused with 27
// before the old one is touched (the reservation, with FALLOC_FL_KEEP_SIZE,
// went past the limit, and the write tore the old text halfway). One
// within the limit is written, however long the old text was. Through
// descriptor 3, as anyone may; in a read-only folder, as nobody.
TEST_F(Quoril, FileSizeLimitRefusesAnOldTextInPlaceWhole)
{
	POSIX_ONLY();
	const std::string old = repeat("old text\n", 1000);
	const std::string long_input = repeat("\xE9", 500);
	struct {
		const char *name;
		bool nobody;
		std::string output;   // what the shell opens as 3, and what it is
		std::vector<std::string> args;
	} cases[] = {
	    {"through descriptor 3", false, "j", {"/proc/self/fd/3", "/O"}},
	    {"in a read-only folder", true, "ro/j", {"ro/j", "/O"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		wrapper_.clear();
		make({{"long.txt", long_input}, {"short.txt", "caf\xE9"}, {c.output, old}});
		if (c.nobody) {
			fs::permissions(work_ / c.output, fs::perms(0666));
			fs::permissions(work_ / "ro", fs::perms(0555));
			if (geteuid() == 0 && !as_nobody())
				GTEST_SKIP() << "nobody cannot run the program here";
		}
		std::vector<std::string> shell = {"/bin/sh", "-c",
		    "ulimit -f 1 && exec 3<>" + c.output + " && exec \"$0\" \"$@\""};
		wrapper_.insert(wrapper_.end(), shell.begin(), shell.end());
		std::vector<std::string> args = {"long.txt"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		expect(args, failed(ERROR_WRITE_OUTPUT, SIZE_LIMIT));
		EXPECT_TRUE(slurp(work_ / c.output) == old);
		args[0] = "short.txt";
		expect(args, replaced(1));
		EXPECT_EQ(slurp(work_ / c.output), "caf&#233;");
	}
	std::error_code absent;
	fs::permissions(work_ / "ro", fs::perms(0755), absent);
}

// A small btrfs, made in an image file and mounted at work_/mnt, where we
// may (root, loop devices, mkfs.btrfs): with mixed block groups, as
// mkfs.btrfs makes the smallest, unless split.
class CopyOnWrite : public Quoril {
protected:
	bool mounted_ = false;
	bool overlaid_ = false;
	fs::path mnt_;
	const char *image_ = "-s 32M";
	const char *mixed_ = " -M";

	void
	SetUp() override
	{
		Quoril::SetUp();
		POSIX_ONLY();
		mnt_ = work_ / "mnt";
		fs::create_directory(mnt_);
		const std::string image = (root_ / "btrfs.img").string();
		const std::string setup = std::string("truncate ") + image_ + " " +
		    image + " && mkfs.btrfs -q" + mixed_ + " " + image +
		    " && mount -o loop " + image + " " + mnt_.string();
		if (std::system(("(" + setup + ") >/dev/null 2>&1").c_str()) != 0)
			GTEST_SKIP() << "cannot mount a btrfs image here";
		mounted_ = true;
	}

	void
	TearDown() override
	{
		if (overlaid_)
			umount2((work_ / "ov").c_str(), MNT_DETACH);
		if (mounted_)
			umount2(mnt_.c_str(), MNT_DETACH);
		Quoril::TearDown();
	}

	// Mounts an overlay at work_/ov, whose upper layer, where every file
	// written through it goes, lies on the btrfs; where we may.
	bool
	overlay()
	{
		fs::create_directories(work_ / "lower");
		fs::create_directories(mnt_ / "upper");
		fs::create_directories(mnt_ / "work");
		fs::create_directory(work_ / "ov");
		const std::string options = "lowerdir=" + (work_ / "lower").string() +
		    ",upperdir=" + (mnt_ / "upper").string() + ",workdir=" +
		    (mnt_ / "work").string();
		overlaid_ = mount("overlay", (work_ / "ov").c_str(), "overlay", 0,
		    options.c_str()) == 0;
		return overlaid_;
	}

	// Writes zeros to the file at path until the disk is full, or until
	// limit bytes, and puts them on the disk.
	static void
	fill(const fs::path &path, uint64_t limit)
	{
		static const char zeros[65536] = {};
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		ASSERT_NE(fd, -1);
		for (uint64_t done = 0; done < limit;) {
			ssize_t n = write(fd, zeros, std::min<uint64_t>(sizeof zeros, limit - done));
			if (n <= 0) {
				ASSERT_EQ(errno, ENOSPC);
				break;
			}
			done += static_cast<uint64_t>(n);
		}
		EXPECT_EQ(fsync(fd), 0);
		close(fd);
		sync();
	}

	uint64_t
	available()
	{
		struct statvfs fs;
		EXPECT_EQ(statvfs(mnt_.c_str(), &fs), 0);
		return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
	}
};

// On btrfs every write goes to new blocks, so the blocks of the old text
// hold no room for the new one, and fallocate over them reserves none. A
// new text that the free space cannot hold is refused with 28, the old
// text whole (it was written into until the disk was full: 0.5 MB of new
// text, then the old); one that it can hold is written. The same holds
// for a file of an overlay (as containers use) whose upper layer lies on
// btrfs: the overlay's own type hid the copying below it, and the old
// text was torn.
TEST_F(CopyOnWrite, OldTextIsWrittenOverOnlyWhereTheFreeSpaceHoldsTheNew)
{
	const std::string old = repeat("old text\n", 450000);       // 4 MB
	const std::string input = repeat("\xE9", 500000);           // 3 MB of text
	const struct {
		const char *name;
		const char *output;   // the old text, and what the shell opens as 3
		bool overlay;
	} cases[] = {
	    {"on btrfs", "mnt/j", false},
	    {"through an overlay on btrfs", "ov/j", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The last case: the first one has been checked.
		if (c.overlay && !overlay())
			GTEST_SKIP() << "cannot mount an overlay here";
		make({{"in.txt", input}, {c.output, old}});
		fill(mnt_ / "big", 8 << 20);
		fill(mnt_ / "some", 512 << 10);
		fill(mnt_ / "rest", UINT64_MAX);
		fs::remove(mnt_ / "some");
		sync();
		// Precondition: some room, less than the new text's.
		ASSERT_LT(available(), input.size() * 6);
		wrapper_ = {"/bin/sh", "-c", std::string("exec 3<>") + c.output +
		    " && exec \"$0\" \"$@\""};

		expect({"in.txt", "/proc/self/fd/3", "/O", "/L"},
		    failed(ERROR_WRITE_OUTPUT, DISK_FULL));
		EXPECT_TRUE(slurp(work_ / c.output) == old);
		fs::remove(mnt_ / "big");
		sync();
		expect({"in.txt", "/proc/self/fd/3", "/O", "/L"}, replaced(500000));
		EXPECT_TRUE(slurp(work_ / c.output) == repeat("&#233;", 500000));
		fs::remove(work_ / c.output);
		fs::remove(mnt_ / "rest");
		sync();
	}
}

// The same with data and metadata apart, as on any btrfs past 1 GB: a
// sparse image of 128 MB.
class SplitCopyOnWrite : public CopyOnWrite {
protected:
	SplitCopyOnWrite()
	{
		image_ = "-s 128M";
		mixed_ = "";
	}
};

// The free space that btrfs reports counts a text written over an old
// one only once its changes are on the disk, some 30 s later: a second
// run right after a first one saw the room that the first had taken, went
// on, and tore its old text. Room for one 3 MB text here, not for two:
// the second is refused with 28, its old text whole.
TEST_F(SplitCopyOnWrite, EachTextFindsTheRoomTheLastOneLeft)
{
	const std::string old = repeat("old text\n", 120000);       // 1 MB
	const std::string input = repeat("\xE9", 500000);           // 3 MB of text
	make({{"in.txt", input}, {"mnt/a", old}, {"mnt/b", old}});
	fill(mnt_ / "some", 4400 << 10);
	fill(mnt_ / "rest", UINT64_MAX);
	fs::remove(mnt_ / "some");
	sync();
	// Precondition: room for one new text, and not for a second one once
	// the first one's old text is let go.
	ASSERT_GT(available(), input.size() * 6);
	ASSERT_LT(available(), 2 * input.size() * 6 - old.size());

	wrapper_ = {"/bin/sh", "-c", "exec 3<>mnt/a && exec \"$0\" \"$@\""};
	expect({"in.txt", "/proc/self/fd/3", "/O", "/L"}, replaced(500000));
	wrapper_ = {"/bin/sh", "-c", "exec 3<>mnt/b && exec \"$0\" \"$@\""};
	expect({"in.txt", "/proc/self/fd/3", "/O", "/L"}, failed(ERROR_WRITE_OUTPUT, DISK_FULL));
	EXPECT_TRUE(slurp(mnt_ / "a") == repeat("&#233;", 500000));
	EXPECT_TRUE(slurp(mnt_ / "b") == old);
}

// Two files of one folder run, each written over in place (as nobody, in
// a read-only folder), take turns: the second looks at the free space
// once the first is done. strace holds each as it reserves, so that both
// had looked before either wrote, and both went on: one of them tore.
// Either may come first.
TEST_F(SplitCopyOnWrite, FilesOfOneRunTakeTurns)
{
	NEEDS_STRACE();
	const std::string old = repeat("old text\n", 120000);       // 1 MB
	const std::string input = repeat("\xE9", 500000);           // 3 MB of text
	const std::string text = repeat("&#233;", 500000);
	make({{"in/a.txt", input}, {"in/b.txt", input}, {"mnt/out/a.txt", old},
	    {"mnt/out/b.txt", old}});
	for (const char *name : {"in/a.txt", "in/b.txt"})
		ASSERT_EQ(chown((work_ / name).c_str(), 65534, 65534), 0);
	for (const char *name : {"mnt/out/a.txt", "mnt/out/b.txt"})
		fs::permissions(work_ / name, fs::perms(0666));
	fs::permissions(mnt_ / "out", fs::perms(0555));
	fs::permissions(mnt_, fs::perms(0755));
	if (!as_nobody())
		GTEST_SKIP() << "nobody cannot run the program here";
	fill(mnt_ / "some", 4400 << 10);
	fill(mnt_ / "rest", UINT64_MAX);
	fs::remove(mnt_ / "some");
	sync();
	ASSERT_GT(available(), input.size() * 6);
	ASSERT_LT(available(), 2 * input.size() * 6 - old.size());
	std::vector<std::string> traced = strace({"-f", "-o", "/dev/null", "-e",
	    "trace=fallocate", "-e", "inject=fallocate:delay_enter=3000000"});
	wrapper_.insert(wrapper_.begin(), traced.begin(), traced.end());

	Result r = run({"in", "mnt/out", "/O", "/L"});
	bool a_first = slurp(mnt_ / "out/a.txt") == text;
	const Outcome done = replaced(500000);
	const Outcome refused = failed(ERROR_WRITE_OUTPUT, DISK_FULL);
	EXPECT_EQ(r.out, folder_report({{"a.txt", folder_line(a_first ? done : refused)},
	    {"b.txt", folder_line(a_first ? refused : done)}}, 1, 1, 500000));
	EXPECT_TRUE(slurp(mnt_ / "out/a.txt") == (a_first ? text : old));
	EXPECT_TRUE(slurp(mnt_ / "out/b.txt") == (a_first ? old : text));
	fs::permissions(mnt_ / "out", fs::perms(0755));
}

} // namespace
