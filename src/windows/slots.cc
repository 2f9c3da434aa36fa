#include <windows.h>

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
