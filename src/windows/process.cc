#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "command-line.h"
#include "internal.h"
#include "wtf8.h"

// Windows has no small limit on open handles.
int
files_at_once()
{
	return MOST_THREADS;
}

// The command line in WTF-8: at most 3 bytes a unit.
constexpr size_t ARGUMENT_BYTES = 3 * NAME_UNITS;

// What standard output gets in one write at most: a whole report, or a
// line of a folder run unless its name is very long.
constexpr size_t STDOUT_CHUNK = 4096;

// A failing write already comes back as an error here; an interrupt must
// end the run as a failure.
void
prepare_process()
{
	watch_interrupts();
}

// Takes the arguments from the command line in UTF-16, as Windows keeps
// it, so that no name passes through the ANSI code page, whose "best fit"
// would turn one name into another (żółw into zolw, a full-width
// backslash into a real one). Where that fails, the C library's stay.
void
utf8_arguments(int *argc, char ***argv)
{
	static wchar_t room[2 * NAME_UNITS + 2];
	static wchar_t *wide[NAME_UNITS / 2 + 1];
	static char text[ARGUMENT_BYTES];
	static char *vector[NAME_UNITS / 2 + 1];
	size_t used = 0;
	size_t n;

	int count = split_command_line(GetCommandLineW(), room, std::size(room),
	    wide, static_cast<int>(std::size(wide)) - 1);
	if (count < 1)
		return;
	for (int i = 0; i < count; i++) {
		n = to_wtf8(wide[i], text + used, sizeof text - used);
		if (n == 0)
			return;
		vector[i] = text + used;
		used += n;
	}
	vector[count] = nullptr;
	*argc = count;
	*argv = vector;
}

// Copies text to buffer, of capacity bytes, with each line feed as CR LF,
// as far as it fits; says how much of text went in, and sets *used to the
// bytes it became.
static size_t
to_crlf(const char *text, size_t length, char *buffer, size_t capacity,
    size_t *used)
{
	size_t n = 0;
	size_t i;

	for (i = 0; i < length && n + 2 <= capacity; i++) {
		if (text[i] == '\n')
			buffer[n++] = '\r';
		buffer[n++] = text[i];
	}
	*used = n;
	return i;
}

static bool
write_all(HANDLE file, const char *text, size_t length)
{
	DWORD written;

	while (length > 0) {
		if (!WriteFile(file, text, static_cast<DWORD>(length), &written,
		    nullptr))
			return false;
		if (written == 0) {
			SetLastError(ERROR_WRITE_FAULT);
			return false;
		}
		text += written;
		length -= written;
	}
	return true;
}

// Each line feed goes out as CR LF, as Windows programs print them, and a
// report or a line of a folder run with one write. Not through the C
// library: its text mode writes an unbuffered stream (a console, under
// Wine) one byte at a time.
static bool
write_lines(HANDLE out, const char *text, size_t length)
{
	char buffer[STDOUT_CHUNK];
	size_t used;

	while (length > 0) {
		size_t taken = to_crlf(text, length, buffer, sizeof buffer, &used);
		if (!write_all(out, buffer, used))
			return false;
		text += taken;
		length -= taken;
	}
	return true;
}

bool
write_stdout(const char *text, size_t length)
{
	return write_lines(GetStdHandle(STD_OUTPUT_HANDLE), text, length);
}

bool
write_stderr_lines(const char *text, size_t length)
{
	return write_lines(GetStdHandle(STD_ERROR_HANDLE), text, length);
}

// Neither touches the last error code, which a failed run still has to
// report.
bool
stderr_is_terminal()
{
	DWORD saved = GetLastError();
	DWORD mode;
	bool console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;

	SetLastError(saved);
	return console;
}

bool
stdout_is_terminal()
{
	DWORD saved = GetLastError();
	DWORD mode;
	bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;

	SetLastError(saved);
	return console;
}

// Straight to the handle, past the C library's text mode: the line's
// carriage returns are meant as they are. One that cannot be drawn is no
// failure of the run.
void
write_stderr(const char *text, size_t length)
{
	DWORD saved = GetLastError();
	DWORD written;

	(void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), text,
	    static_cast<DWORD>(length), &written, nullptr);
	SetLastError(saved);
}

int
last_error_code()
{
	return static_cast<int>(GetLastError());
}

void
clear_last_error()
{
	SetLastError(0);
}

void
set_last_error_code(int code)
{
	SetLastError(static_cast<DWORD>(code));
}

// Windows keeps the whole 32-bit exit code: -1 for an error, the count
// itself otherwise, up to the largest that reads as positive.
int
exit_status(int64_t result)
{
	return static_cast<int>(std::min<int64_t>(result, INT32_MAX));
}
