#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

// A run has one output at a time in each of its threads (a folder run
// converts files side by side). Each thread takes a slot for good the
// first time it needs one, so that a dying run can find every thread's
// temporary file.
constexpr int MOST_THREADS = 16;

static output_file outputs[MOST_THREADS];
static input_file inputs[MOST_THREADS];
static std::atomic<int> slots_taken;
static thread_local int slot = -1;

// This thread's slot; a thread past the last slot waits for none: the
// program starts at most MOST_THREADS.
int
my_slot()
{
	if (slot < 0)
		slot = std::min(slots_taken++, MOST_THREADS - 1);
	return slot;
}

input_file *
my_input()
{
	return &inputs[my_slot()];
}

output_file *
my_output()
{
	return &outputs[my_slot()];
}

// Only async-signal-safe calls: this runs as the run dies of a signal.
// A name is set and cleared only while interrupts are deferred.
void
remove_temp_files()
{
	int taken = std::min(slots_taken.load(), MOST_THREADS);

	for (int i = 0; i < taken; i++) {
		if (outputs[i].temp[0] != '\0')
			(void)unlinkat(outputs[i].folder, outputs[i].temp, 0);
	}
}
