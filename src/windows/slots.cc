#include <windows.h>

#include <algorithm>

#include "internal.h"

// A run has one input and one output at a time in each of its threads (a
// folder run converts files side by side). Each thread takes a slot for
// good the first time it needs one, so that the console handler can find
// every thread's temporary file.
constexpr int MOST_THREADS = 16;

static input_file inputs[MOST_THREADS];
static output_file outputs[MOST_THREADS];
static volatile LONG slots_taken;
static thread_local int slot = -1;

// This thread's slot; the program starts at most MOST_THREADS threads.
static int
my_slot()
{
	if (slot < 0)
		slot = std::min(static_cast<int>(InterlockedIncrement(&slots_taken)) - 1,
		    MOST_THREADS - 1);
	return slot;
}

input_file &
my_input()
{
	return inputs[my_slot()];
}

output_file &
my_output()
{
	return outputs[my_slot()];
}

// Calls visit for the output of every slot taken so far, from any thread.
void
for_each_output(void (*visit)(output_file &out))
{
	LONG taken = std::min<LONG>(InterlockedCompareExchange(&slots_taken, 0, 0),
	    MOST_THREADS);

	for (LONG i = 0; i < taken; i++)
		visit(outputs[i]);
}
