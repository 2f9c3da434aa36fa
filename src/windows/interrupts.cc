#include <windows.h>

#include "internal.h"

// How many threads defer console events, and whether one came meanwhile.
static volatile LONG deferring;
static volatile LONG interrupt_came;

// Ends the process at once with -1: nothing is left to flush, as every
// output goes through WriteFile. Under Wine, ExitProcess from the thread of
// a console event, with other threads in the middle of a write, now and
// then never returned: it detaches every library under the loader's lock
// while those threads are being killed.
static void
end_interrupted()
{
	(void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
}

// Ends an interrupted run (Ctrl-C, Ctrl-Break, a closed console) with -1,
// never 0, leaving no temporary file and no empty folder that it made.
// While an old text is being written over, the new file moved into place
// or a folder made, the event waits.
static BOOL WINAPI
on_console_event(DWORD)
{
	if (deferring != 0) {
		interrupt_came = 1;
		return TRUE;
	}
	remove_temp_files();
	remove_made_folders();
	end_interrupted();
	return TRUE;
}

void
watch_interrupts()
{
	(void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Makes console events wait, in every thread, until each thread that
// deferred them allows them again.
void
defer_interrupts()
{
	(void)InterlockedIncrement(&deferring);
}

// Lets console events through again; one that came meanwhile ends the run.
void
allow_interrupts()
{
	if (InterlockedDecrement(&deferring) == 0 && interrupt_came != 0) {
		remove_made_folders();
		end_interrupted();
	}
}

// Console events come on a thread of their own, whichever thread runs.
void
keep_interrupts_from_thread()
{
}
