#include <windows.h>

#include <atomic>
#include <new>
#include <string>

#include "internal.h"

// A run has one input and one output at a time in each of its threads (a
// folder run converts files side by side). Each thread takes a slot for
// good the first time it needs one, so that the console handler can find
// every thread's temporary file; no two threads ever share one.
static_assert(MOST_THREADS > 1, "the run's own thread and a helper");

static input_file inputs[MOST_THREADS];
static output_file outputs[MOST_THREADS];
static volatile LONG slots_taken;
static thread_local int slot = -1;

// This thread's slot, or -1 for a thread past the last one.
static int
my_slot()
{
	if (slot < 0) {
		LONG taken = InterlockedIncrement(&slots_taken) - 1;
		if (taken >= MOST_THREADS) {
			SetLastError(ERROR_TOO_MANY_TCBS);
			return -1;
		}
		slot = static_cast<int>(taken);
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

	return i < 0 ? nullptr : &outputs[i];
}

// For a run that ends now, from the console handler's thread: a marked
// temporary file goes with the process; one that could not be marked is
// deleted here.
void
remove_temp_files()
{
	for (output_file &out : outputs) {
		if (out.temp[0] != L'\0' && !out.marked) {
			(void)CloseHandle(out.file);
			(void)DeleteFileW(out.temp);
		}
	}
}

// The folders a folder run made, by their full names, the newest first,
// so that a run that ends on a console event removes a folder's children
// before it.
struct made_folder {
	made_folder *next;
	std::wstring path;
};

static std::atomic<made_folder *> made_folders;

// Called while console events wait, so that none finds a folder made and
// not yet noted. One that cannot be noted for want of memory would only
// stay behind.
void
note_made_folder(const wchar_t *path)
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

// For a run that ends now, after remove_temp_files: each folder it made
// that is empty goes. One that holds anything stays, and so does one that
// holds a temporary file only marked for deletion, which goes with the
// process.
void
remove_made_folders()
{
	for (made_folder *folder = made_folders.load(); folder != nullptr;
	    folder = folder->next)
		(void)RemoveDirectoryW(folder->path.c_str());
}
