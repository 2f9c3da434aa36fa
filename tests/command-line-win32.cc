// Test for the Windows build: splits command lines with the program's own
// splitter and with CommandLineToArgvW, and says where they differ. The
// lines are a table of hard cases and every line of up to 7 units made of
// a, space, tab, quote and backslash.
//
// Prints "agree N" with the number of lines, or the first line on which
// they differ, and exits 1.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <iterator>

#include "command-line.h"

// Shows a line with its blanks and quotes visible.
static void
show(const char *what, const wchar_t *text)
{
	std::printf("%s [", what);
	for (; *text != 0; text++)
		std::printf("%c", *text == '\t' ? 'T' : static_cast<char>(*text));
	std::printf("]\n");
}

static bool
agree(const wchar_t *line)
{
	static wchar_t room[256];
	static wchar_t *words[64];
	int theirs_count;
	int count = split_command_line(line, room, std::size(room), words,
	    static_cast<int>(std::size(words)));
	LPWSTR *theirs = CommandLineToArgvW(line, &theirs_count);
	bool same = theirs != nullptr && count == theirs_count;

	for (int i = 0; same && i < count; i++)
		same = std::wcscmp(words[i], theirs[i]) == 0;
	if (!same) {
		show("line", line);
		for (int i = 0; i < count; i++)
			show(" ours", words[i]);
		for (int i = 0; theirs != nullptr && i < theirs_count; i++)
			show(" theirs", theirs[i]);
	}
	(void)LocalFree(theirs);
	return same;
}

int
main()
{
	// CommandLineToArgvW gives an empty line the program's own name.
	const wchar_t *table[] = {
	    L"q",
	    L"\"C:\\Program Files\\q.exe\" a b",
	    L"q a\\\\\\b d\"e f\"g h",
	    L"q a\\\\\\\"b c d",
	    L"q a\\\\\\\\\"b c\" d e",
	    L"q \"a\"\"b\" \"\"\"\" \"\"\"\"\"\"\"c",
	    L"q out\\ \"in dir\\\\\" \"x\\\\\\\"y\"",
	    L"  q  a  ",
	};
	const wchar_t alphabet[] = L"a \t\"\\";
	wchar_t line[8];
	long lines = 0;

	for (const wchar_t *l : table) {
		if (!agree(l))
			return 1;
		lines++;
	}
	for (int length = 1; length < 8; length++) {
		long total = 1;
		for (int i = 0; i < length; i++)
			total *= 5;
		for (long n = 0; n < total; n++) {
			long rest = n;
			for (int i = 0; i < length; i++, rest /= 5)
				line[i] = alphabet[rest % 5];
			line[length] = 0;
			if (!agree(line))
				return 1;
			lines++;
		}
	}
	std::printf("agree %ld\n", lines);
	return 0;
}
