#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "internal.h"
#include "written.h"

// The temporary file's way into place: its text on the disk, then its
// name, through its own handle.

// Gives the temporary file the output's name through its own handle, in
// one move that readers never see half done: they find the old file or
// the new one. The new one already has the old one's attributes and
// security. Without replace an existing name, even one that appeared
// since the check, is never replaced.
static bool
rename_temp(output_file *out, bool replace)
{
	alignas(FILE_RENAME_INFO) static thread_local unsigned char
	    buffer[sizeof(FILE_RENAME_INFO) + sizeof out->target];
	auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer);
	auto *name = reinterpret_cast<wchar_t *>(buffer +
	    offsetof(FILE_RENAME_INFO, FileName));
	size_t length = std::wcslen(out->target);

	info->ReplaceIfExists = replace;
	info->RootDirectory = nullptr;
	info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
	std::wmemcpy(name, out->target, length + 1);
	return SetFileInformationByHandle(out->file, FileRenameInfo, info,
	    static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) +
	    (length + 1) * sizeof(wchar_t))) != 0;
}

// The identity that the record of written files keeps for the file
// open as file: its volume and index, which NTFS never gives another file
// while the run lives (the index counts its reuses).
static bool
written_key(HANDLE file, file_key *key)
{
	key->birth = 0;
	return file_identity(file, &key->volume, &key->index);
}

bool
not_yet_written(HANDLE file, bool note)
{
	file_key key;

	if (!written_key(file, &key))
		return false;
	hold_written();
	bool written = was_written(key);
	bool noted = written || !note || note_written(key);
	release_written();
	if (written)
		SetLastError(ERROR_ALREADY_EXISTS);
	else if (!noted)
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
	return !written && noted;
}

// Whether the file at path is one that this run gave an output to. The
// caller holds the record.
bool
written_at(const wchar_t *path)
{
	file_key key = {0, 0, 0};

	return identity_at(path, &key.volume, &key.index) && was_written(key);
}

// Moves the text onto the output's name where that name is free, and
// tells so (is_new); with overwrite, onto an existing one too.
static bool
move_temp(output_file *out, bool *is_new)
{
	*is_new = rename_temp(out, false);
	if (*is_new || !out->overwrite || GetLastError() != ERROR_ALREADY_EXISTS)
		return *is_new;
	return rename_temp(out, true);
}

// Takes the temporary file's deletion mark off and moves it into place
// in the next call, so that only a process killed between those two
// calls can leave it behind (a file marked for deletion cannot be
// moved). A move that fails puts the mark back.
static bool
unmark_and_move(output_file *out, bool *is_new)
{
	if (out->marked && !mark_for_deletion(out->file, FALSE))
		return false;
	out->marked = false;
	if (move_temp(out, is_new))
		return true;
	DWORD error = GetLastError();
	out->marked = mark_for_deletion(out->file, TRUE);
	SetLastError(error);
	return false;
}

// With overwrite, moves the text onto the output's name unless the name
// leads to a file that this run already gave an output to (another
// input's, where names differ only in case): that one is kept. The check
// and the move are one step for the run's threads; the text's identity
// is noted first and taken back if the move fails.
static run_error
rename_unless_written(output_file *out, bool *is_new)
{
	file_key key;
	run_error error = RUN_OK;

	if (!written_key(out->file, &key))
		return ERROR_CREATE_OUTPUT;
	hold_written();
	if (written_at(out->target)) {
		SetLastError(ERROR_ALREADY_EXISTS);
		error = ERROR_OUTPUT_TAKEN;
	} else if (!note_written(key)) {
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
		error = ERROR_CREATE_OUTPUT;
	} else if (!unmark_and_move(out, is_new)) {
		forget_written(key);
		error = ERROR_CREATE_OUTPUT;
	}
	release_written();
	return error;
}

// Flushes the whole temporary file's text to the disk, and moves it into
// place through its handle before closing it (unmark_and_move). The move
// is then flushed through the same handle, as MOVEFILE_WRITE_THROUGH
// would, before the run may say it is done.
run_error
commit_temp(output_file *out)
{
	HANDLE file = out->file;
	bool is_new = false;

	if (!FlushFileBuffers(file))
		return ERROR_WRITE_OUTPUT;
	if (out->held != nullptr) {
		// Released only now, as replacing needs it free.
		(void)CloseHandle(out->held);
		out->held = nullptr;
	}
	run_error error = !out->overwrite ? unmark_and_move(out, &is_new)
	    ? RUN_OK : ERROR_CREATE_OUTPUT : rename_unless_written(out, &is_new);
	if (error != RUN_OK)
		return error;
	out->temp[0] = L'\0';
	// The new text has its name, but the name may not outlive a crash: a
	// new one is taken back as the handle closes, through the handle, so
	// never from a file that took it since; a replacement has taken the
	// old text's name already, and the run says so.
	if (!FlushFileBuffers(file)) {
		DWORD code = GetLastError();
		if (is_new)
			(void)mark_for_deletion(file, TRUE);
		SetLastError(code);
		return ERROR_WRITE_OUTPUT;
	}
	out->file = nullptr;
	return CloseHandle(file) ? RUN_OK : ERROR_WRITE_OUTPUT;
}
