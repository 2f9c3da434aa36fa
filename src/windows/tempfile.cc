// rand_s, for names no one can guess.
#define _CRT_RAND_S

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <iterator>

#include "internal.h"

// The temporary file's name, in the output's folder; the X's become a
// random number in hexadecimal.
constexpr wchar_t TEMP_PATTERN[] = L"quoril-XXXXXXXX.tmp";
constexpr size_t TEMP_DIGITS = 8;

// Names that collide with existing files before one is free.
constexpr int TEMP_TRIES = 16;

// Puts a random name from TEMP_PATTERN after the folder part of temp.
static bool
make_temp_name(wchar_t *temp, size_t folder)
{
	static const wchar_t digits[] = L"0123456789abcdef";
	unsigned int random;

	if (folder + std::size(TEMP_PATTERN) > NAME_UNITS) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return false;
	}
	if (rand_s(&random) != 0) {
		SetLastError(ERROR_GEN_FAILURE);
		return false;
	}
	std::wmemcpy(temp + folder, TEMP_PATTERN, std::size(TEMP_PATTERN));
	wchar_t *x = std::wcschr(temp + folder, L'X');
	for (size_t i = 0; i < TEMP_DIGITS; i++, random >>= 4)
		x[i] = digits[random & 0xF];
	return true;
}

// Marks a file to be deleted when its handle is closed, by us or by the
// system when the process ends however it ends, or takes the mark off.
bool
mark_for_deletion(HANDLE file, BOOLEAN mark)
{
	FILE_DISPOSITION_INFO info{};

	info.DeleteFile = mark;
	return SetFileInformationByHandle(file, FileDispositionInfo, &info,
	    sizeof info) != 0;
}

// Creates the temporary file, new and shared with no one, in the folder
// of out->target. As no one else may open it, nobody can read the text
// through it, whatever access it starts with.
bool
create_temp(output_file *out)
{
	const wchar_t *slash = std::wcsrchr(out->target, L'\\');
	size_t folder = slash == nullptr ? 0
	    : static_cast<size_t>(slash - out->target) + 1;

	std::wmemcpy(out->temp, out->target, folder);
	for (int tries = 0; tries < TEMP_TRIES; tries++) {
		if (!make_temp_name(out->temp, folder))
			break;
		out->file = open_file(out->temp, GENERIC_WRITE | WRITE_DAC |
		    WRITE_OWNER | DELETE, 0, CREATE_NEW);
		if (out->file != INVALID_HANDLE_VALUE) {
			out->marked = mark_for_deletion(out->file, TRUE);
			return true;
		}
		out->file = nullptr;
		if (GetLastError() != ERROR_FILE_EXISTS)
			break;
	}
	out->temp[0] = L'\0';
	return false;
}
