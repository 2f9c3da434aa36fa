#include <atomic>
#include <csignal>

#include "internal.h"

// The signals that end a run unless it catches them. A run that has a
// named temporary file removes it and then dies of the same signal.
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP,
    SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,
    SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS};

// The signal mask from before interrupts were deferred, and how many
// defers are on: only the outermost allow lets them through again.
static thread_local sigset_t deferred_mask;
static thread_local int defers;

// Defers, and allows again, every signal that could end the run while a
// temporary file is being named, or an old text written over. One that
// came meanwhile is delivered when they are allowed.
void
defer_interrupts()
{
	sigset_t all;

	if (defers++ > 0)
		return;
	(void)sigfillset(&all);
	(void)sigprocmask(SIG_BLOCK, &all, &deferred_mask);
}

void
allow_interrupts()
{
	if (--defers == 0)
		(void)sigprocmask(SIG_SETMASK, &deferred_mask, nullptr);
}

// Removes the named temporary files, then dies of the signal that came,
// as the run would have without them.
static void
remove_temp_and_die(int signal_number)
{
	remove_temp_files();
	(void)std::signal(signal_number, SIG_DFL);
	(void)raise(signal_number);
}

// Catches every ending signal, once, before a named temporary file is
// first made.
void
watch_interrupts()
{
	static std::atomic_flag caught;
	struct sigaction action{};

	if (caught.test_and_set())
		return;
	action.sa_handler = remove_temp_and_die;
	(void)sigfillset(&action.sa_mask);
	for (int signal_number : ENDING_SIGNALS)
		(void)sigaction(signal_number, &action, nullptr);
	for (int n = SIGRTMIN; n <= SIGRTMAX; n++)
		(void)sigaction(n, &action, nullptr);
}

void
keep_signals_from_thread()
{
	sigset_t all;

	(void)sigfillset(&all);
	(void)pthread_sigmask(SIG_BLOCK, &all, nullptr);
}
