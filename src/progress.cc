#include "progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "fileio.h"
#include "messages.h"

using progress_clock = std::chrono::steady_clock;

// How long a run goes before its progress shows, and how often it is
// redrawn after that.
constexpr auto QUIET_TIME = std::chrono::seconds(1);
constexpr auto REDRAW_TIME = std::chrono::milliseconds(250);

static thread_local bool shown;           // standard error is a terminal
static thread_local int64_t total;        // the input's size, or -1
static thread_local progress_clock::time_point next_draw;
static thread_local size_t drawn;         // the length of the line on the screen

// A folder run has one line for the whole run, which any of its threads
// may draw and its printer erases before each report line: one at a time.
// Each thread adds what its file read since it last told.
static std::mutex run_line;
static bool run_wide;                     // set before the threads start
static bool run_shown;
static progress_clock::time_point run_next_draw;
static long long run_files;
static long long run_done;
static std::atomic<unsigned long long> run_read;
static size_t run_drawn;
static char run_last[64];                 // the line on the screen
static thread_local uint64_t told;        // what this file read so far

static bool
terminal()
{
	// Asked once: a folder run starts one for each file.
	static const bool is_terminal = stderr_is_terminal();

	return is_terminal;
}

void
progress_start(int64_t size, bool text_to_stdout)
{
	told = 0;
	shown = !run_wide && terminal() &&
	    !(text_to_stdout && stdout_is_terminal());
	total = size;
	drawn = 0;
	next_draw = progress_clock::now() + QUIET_TIME;
}

// Draws the line over the last one; a shorter one is padded with blanks
// so that nothing of the last one stays.
static void
draw(uint64_t done)
{
	char line[64];
	int n;

	if (total > 0) {
		// A file that grows meanwhile stays at 100%.
		auto size = static_cast<uint64_t>(total);
		n = std::snprintf(line, sizeof line, PROGRESS_SHARE_FORMAT,
		    static_cast<int>(done < size ? done * 100 / size : 100));
	} else {
		n = std::snprintf(line, sizeof line, PROGRESS_BYTES_FORMAT,
		    static_cast<unsigned long long>(done));
	}
	if (n <= 0 || static_cast<size_t>(n) >= sizeof line)
		return;
	auto length = static_cast<size_t>(n);
	while (length < drawn && length < sizeof line - 1)
		line[length++] = ' ';
	write_stderr(line, length);
	drawn = length;
}

// Draws the run's line where it is due and says something new; under
// run_line.
static void
draw_run()
{
	char line[sizeof run_last];

	auto now = progress_clock::now();
	if (now < run_next_draw)
		return;
	int n = std::snprintf(line, sizeof line, PROGRESS_RUN_FORMAT, run_done,
	    run_files, run_read.load());
	if (n <= 0 || static_cast<size_t>(n) >= sizeof line ||
	    (run_drawn > 0 && std::strcmp(line, run_last) == 0))
		return;
	run_next_draw = now + REDRAW_TIME;
	auto length = static_cast<size_t>(n);
	std::memcpy(run_last, line, length + 1);
	while (length < run_drawn && length < sizeof line - 1)
		line[length++] = ' ';
	write_stderr(line, length);
	run_drawn = length;
}

// Erases the run's line, if one is drawn; under run_line.
static void
erase_run()
{
	char blank[sizeof run_last];

	if (run_drawn == 0)
		return;
	blank[0] = '\r';
	std::memset(blank + 1, ' ', run_drawn - 1);
	blank[run_drawn] = '\r';
	write_stderr(blank, run_drawn + 1);
	run_drawn = 0;
}

void
progress_update(uint64_t done)
{
	if (run_wide) {
		run_read += done - told;
		told = done;
		if (run_shown) {
			std::lock_guard<std::mutex> lock(run_line);
			draw_run();
		}
		return;
	}
	if (!shown)
		return;
	auto now = progress_clock::now();
	if (now < next_draw)
		return;
	next_draw = now + REDRAW_TIME;
	draw(done);
}

void
progress_end()
{
	char blank[64];

	if (drawn == 0)
		return;
	blank[0] = '\r';
	std::memset(blank + 1, ' ', drawn - 1);
	blank[drawn] = '\r';
	write_stderr(blank, drawn + 1);
	drawn = 0;
}

void
progress_run_start(long long files)
{
	run_wide = true;
	run_shown = terminal();
	run_files = files;
	run_done = 0;
	run_read = 0;
	run_drawn = 0;
	run_next_draw = progress_clock::now() + QUIET_TIME;
}

void
progress_run_lines(void (*print)(const char *, size_t), const char *text,
    size_t length, long long entries)
{
	std::lock_guard<std::mutex> lock(run_line);
	erase_run();
	print(text, length);
	run_done += entries;
}

void
progress_run_end()
{
	std::lock_guard<std::mutex> lock(run_line);
	erase_run();
	run_wide = false;
}
