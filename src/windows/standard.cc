#include <windows.h>

#include <cstdint>

#include "internal.h"

// The run's standard input and output as its text's input and output
// ("-"), the console handles (GetStdHandle) used byte for byte through
// handles of their own, so that closing them never closes the shell's.

// A handle of the run's own to the standard handle which, or nullptr with
// the last error set (6 where there is none).
static HANDLE
own_handle(DWORD which)
{
	HANDLE process = GetCurrentProcess();
	HANDLE standard = GetStdHandle(which);
	HANDLE own = nullptr;

	if (standard == nullptr || standard == INVALID_HANDLE_VALUE) {
		SetLastError(ERROR_INVALID_HANDLE);
		return nullptr;
	}
	if (!DuplicateHandle(process, standard, process, &own, 0, FALSE,
	    DUPLICATE_SAME_ACCESS))
		return nullptr;
	return own;
}

// A disk file read from where the shell left it: its size from there.
static int64_t
size_from_here(HANDLE file)
{
	LARGE_INTEGER size;
	LARGE_INTEGER here;
	LARGE_INTEGER none{};

	if (!GetFileSizeEx(file, &size) ||
	    !SetFilePointerEx(file, none, &here, FILE_CURRENT) ||
	    here.QuadPart > size.QuadPart)
		return -1;
	return size.QuadPart - here.QuadPart;
}

// The volume and index of the open disk file, as the input keeps them.
// Wine gives no such information of a standard handle that a Linux shell
// opened (6), but does give its file's index (FileIdInfo: the inode), and
// 0 for its volume.
static bool
identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION *id)
{
	FILE_ID_INFO info;
	ULONGLONG index;

	if (GetFileInformationByHandle(file, id))
		return true;
	if (!GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info))
		return false;
	static_assert(sizeof info.FileId.Identifier >= sizeof index);
	CopyMemory(&index, info.FileId.Identifier, sizeof index);
	id->dwVolumeSerialNumber = static_cast<DWORD>(info.VolumeSerialNumber);
	id->nFileIndexHigh = static_cast<DWORD>(index >> 32);
	id->nFileIndexLow = static_cast<DWORD>(index);
	return true;
}

run_error
open_standard_input(input_file **result)
{
	input_file *in = my_input();

	if (in == nullptr)
		return ERROR_OPEN_INPUT;
	in->limit = UINT64_MAX;
	in->total = 0;
	in->size = -1;
	in->standard = true;
	in->file = own_handle(STD_INPUT_HANDLE);
	if (in->file == nullptr)
		return ERROR_OPEN_INPUT;
	*result = in;
	in->regular = GetFileType(in->file) == FILE_TYPE_DISK;
	// Its identity keeps the output off it (names_the_input).
	if (in->regular && !identity_of(in->file, &in->id)) {
		discard_input(in);
		return ERROR_OPEN_INPUT;
	}
	if (in->regular)
		in->size = size_from_here(in->file);
	return RUN_OK;
}

// Whether the open file is the disk file that the input reads: the same
// index, on the same volume where both volumes are known (not 0).
static bool
is_the_input(HANDLE file)
{
	const input_file *in = my_input();
	BY_HANDLE_FILE_INFORMATION info;
	DWORD volume;

	if (in == nullptr || in->file == nullptr || !in->regular ||
	    GetFileType(file) != FILE_TYPE_DISK || !identity_of(file, &info))
		return false;
	volume = in->id.dwVolumeSerialNumber;
	return (volume == 0 || info.dwVolumeSerialNumber == 0 ||
	    info.dwVolumeSerialNumber == volume) &&
	    info.nFileIndexHigh == in->id.nFileIndexHigh &&
	    info.nFileIndexLow == in->id.nFileIndexLow;
}

// Written where the shell left it, so that >> appends. One that is the
// input would give the run its own text back to read.
run_error
open_standard_output(output_file **result)
{
	output_file *out = my_output();

	if (out == nullptr)
		return ERROR_CREATE_OUTPUT;
	reset_output(out, true);
	*result = out;
	out->file = own_handle(STD_OUTPUT_HANDLE);
	if (out->file == nullptr)
		return ERROR_CREATE_OUTPUT;
	out->in_place = true;
	if (is_the_input(out->file)) {
		(void)CloseHandle(out->file);
		out->file = nullptr;
		SetLastError(0);
		return ERROR_SAME_NAMES;
	}
	return RUN_OK;
}

void
set_not_a_folder_error()
{
	SetLastError(ERROR_DIRECTORY);
}
