#include "progress.h"

#include <chrono>
#include <cstdio>
#include <cstring>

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

void
progress_start(int64_t size)
{
	// Asked once: a folder run starts one for each file.
	static const bool terminal = stderr_is_terminal();

	shown = terminal;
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

void
progress_update(uint64_t done)
{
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
