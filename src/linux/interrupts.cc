#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <unistd.h>

#include "internal.h"

// While one thread writes over an old text in place, or gives an output
// its name, a signal that would end the run must wait, whichever thread
// the kernel hands it to. The deferral is the process's, in one word, so
// that every change is one atomic step, which a signal handler may take
// too: how many defers are on in all threads, the first signal that came
// meanwhile, and whether the run is dying. A run dies of a signal only
// when no thread is in such a step: it removes every thread's temporary
// file (the slots are the registry) and the folders the run made that are
// empty then, then dies of that signal, as it
// would have without us. Once a signal waits, no thread starts a step.
constexpr uint32_t COUNT_MASK = 0xFFFF;
constexpr int SIGNAL_SHIFT = 16;
constexpr uint32_t SIGNAL_MASK = 0xFFu << SIGNAL_SHIFT;
constexpr uint32_t DYING = 1u << 31;

static std::atomic<uint32_t> interrupt_state;
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(_NSIG <= 0x100);

// The signals that end a run unless it catches them.
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP,
    SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,
    SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS};

// This thread's own defers, and its signal mask from before the first:
// the thread's own mask keeps a single run's signals off as well, with no
// handler at all.
static thread_local int defers;
static thread_local sigset_t deferred_mask;

// Whether this thread keeps every signal off for good, a helper's.
static thread_local bool kept;

static int
waiting_signal(uint32_t state)
{
	return static_cast<int>((state & SIGNAL_MASK) >> SIGNAL_SHIFT);
}

// Another thread ends the run in a moment.
[[noreturn]] static void
wait_for_the_end()
{
	for (;;)
		(void)pause();
}

// Removes every temporary file, and the folders the run made that are
// then empty, and dies of the signal as the run would have. Only
// async-signal-safe calls. In a handler the signal arrives as
// it returns; elsewhere this thread lets it through at once.
static void
die_of(int signal_number, bool in_handler)
{
	sigset_t one;

	remove_temp_files();
	remove_made_folders();
	(void)std::signal(signal_number, SIG_DFL);
	(void)raise(signal_number);
	if (in_handler)
		return;
	(void)sigemptyset(&one);
	(void)sigaddset(&one, signal_number);
	(void)pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
	wait_for_the_end();
}

// Any thread's ending signal: the run dies of it now, or, while a thread
// is in a step, once the last step ends (allow_interrupts). Returning
// lets this thread go on meanwhile: it may hold a lock that a step needs.
static void
on_interrupt(int signal_number)
{
	int saved = errno;
	uint32_t state = interrupt_state.load();
	auto mark = static_cast<uint32_t>(signal_number) << SIGNAL_SHIFT;

	for (;;) {
		if ((state & DYING) != 0 || ((state & COUNT_MASK) != 0 &&
		    waiting_signal(state) != 0))
			break;
		if ((state & COUNT_MASK) != 0) {
			if (interrupt_state.compare_exchange_weak(state, state | mark))
				break;
		} else if (interrupt_state.compare_exchange_weak(state, DYING | mark)) {
			die_of(signal_number, true);
			break;
		}
	}
	errno = saved;
}

static bool
catch_ending_signals()
{
	struct sigaction action{};

	action.sa_handler = on_interrupt;
	(void)sigfillset(&action.sa_mask);
	for (int signal_number : ENDING_SIGNALS)
		(void)sigaction(signal_number, &action, nullptr);
	for (int n = SIGRTMIN; n <= SIGRTMAX; n++)
		(void)sigaction(n, &action, nullptr);
	return true;
}

// Catches every ending signal, once: before a folder run makes a folder
// or a named temporary file is
// first made, or a helper first defers them. A thread that comes here
// while another one catches them waits until it is done.
void
watch_interrupts()
{
	static const bool watching = catch_ending_signals();

	(void)watching;
}

// A thread's first defer starts nothing once a signal waits or the run
// dies: it waits for the end. Nested ones go on, so that the steps
// already begun can end.
void
defer_interrupts()
{
	sigset_t all;
	uint32_t state;

	// A helper keeps every signal off for good: only the count changes.
	if (defers++ == 0 && kept) {
		// Signals come to the run's main thread, which must then see
		// this deferral.
		watch_interrupts();
	} else if (defers == 1) {
		(void)sigfillset(&all);
		(void)sigprocmask(SIG_BLOCK, &all, &deferred_mask);
	}
	state = interrupt_state.load();
	do {
		if ((state & DYING) != 0 ||
		    (defers == 1 && waiting_signal(state) != 0))
			wait_for_the_end();
	} while (!interrupt_state.compare_exchange_weak(state, state + 1));
}

// The last step to end lets a waiting signal end the run.
void
allow_interrupts()
{
	uint32_t state = interrupt_state.load();
	uint32_t next;

	do {
		next = state - 1;
		if ((next & COUNT_MASK) == 0 && waiting_signal(next) != 0)
			next = DYING | (next & SIGNAL_MASK);
	} while (!interrupt_state.compare_exchange_weak(state, next));
	if ((next & DYING) != 0)
		die_of(waiting_signal(next), false);
	if (--defers == 0 && !kept)
		(void)sigprocmask(SIG_SETMASK, &deferred_mask, nullptr);
}

void
keep_interrupts_from_thread()
{
	sigset_t all;

	kept = true;
	(void)sigfillset(&all);
	(void)pthread_sigmask(SIG_BLOCK, &all, nullptr);
}
