// The batch of bench/tree_floor (see tree_batch.h).

#include "tree_batch.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Files are read in pieces of this size; a batch is full at BATCH_FILES files or BATCH_TEXT bytes
// of output, whichever comes first.
constexpr size_t PIECE = 64 * 1024;
constexpr size_t BATCH_FILES = 4096;
constexpr size_t BATCH_TEXT = size_t{64} << 20;
constexpr size_t NAME_SIZE = 256;

struct Reference {
	char text[8];
	size_t size;
};

// 0x80..0xFF become "&#128;".."&#255;", 0x00 goes, the rest stay.
constexpr std::array<Reference, 256>
make_table()
{
	std::array<Reference, 256> table{};

	for (size_t b = 0; b < 256; b++) {
		Reference &r = table[b];
		if (b < 0x80) {
			r.text[0] = static_cast<char>(b);
			r.size = b == 0 ? 0 : 1;
			continue;
		}
		// Every byte from 0x80 up has three decimal digits: 0xE9 is 233 and becomes &#233;, six
		// bytes.
		const char text[] = {'&', '#', static_cast<char>('0' + b / 100),
		    static_cast<char>('0' + b / 10 % 10),
		    static_cast<char>('0' + b % 10), ';'};
		for (size_t i = 0; i < sizeof text; i++)
			r.text[i] = text[i];
		r.size = sizeof text;
	}
	return table;
}

constexpr std::array<Reference, 256> TABLE = make_table();

struct Pending {
	int fd;
	size_t folder;
	size_t name;
};

struct Folder {
	int fd;
	bool left;
};

struct Batch {
	Pending files[BATCH_FILES];
	size_t file_count;
	Folder folders[BATCH_FILES];
	size_t folder_count;
	char names[BATCH_FILES * NAME_SIZE];
	size_t names_used;
	size_t text;
};

Batch batch;
unsigned char input[PIECE];
// Six bytes per input byte plus the 8-byte copy: the last entry can start at 6 × (PIECE − 1), and
// its memcpy ends 2 bytes past 6 × PIECE.
char output[PIECE * 6 + 8];
bool failed;

size_t
convert(const unsigned char *in, size_t size, char *out)
{
	char *start = out;

	// Each entry is copied whole, 8 bytes, and only its size kept.
	for (size_t i = 0; i < size; i++) {
		const Reference &r = TABLE[in[i]];
		std::memcpy(out, r.text, 8);
		// The next entry's copy overwrites whatever lies past r.size.
		out += r.size;
	}
	return static_cast<size_t>(out - start);
}

bool
write_all(int fd, const char *p, size_t n)
{
	while (n > 0) {
		ssize_t w = write(fd, p, n);
		if (w == -1)
			return false;
		p += w;
		n -= static_cast<size_t>(w);
	}
	return true;
}

// Converts all of in into out; adds the size written to text.
bool
copy_converted(int in, int out, size_t &text, const char *name)
{
	for (;;) {
		ssize_t n = read(in, input, sizeof input);
		if (n == -1) {
			report("cannot read", name);
			return false;
		}
		if (n == 0)
			return true;
		size_t size = convert(input, static_cast<size_t>(n), output);
		if (!write_all(out, output, size)) {
			report("cannot write the output of", name);
			return false;
		}
		text += size;
	}
}

bool
start_write_out(int fd, const char *name)
{
	// A length of 0 covers the whole file; this only starts writeback, without waiting for it, so
	// the later syncfs has less left to do.
	if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0)
		return true;
	report("cannot start writing", name);
	return false;
}

void
add(int fd, int folder, size_t &slot, const char *name, size_t text)
{
	// slot is the caller's index of this folder in the batch; NO_SLOT means the folder is not
	// there yet, and its first file adds it. batch_commit empties folders, so a slot from before a
	// commit no longer names that folder.
	if (slot == NO_SLOT) {
		slot = batch.folder_count++;
		batch.folders[slot] = Folder{folder, false};
	}
	size_t size = std::strlen(name) + 1;
	std::memcpy(batch.names + batch.names_used, name, size);
	// Names are kept by offset into names, each with its terminating zero.
	batch.files[batch.file_count++] = Pending{fd, slot, batch.names_used};
	batch.names_used += size;
	batch.text += text;
}

} // namespace

void
report(const char *what, const char *name)
{
	// Reads errno, so it must come straight after the failing call; failed stays set for the rest
	// of the run.
	std::fprintf(stderr, "tree_floor: %s %s: %s\n", what, name,
	    std::strerror(errno));
	failed = true;
}

bool
any_failure()
{
	return failed;
}

void
batch_convert(int in, int folder, size_t &slot, const char *name)
{
	// O_TMPFILE makes a file with no name in folder; it gets one only when batch_commit links it,
	// and goes away if closed before that.
	int out = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
	if (out == -1) {
		report("cannot make the output of", name);
		return;
	}
	size_t text = 0;
	if (copy_converted(in, out, text, name) && start_write_out(out, name)) {
		add(out, folder, slot, name, text);
		return;
	}
	if (close(out) == -1)
		report("cannot close the output of", name);
}

bool
batch_full()
{
	return batch.file_count == BATCH_FILES || batch.text >= BATCH_TEXT;
}

size_t
batch_fds()
{
	// One descriptor per pending file and one per folder, all held until batch_commit.
	return batch.file_count + batch.folder_count;
}

void
batch_leave(size_t slot)
{
	// A left folder's descriptor is closed by batch_commit after its flush.
	batch.folders[slot].left = true;
}

// Folders made before the syncfs have durable names by it: only the
// links made after it need the folders' flushes.
bool
batch_commit(int any_output_fd)
{
	char path[32];

	if (batch.file_count == 0)
		return true;
	// Flushing the whole file system first makes every file's data durable before any of them gets
	// a name.
	if (syncfs(any_output_fd) == -1) {
		report("cannot flush the output's file system", "");
		return false;
	}
	for (size_t i = 0; i < batch.file_count; i++) {
		const Pending &p = batch.files[i];
		std::snprintf(path, sizeof path, "/proc/self/fd/%d", p.fd);
		// Linking through /proc/self/fd with AT_SYMLINK_FOLLOW gives the unnamed file its name; a
		// failed link is reported, the rest go on, and the result stays true.
		if (linkat(AT_FDCWD, path, batch.folders[p.folder].fd,
		    batch.names + p.name, AT_SYMLINK_FOLLOW) == -1)
			report("cannot link the output of", batch.names + p.name);
	}
	for (size_t i = 0; i < batch.folder_count; i++) {
		if (fsync(batch.folders[i].fd) == -1)
			report("cannot flush an output folder", "");
		if (batch.folders[i].left && close(batch.folders[i].fd) == -1)
			report("cannot close an output folder", "");
	}
	for (size_t i = 0; i < batch.file_count; i++) {
		if (close(batch.files[i].fd) == -1)
			report("cannot close the output of", batch.names + batch.files[i].name);
	}
	batch.file_count = batch.folder_count = batch.names_used = 0;
	batch.text = 0;
	return true;
}
