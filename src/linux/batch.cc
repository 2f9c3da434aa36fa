#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

#include "internal.h"

// A folder run's thread flushes its finished files together: one syncfs
// puts the texts of them all on the disk, where a flush each would cost
// the disk about as much each, and each of their folders is flushed
// once. Where syncfs does not reach the file system, each text is
// flushed on its own. Until then they wait in the thread's slot
// (slots.cc), unnamed, or under a temporary name that every ending signal
// removes, and nobody reports them.

// A thread's batch is flushed once it holds most_parked files or
// BATCH_BYTES of text, whichever comes first: the disk's cache holds the
// bytes until then. Never by the time it has waited, which would make
// how many flushes a run makes depend on how busy the machine is.
constexpr uint64_t BATCH_BYTES = 64 << 20;

// A parked text of this many bytes or more starts its write-out at once.
constexpr uint64_t WRITE_OUT_ALONE_BYTES = 1 << 20;

static thread_local int most_parked;
static thread_local uint64_t parked_bytes;

void
park_outputs(int most)
{
	most_parked = std::clamp(most, 0, MOST_PARKED);
}

bool
batch_due()
{
	int count;

	(void)my_parked(&count);
	return count > 0 && (count >= most_parked || parked_bytes >= BATCH_BYTES);
}

// Only a start: whatever it meets, the flush that follows reports.
void
start_write_out(output_file *out)
{
	if (out->in_place || out->written == out->started)
		return;
	(void)sync_file_range(out->fd, static_cast<off_t>(out->started),
	    static_cast<off_t>(out->written - out->started),
	    SYNC_FILE_RANGE_WRITE);
	out->started = out->written;
}

int
parked_outputs()
{
	int count;

	(void)my_parked(&count);
	return count;
}

// Parks out, this thread's next output, where there is room, keeping
// which folder it goes to, so that each folder is flushed once.
bool
park_output(output_file *out)
{
	int count;
	output_file *batch = my_parked(&count);
	struct stat st;

	if (batch == nullptr || count >= most_parked || out != &batch[count])
		return false;
	if (fstat(out->folder, &st) == -1)
		return false;
	out->device = st.st_dev;
	out->folder_inode = st.st_ino;
	// A small text's write-out is the batch's flush's: started apart,
	// it cost more than it saved (docs/performance.md).
	if (out->written >= WRITE_OUT_ALONE_BYTES)
		start_write_out(out);
	parked_bytes += out->written;
	set_parked(count + 1);
	return true;
}

static void
fail(parked_result &result, run_error error, int code)
{
	result.error = error;
	result.code = code;
}

// Puts the texts of the files on one file system, from batch[k] on, on
// the disk: with one syncfs through the first of them, the one opened
// first, which reports every write error on that file system since then,
// where it reaches the file system; else with a flush of each, as a
// single run's. A failing syncfs fails every file it was to cover.
static void
flush_file_system_of(output_file *batch, int k, int count,
    parked_result *results)
{
	bool whole = syncfs_reaches(batch[k].fd);

	if (whole && flush_file_system(batch[k].fd) == 0)
		return;
	int code = errno;
	for (int same = k; same < count; same++) {
		if (batch[same].device != batch[k].device)
			continue;
		if (!whole && flush_text(batch[same].fd) == 0)
			continue;
		fail(results[same], ERROR_WRITE_OUTPUT, whole ? code : errno);
	}
}

// Puts the texts on the disk, each file system's once.
static void
flush_texts(output_file *batch, int count, parked_result *results)
{
	for (int k = 0; k < count; k++) {
		bool done = false;
		for (int before = 0; before < k; before++)
			done = done || batch[before].device == batch[k].device;
		if (!done)
			flush_file_system_of(batch, k, count, results);
	}
}

// Flushes the folder of each moved file once, and settles every file
// that went to it: a file's name is on the disk before its result says
// so. A moved file still has its text's file open until it is settled.
static void
flush_folders(output_file *batch, int count, parked_result *results)
{
	for (int k = 0; k < count; k++) {
		if (results[k].error != RUN_OK || batch[k].fd == -1)
			continue;
		bool flushed = flush_folder(&batch[k]);
		int code = errno;
		for (int same = k; same < count; same++) {
			output_file &out = batch[same];
			if (results[same].error != RUN_OK || out.fd == -1 ||
			    out.device != batch[k].device ||
			    out.folder_inode != batch[k].folder_inode)
				continue;
			errno = code;
			run_error error = settle_text(&out, flushed);
			if (error != RUN_OK)
				fail(results[same], error, errno);
		}
	}
}

void
commit_parked(parked_result *results)
{
	int count;
	output_file *batch = my_parked(&count);

	for (int k = 0; k < count; k++)
		results[k] = {RUN_OK, 0};
	flush_texts(batch, count, results);
	for (int k = 0; k < count; k++) {
		run_error error = results[k].error == RUN_OK ?
		    move_text(&batch[k]) : RUN_OK;
		if (error != RUN_OK)
			fail(results[k], error, errno);
	}
	flush_folders(batch, count, results);
	for (int k = 0; k < count; k++) {
		if (results[k].error != RUN_OK)
			discard_output(&batch[k]);
		else
			close_handles(&batch[k]);
	}
	set_parked(0);
	parked_bytes = 0;
}
