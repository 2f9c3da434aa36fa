#include <windows.h>

#include <cstdint>

#include "internal.h"

// Closes a handle on a path that already failed. The failure that got us
// here is the one to report, so its code survives the close.
static run_error
close_failing(HANDLE file, run_error error)
{
	DWORD saved = GetLastError();

	(void)CloseHandle(file);
	SetLastError(saved);
	return error;
}

// The same for the input, which is then closed for good.
static run_error
close_failing(input_file *in, run_error error)
{
	HANDLE file = in->file;

	in->file = nullptr;
	return close_failing(file, error);
}

// Opens the input, or the output below the tree's folder with tree.
static HANDLE
open_named(const char *name, const file_tree *tree, bool output,
    DWORD access, DWORD share)
{
	static thread_local wchar_t path[NAME_UNITS];

	if (tree == nullptr)
		return open_name(name, access, share, OPEN_EXISTING);
	if (!tree_path(tree, output, name, path))
		return INVALID_HANDLE_VALUE;
	return open_file(path, access, share, OPEN_EXISTING);
}

bool
exists_unlocked(const char *name, const file_tree *tree)
{
	DWORD saved = GetLastError();
	HANDLE file = open_named(name, tree, true, GENERIC_READ, FILE_SHARE_READ);
	bool exists = file != INVALID_HANDLE_VALUE;

	// Nothing was written through the handle, so a failed close loses
	// nothing; the output is never moved onto an existing name without
	// overwrite.
	if (exists && !CloseHandle(file))
		exists = false;
	SetLastError(saved);
	return exists;
}

run_error
open_input(const char *name, uint64_t limit, const file_tree *tree,
    input_file **result)
{
	input_file *in = my_input();
	LARGE_INTEGER file_size;

	if (in == nullptr)
		return ERROR_OPEN_INPUT;
	in->limit = limit;
	in->total = 0;
	in->size = -1;
	in->standard = false;
	// Readers may share it; a program writing it refuses the run.
	in->file = open_named(name, tree, false, GENERIC_READ, FILE_SHARE_READ);
	if (in->file == INVALID_HANDLE_VALUE) {
		in->file = nullptr;
		return ERROR_OPEN_INPUT;
	}
	*result = in;
	in->regular = GetFileType(in->file) == FILE_TYPE_DISK;
	// A folder run reads disk files only, and only from below its
	// input folder, wherever a link would lead.
	if (tree != nullptr && !in->regular) {
		(void)close_failing(in, RUN_OK);
		return SKIPPED_NOT_REGULAR;
	}
	run_error inside = tree == nullptr ? RUN_OK : lies_in_tree(tree, in->file);
	if (inside != RUN_OK)
		return close_failing(in, inside);
	// Only a disk file has a size to check before reading.
	if (!in->regular)
		return RUN_OK;
	if (!GetFileSizeEx(in->file, &file_size) ||
	    !GetFileInformationByHandle(in->file, &in->id))
		return close_failing(in, ERROR_INPUT_TOO_LARGE);
	if (static_cast<uint64_t>(file_size.QuadPart) > limit) {
		SetLastError(ERROR_FILE_TOO_LARGE);
		return close_failing(in, ERROR_INPUT_TOO_LARGE);
	}
	in->size = file_size.QuadPart;
	return RUN_OK;
}

int64_t
input_size(const input_file *in)
{
	return in->size;
}

run_error
read_input(input_file *in, unsigned char *data, size_t capacity, size_t *got)
{
	DWORD chunk = capacity > 0x40000000 ? 0x40000000
	    : static_cast<DWORD>(capacity);
	DWORD n = 0;

	// A pipe ends when its writer closes it, or disconnects it as a
	// named-pipe server does.
	if (!ReadFile(in->file, data, chunk, &n, nullptr)) {
		DWORD error = GetLastError();
		if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED)
			return ERROR_READ_INPUT;
		n = 0;
	}
	in->total += n;
	if (in->total > in->limit) {
		SetLastError(ERROR_FILE_TOO_LARGE);
		return ERROR_INPUT_TOO_LARGE;
	}
	*got = n;
	return RUN_OK;
}

run_error
rewind_input(input_file *in)
{
	LARGE_INTEGER start{};

	// A file as standard input is the shell's, which others may read
	// further meanwhile.
	if (!in->regular || in->standard) {
		SetLastError(ERROR_SEEK_ON_DEVICE);
		return ERROR_READ_INPUT;
	}
	if (!SetFilePointerEx(in->file, start, nullptr, FILE_BEGIN))
		return ERROR_READ_INPUT;
	in->total = 0;
	return RUN_OK;
}

run_error
close_input(input_file *in)
{
	HANDLE file = in->file;

	in->file = nullptr;
	return CloseHandle(file) ? RUN_OK : ERROR_READ_INPUT;
}

void
discard_input(input_file *in)
{
	(void)close_failing(in, RUN_OK);
}
