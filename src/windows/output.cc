#include <windows.h>

#include <cstdint>

#include "internal.h"
#include "written.h"

// Holds the input itself as the output it replaces: a second handle
// would conflict with the one reading it, which already keeps every
// writer out.
static bool
hold_the_input(output_file *out)
{
	HANDLE process = GetCurrentProcess();

	if (!DuplicateHandle(process, my_input()->file, process, &out->held, 0,
	    FALSE, DUPLICATE_SAME_ACCESS)) {
		out->held = nullptr;
		return false;
	}
	return may_write(out->held);
}

// The error for an output file that not_yet_written refused.
static run_error
refused_written()
{
	return GetLastError() == ERROR_ALREADY_EXISTS ? ERROR_OUTPUT_TAKEN
	    : ERROR_CREATE_OUTPUT;
}

// Whether the file at out->target, which could not be opened for a
// sharing violation, is one that another thread of the run has just
// moved onto the name and still holds as it flushes the move; else the
// sharing violation stays the last error.
static bool
moved_here(const output_file *out)
{
	DWORD saved = GetLastError();

	if (written_at(out->target)) {
		SetLastError(ERROR_ALREADY_EXISTS);
		return true;
	}
	SetLastError(saved);
	return false;
}

// With overwrite: the existing output is opened sharing nothing, so one
// that another run holds is refused and no one else writes it meanwhile.
// Where there is none, the temporary file is made at once. The caller
// holds the record of written files.
static run_error
open_old(output_file *out)
{
	out->held = open_file(out->target, GENERIC_WRITE | FILE_READ_ATTRIBUTES |
	    READ_CONTROL, 0, OPEN_EXISTING);
	if (out->held != INVALID_HANDLE_VALUE)
		return RUN_OK;
	out->held = nullptr;
	if (GetLastError() == ERROR_SHARING_VIOLATION &&
	    names_the_input(out->target))
		return hold_the_input(out) ? RUN_OK : ERROR_CREATE_OUTPUT;
	if (GetLastError() == ERROR_SHARING_VIOLATION && moved_here(out))
		return ERROR_OUTPUT_TAKEN;
	if (GetLastError() == ERROR_FILE_NOT_FOUND && create_temp(out))
		return RUN_OK;
	return ERROR_CREATE_OUTPUT;
}

// Readies the replacement of the old output that out->held holds. A
// device (NUL, CON) is written in place; so is a file in a folder that
// refuses new files, emptied first.
static run_error
replace_old(output_file *out, bool regular_only)
{
	// A folder run writes disk files only.
	if (regular_only && GetFileType(out->held) != FILE_TYPE_DISK) {
		SetLastError(ERROR_NOT_SUPPORTED);
		return ERROR_CREATE_OUTPUT;
	}
	if (GetFileType(out->held) == FILE_TYPE_DISK) {
		// The file is replaced, never a link to it.
		if (!follow_to_file(out->held, out->target))
			return ERROR_CREATE_OUTPUT;
		if (!not_yet_written(out->held, false))
			return refused_written();
		if (create_temp(out))
			return match_access(out->file, out->held) ? RUN_OK
			    : ERROR_CREATE_OUTPUT;
		// Written over; its old text stays until the new one's room
		// is reserved (reserve_output). Not the input, though: the
		// run would read back its own text.
		if (GetLastError() != ERROR_ACCESS_DENIED ||
		    names_the_input(out->target))
			return ERROR_CREATE_OUTPUT;
		if (!not_yet_written(out->held, true))
			return refused_written();
		out->over_old = true;
	}
	out->file = out->held;
	out->held = nullptr;
	out->in_place = true;
	return RUN_OK;
}

// Whether the open file has names (hard links) other than one.
static bool
has_other_names(HANDLE file, bool *linked)
{
	BY_HANDLE_FILE_INFORMATION info;

	if (!GetFileInformationByHandle(file, &info))
		return false;
	*linked = info.nNumberOfLinks > 1;
	return true;
}

// Opens the existing output with the run's other threads held off (the
// record of written files). One with other names may be the old output
// of another thread under one of them, and a handle on it would keep that
// thread from opening it (32) or from moving its new text onto it (5): it
// is checked and let go before they go on, and each name becomes a new
// file. One with a single name is held until its new text replaces it.
static run_error
open_existing(output_file *out, bool regular_only)
{
	bool linked = false;

	hold_written();
	run_error error = open_old(out);
	if (error == RUN_OK && out->held != nullptr &&
	    GetFileType(out->held) == FILE_TYPE_DISK &&
	    !has_other_names(out->held, &linked))
		error = ERROR_CREATE_OUTPUT;
	if (!linked)
		release_written();
	if (error == RUN_OK && out->held != nullptr)
		error = replace_old(out, regular_only);
	if (linked) {
		if (out->held != nullptr) {
			DWORD saved = GetLastError();
			(void)CloseHandle(out->held);
			out->held = nullptr;
			SetLastError(saved);
		}
		release_written();
	}
	return error;
}

static run_error
start_output(output_file *out, const char *name, const file_tree *tree)
{
	if (tree != nullptr ? !tree_path(tree, true, name, out->target)
	    : !file_path(name, out->target))
		return ERROR_CREATE_OUTPUT;
	if (out->overwrite)
		return open_existing(out, tree != nullptr);
	return create_temp(out) ? RUN_OK : ERROR_CREATE_OUTPUT;
}

void
reset_output(output_file *out, bool overwrite)
{
	out->file = nullptr;
	out->held = nullptr;
	out->in_place = false;
	out->over_old = false;
	out->marked = false;
	out->deferring = false;
	out->written = 0;
	out->overwrite = overwrite;
	out->temp[0] = L'\0';
}

run_error
open_output(const char *name, bool overwrite, const file_tree *tree,
    output_file **result)
{
	output_file *out = my_output();
	run_error error;

	if (out == nullptr)
		return ERROR_CREATE_OUTPUT;
	reset_output(out, overwrite);
	error = start_output(out, name, tree);
	if (error != RUN_OK)
		discard_output(out);
	*result = out;
	return error;
}

bool
output_over_old_text(const output_file *out)
{
	return out->over_old;
}

// Reserves the room for the new text while the old one is still whole,
// so that a full disk refuses the run before a byte of the old text is
// lost. Then defers console events until the output is done.
run_error
reserve_output(output_file *out, uint64_t length)
{
	LARGE_INTEGER size;
	FILE_ALLOCATION_INFO room{};

	if (!GetFileSizeEx(out->file, &size))
		return ERROR_WRITE_OUTPUT;
	room.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
	// A smaller allocation would cut the old text short.
	if (room.AllocationSize.QuadPart > size.QuadPart &&
	    !SetFileInformationByHandle(out->file, FileAllocationInfo, &room,
	    sizeof room))
		return ERROR_WRITE_OUTPUT;
	defer_interrupts();
	out->deferring = true;
	return RUN_OK;
}

run_error
write_output(output_file *out, const char *text, size_t length)
{
	DWORD written;

	while (length > 0) {
		DWORD chunk = length > 0x40000000 ? 0x40000000
		    : static_cast<DWORD>(length);
		if (!WriteFile(out->file, text, chunk, &written, nullptr))
			return ERROR_WRITE_OUTPUT;
		if (written == 0) {
			SetLastError(ERROR_WRITE_FAULT);
			return ERROR_WRITE_OUTPUT;
		}
		text += written;
		length -= written;
		out->written += written;
	}
	return RUN_OK;
}


// Console events wait meanwhile: the temporary file's deletion mark is
// off until it has its name, and an old text is not left half written.
run_error
commit_output(output_file *out)
{
	run_error error;

	if (!out->deferring)
		defer_interrupts();
	error = out->in_place ? commit_in_place(out) : commit_temp(out);
	if (error != RUN_OK)
		discard_output(out);
	out->deferring = false;
	allow_interrupts();
	return error;
}

void
discard_output(output_file *out)
{
	DWORD saved = GetLastError();

	if (out->file != nullptr)
		(void)CloseHandle(out->file);
	if (out->held != nullptr)
		(void)CloseHandle(out->held);
	if (out->temp[0] != L'\0')
		(void)DeleteFileW(out->temp);
	out->file = nullptr;
	out->held = nullptr;
	out->temp[0] = L'\0';
	if (out->deferring) {
		out->deferring = false;
		allow_interrupts();
	}
	SetLastError(saved);
}
