#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

#include "internal.h"

// A run has one output at a time in each of its threads (a folder run
// converts files side by side), and a folder run's thread may have up to
// MOST_PARKED finished ones waiting for their flush. Each thread takes a
// slot for good the first time it needs one, so that a dying run can
// find every temporary file of every thread; no two threads ever share
// one.
static_assert(MOST_THREADS > 1, "the run's own thread and a helper");

static output_file outputs[MOST_THREADS][MOST_PARKED + 1];
static input_file inputs[MOST_THREADS];
static std::atomic<int> slots_taken;
static thread_local int slot = -1;
static thread_local int parked;
static std::mutex holds;

// This thread's slot, or -1 (EAGAIN) for a thread past the last one.
static int
my_slot()
{
	if (slot < 0) {
		int taken = slots_taken++;
		if (taken >= MOST_THREADS) {
			errno = EAGAIN;
			return -1;
		}
		slot = taken;
	}
	return slot;
}

input_file *
my_input()
{
	int i = my_slot();

	return i < 0 ? nullptr : &inputs[i];
}

output_file *
my_output()
{
	int i = my_slot();

	return i < 0 ? nullptr : &outputs[i][parked];
}

output_file *
my_parked(int *count)
{
	int i = my_slot();

	*count = i < 0 ? 0 : parked;
	return i < 0 ? nullptr : outputs[i];
}

void
set_parked(int count)
{
	parked = count;
}

// Who in the run holds the file st locked; the caller holds holds.
enum holder { NO_ONE, AN_OUTPUT, AN_INPUT };

static holder
noted(const struct stat &st)
{
	for (const output_file(&slot_outputs)[MOST_PARKED + 1] : outputs) {
		for (const output_file &out : slot_outputs) {
			if (out.held_noted && out.held_device == st.st_dev &&
			    out.held_inode == st.st_ino)
				return AN_OUTPUT;
		}
	}
	for (const input_file &in : inputs) {
		if (in.lock_noted && in.device == st.st_dev &&
		    in.inode == st.st_ino)
			return AN_INPUT;
	}
	return NO_ONE;
}

// The lock and the note are taken in one step as other threads see it:
// one that finds the file locked finds it noted too, unless another
// process holds the lock. A file that another thread reads is held
// through that thread's lock (borrowed), so that which of the two comes
// first never decides the outcome.
bool
take_hold(output_file *out, const struct stat &st)
{
	// Not noted yet (reset_output), so no other thread reads these.
	out->held_device = st.st_dev;
	out->held_inode = st.st_ino;
	out->borrowed = false;
	// A file of one name has no other name for the run to meet it by:
	// its lock is all there is, and another run's refuses it. Notes are
	// for files of several names, which the run may meet twice.
	if (st.st_nlink <= 1)
		return lock_file(out->held, LOCK_EX);

	std::lock_guard<std::mutex> lock(holds);
	holder other = NO_ONE;

	if (!lock_file(out->held, LOCK_EX)) {
		if (errno != EWOULDBLOCK)
			return false;
		other = noted(st);
		if (other == NO_ONE)
			return false;
	}
	out->held_noted = true;
	out->borrowed = other == AN_INPUT;
	return true;
}

bool
take_input_hold(input_file *in, const struct stat &st)
{
	// Not noted since its last release, so no other thread reads these.
	in->device = st.st_dev;
	in->inode = st.st_ino;
	if (st.st_nlink <= 1)
		return lock_file(in->fd, LOCK_SH);

	std::lock_guard<std::mutex> lock(holds);

	if (!lock_file(in->fd, LOCK_SH) &&
	    (errno != EWOULDBLOCK || noted(st) == NO_ONE))
		return false;
	in->lock_noted = true;
	return true;
}

int
release_input_hold(input_file *in)
{
	int fd = in->fd;

	in->fd = -1;
	if (!in->lock_noted)
		return close(fd);

	std::lock_guard<std::mutex> lock(holds);
	in->lock_noted = false;
	return close(fd);
}

void
forget_hold(output_file *out)
{
	std::lock_guard<std::mutex> lock(holds);
	out->held_noted = false;
}

// Closing and forgetting are one step too, for the same reason.
void
release_hold(output_file *out)
{
	if (!out->held_noted) {
		if (out->held != -1)
			(void)close(out->held);
		out->held = -1;
		return;
	}

	std::lock_guard<std::mutex> lock(holds);
	if (out->held != -1)
		(void)close(out->held);
	out->held = -1;
	out->held_noted = false;
}

bool
held_by_run(const struct stat &st)
{
	std::lock_guard<std::mutex> lock(holds);
	return noted(st) != NO_ONE;
}

// Only async-signal-safe calls: this runs as the run dies of a signal.
// A name is set and cleared only while interrupts are deferred.
void
remove_temp_files()
{
	for (output_file(&slot_outputs)[MOST_PARKED + 1] : outputs) {
		for (output_file &out : slot_outputs) {
			if (out.temp[0] != '\0')
				(void)unlinkat(out.folder, out.temp, 0);
		}
	}
}

// The folders a folder run made below its output folder, the newest
// first, so that a run that dies removes a folder's children before it.
struct made_folder {
	made_folder *next;
	std::string path;  // relative to the output folder; "" for that one
};

static std::atomic<made_folder *> made_folders;
static const file_tree *made_tree;

// Called while interrupts are deferred, so that no signal finds a folder
// made and not yet noted. A folder that cannot be noted for want of
// memory would only stay behind on a signal.
void
note_made_folder(const file_tree *tree, const char *path)
{
	auto *folder = new (std::nothrow) made_folder{made_folders.load(), {}};

	if (folder == nullptr)
		return;
	try {
		folder->path = path;
	} catch (const std::bad_alloc &) {
		delete folder;
		return;
	}
	made_tree = tree;
	made_folders.store(folder);
}

void
forget_made_folders()
{
	made_folder *folder = made_folders.exchange(nullptr);

	while (folder != nullptr) {
		made_folder *next = folder->next;
		delete folder;
		folder = next;
	}
}

// Only async-signal-safe calls: this runs as the run dies of a signal,
// after remove_temp_files, so that a folder that held only a temporary
// file is empty again. One that holds anything stays.
void
remove_made_folders()
{
	for (made_folder *folder = made_folders.load(); folder != nullptr;
	    folder = folder->next)
		remove_folder_now(made_tree, folder->path.c_str());
}
