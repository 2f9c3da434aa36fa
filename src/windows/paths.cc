#include <windows.h>

#include <cwchar>

#include "internal.h"
#include "wtf8.h"

static bool
starts_with(const wchar_t *text, const wchar_t *prefix)
{
	return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// Sets path, of NAME_UNITS, to the full name of the file that name, in
// WTF-8, denotes, in the form that lifts the 260-character limit of the
// plain one: \\?\C:\..., or \\?\UNC\server\share\... A device (\\.\NUL)
// stays as Windows names it. Fails as the system does with a name too
// long even so.
bool
file_path(const char *name, wchar_t *path)
{
	static thread_local wchar_t wide[NAME_UNITS];
	// Room before the full name for the prefix that replaces its start.
	constexpr size_t ROOM = 8;
	wchar_t *full = path + ROOM;
	DWORD length;

	if (!from_wtf8(name, wide, NAME_UNITS)) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return false;
	}
	length = GetFullPathNameW(wide, NAME_UNITS - ROOM, full, nullptr);
	if (length == 0)
		return false;
	if (length >= NAME_UNITS - ROOM) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return false;
	}
	if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
		std::wmemmove(path, full, length + 1);
	} else if (starts_with(full, L"\\\\")) {
		std::wmemmove(path + 7, full + 1, length);
		std::wmemcpy(path, L"\\\\?\\UNC", 7);
	} else {
		std::wmemmove(path + 4, full, length + 1);
		std::wmemcpy(path, L"\\\\?\\", 4);
	}
	return true;
}

// Whether a full path from file_path names a device or a named pipe
// (\\.\NUL, \\.\pipe\...) rather than a file.
bool
names_a_device(const wchar_t *path)
{
	return starts_with(path, L"\\\\.\\");
}

HANDLE
open_file(const wchar_t *path, DWORD access, DWORD share, DWORD disposition)
{
	return CreateFileW(path, access, share, nullptr, disposition,
	    FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens the file that name denotes.
HANDLE
open_name(const char *name, DWORD access, DWORD share, DWORD disposition)
{
	static thread_local wchar_t path[NAME_UNITS];

	if (!file_path(name, path))
		return INVALID_HANDLE_VALUE;
	return open_file(path, access, share, disposition);
}

// Whether path names the disk file that the run is reading: the same
// file on the same volume, under whatever name. Leaves the last error
// code as it was.
bool
names_the_input(const wchar_t *path)
{
	DWORD saved = GetLastError();
	const input_file *in = my_input();
	BY_HANDLE_FILE_INFORMATION info;
	bool same = false;

	if (in == nullptr || in->file == nullptr || !in->regular) {
		SetLastError(saved);
		return false;
	}
	HANDLE file = open_file(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ |
	    FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
	if (file != INVALID_HANDLE_VALUE) {
		same = GetFileInformationByHandle(file, &info) &&
		    info.dwVolumeSerialNumber == in->id.dwVolumeSerialNumber &&
		    info.nFileIndexHigh == in->id.nFileIndexHigh &&
		    info.nFileIndexLow == in->id.nFileIndexLow;
		(void)CloseHandle(file);
	}
	// The failure that led here is the one to report.
	SetLastError(saved);
	return same;
}
