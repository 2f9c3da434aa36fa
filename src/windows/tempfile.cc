// rand_s, for names no one can guess.
#define _CRT_RAND_S

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <iterator>

#include "internal.h"
#include "written.h"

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
static bool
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

// Gives the temporary file the output's name through its own handle, in
// one move that readers never see half done: they find the old file or
// the new one. The new one already has the old one's attributes and
// security. Without overwrite an existing name, even one that appeared
// since the check, is never replaced.
static bool
rename_temp(output_file *out)
{
	alignas(FILE_RENAME_INFO) static thread_local unsigned char
	    buffer[sizeof(FILE_RENAME_INFO) + sizeof out->target];
	auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer);
	auto *name = reinterpret_cast<wchar_t *>(buffer +
	    offsetof(FILE_RENAME_INFO, FileName));
	size_t length = std::wcslen(out->target);

	info->ReplaceIfExists = out->overwrite;
	info->RootDirectory = nullptr;
	info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
	std::wmemcpy(name, out->target, length + 1);
	return SetFileInformationByHandle(out->file, FileRenameInfo, info,
	    static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) +
	    (length + 1) * sizeof(wchar_t))) != 0;
}

bool
not_yet_written(HANDLE file, bool note)
{
	uint64_t volume;
	uint64_t index;

	if (!file_identity(file, &volume, &index))
		return false;
	hold_written();
	bool written = was_written(volume, index);
	bool noted = written || !note || note_written(volume, index);
	release_written();
	if (written)
		SetLastError(ERROR_ALREADY_EXISTS);
	else if (!noted)
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
	return !written && noted;
}

// Whether the file at path is one that this run gave an output to. The
// caller holds the record.
static bool
written_at(const wchar_t *path)
{
	uint64_t volume;
	uint64_t index;

	return identity_at(path, &volume, &index) && was_written(volume, index);
}

// With overwrite, moves the text onto the output's name unless the name
// leads to a file that this run already gave an output to (another
// input's, where names differ only in case): that one is kept. The check
// and the move are one step for the run's threads; the text's identity
// is noted first and taken back if the move fails.
static run_error
rename_unless_written(output_file *out)
{
	uint64_t volume;
	uint64_t index;
	run_error error = RUN_OK;

	if (!file_identity(out->file, &volume, &index))
		return ERROR_CREATE_OUTPUT;
	hold_written();
	if (written_at(out->target)) {
		SetLastError(ERROR_ALREADY_EXISTS);
		error = ERROR_OUTPUT_TAKEN;
	} else if (!note_written(volume, index)) {
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
		error = ERROR_CREATE_OUTPUT;
	} else if (!rename_temp(out)) {
		forget_written(volume, index);
		error = ERROR_CREATE_OUTPUT;
	}
	release_written();
	return error;
}

// Flushes the whole temporary file's text to the disk, takes its deletion
// mark off and moves it into place through its handle before closing it,
// so that only a process killed between those two calls can leave it
// behind. The move is then flushed through the same handle, as
// MOVEFILE_WRITE_THROUGH would, before the run may say it is done.
run_error
commit_temp(output_file *out)
{
	HANDLE file = out->file;

	if (!FlushFileBuffers(file))
		return ERROR_WRITE_OUTPUT;
	if (out->held != nullptr) {
		// Released only now, as replacing needs it free.
		(void)CloseHandle(out->held);
		out->held = nullptr;
	}
	if (out->marked && !mark_for_deletion(file, FALSE))
		return ERROR_CREATE_OUTPUT;
	out->marked = false;
	run_error error = !out->overwrite ? rename_temp(out) ? RUN_OK
	    : ERROR_CREATE_OUTPUT : rename_unless_written(out);
	if (error != RUN_OK)
		return error;
	out->temp[0] = L'\0';
	// The new text has its name, but the name may not outlive a crash:
	// the run says so.
	if (!FlushFileBuffers(file))
		return ERROR_WRITE_OUTPUT;
	out->file = nullptr;
	return CloseHandle(file) ? RUN_OK : ERROR_WRITE_OUTPUT;
}
