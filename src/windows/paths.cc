#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "internal.h"
#include "written.h"
#include "wtf8.h"

static bool
starts_with(const wchar_t *text, const wchar_t *prefix)
{
	return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// Sets path, of NAME_UNITS, to the full name of the file that name, in
// WTF-8, denotes, in the form that lifts the 260-character limit of the
// plain one: \\?\C:\..., or \\?\UNC\server\share\... A device (\\.\NUL)
// stays as Windows names it. A name that already begins with \\?\ is used
// exactly as it is: GetFullPathNameW would rewrite its parts (a. to a,
// NUL to the device, .. to the parent), which such a name never means.
// Fails as the system does with a name too long even so.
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
	if (starts_with(wide, L"\\\\?\\")) {
		std::wmemcpy(path, wide, std::wcslen(wide) + 1);
		return true;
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

bool
exact_folder_name(const char *name, char *full, size_t size)
{
	static thread_local wchar_t path[NAME_UNITS];

	if (!file_path(name, path))
		return false;
	if (to_wtf8(path, full, size) == 0) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return false;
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
	// Held as names_the_file holds it.
	hold_written();
	HANDLE file = open_file(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ |
	    FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
	if (file != INVALID_HANDLE_VALUE) {
		same = GetFileInformationByHandle(file, &info) &&
		    info.dwVolumeSerialNumber == in->id.dwVolumeSerialNumber &&
		    info.nFileIndexHigh == in->id.nFileIndexHigh &&
		    info.nFileIndexLow == in->id.nFileIndexLow;
		(void)CloseHandle(file);
	}
	release_written();
	// The failure that led here is the one to report.
	SetLastError(saved);
	return same;
}

// The end of the part of a path that starts at part, less its trailing
// dots and spaces, and in *next where the part ends.
static const wchar_t *
trimmed_end(const wchar_t *part, const wchar_t **next)
{
	const wchar_t *end = part;

	while (*end != L'\0' && *end != L'\\')
		end++;
	*next = end;
	while (end > part && (end[-1] == L'.' || end[-1] == L' '))
		end--;
	return end;
}

// Sets path, of NAME_UNITS, to the open file's name on its volume
// (FileNameInfo) after the drive whose root has the file's volume serial
// number, the last one found first.
static bool
name_on_drive(HANDLE file, wchar_t *path)
{
	alignas(FILE_NAME_INFO) static thread_local unsigned char
	    buffer[sizeof(FILE_NAME_INFO) + NAME_UNITS * sizeof(wchar_t)];
	static thread_local wchar_t last = L'A';
	auto *info = reinterpret_cast<FILE_NAME_INFO *>(buffer);
	BY_HANDLE_FILE_INFORMATION id;
	DWORD drives = GetLogicalDrives();
	wchar_t root[] = L"\\\\?\\A:\\";

	if (drives == 0 || !GetFileInformationByHandle(file, &id) ||
	    !GetFileInformationByHandleEx(file, FileNameInfo, info,
	    sizeof buffer))
		return false;
	size_t length = info->FileNameLength / sizeof(wchar_t);
	if (length + 6 >= NAME_UNITS) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return false;
	}
	// Each drive's root is opened for its serial number: Wine's
	// GetVolumeInformationW complains on standard error of a drive whose
	// device it may not read.
	for (int i = -1; i < 26; i++) {
		uint64_t volume;
		uint64_t index;
		root[4] = i < 0 ? last : static_cast<wchar_t>(L'A' + i);
		if ((drives >> (root[4] - L'A') & 1) == 0 ||
		    !identity_at(root, &volume, &index) ||
		    volume != id.dwVolumeSerialNumber)
			continue;
		last = root[4];
		std::wmemcpy(path, root, 6);
		std::wmemcpy(path + 6, info->FileName, length);
		path[length + 6] = L'\0';
		return true;
	}
	SetLastError(ERROR_PATH_NOT_FOUND);
	return false;
}

bool
final_path(HANDLE file, wchar_t *path)
{
	DWORD length = GetFinalPathNameByHandleW(file, path, NAME_UNITS, 0);

	if (length != 0 && length < NAME_UNITS)
		return true;
	return name_on_drive(file, path);
}

// Where the name of the last part of a full path starts.
static size_t
leaf_start(const wchar_t *path)
{
	return static_cast<size_t>(std::wcsrchr(path, L'\\') - path) + 1;
}

// Whether the last parts of two full paths are one name but for trailing
// dots and spaces.
static bool
same_leaf(const wchar_t *a, const wchar_t *b)
{
	const wchar_t *next;
	a += leaf_start(a);
	b += leaf_start(b);
	size_t length = static_cast<size_t>(trimmed_end(a, &next) - a);

	return static_cast<size_t>(trimmed_end(b, &next) - b) == length &&
	    std::wmemcmp(a, b, length) == 0;
}

// Whether two full paths lead to entries of one folder, by its identity.
// A drive's root keeps its separator (\\?\C:\).
static bool
same_folder(const wchar_t *a, const wchar_t *b)
{
	static thread_local wchar_t folder[NAME_UNITS];
	uint64_t volume[2];
	uint64_t index[2];
	const wchar_t *paths[2] = {a, b};

	for (int i = 0; i < 2; i++) {
		size_t length = leaf_start(paths[i]);
		if (std::wcschr(paths[i] + 4, L'\\') + 1 != paths[i] + length)
			length--;
		std::wmemcpy(folder, paths[i], length);
		folder[length] = L'\0';
		if (!identity_at(folder, &volume[i], &index[i]))
			return false;
	}
	return volume[0] == volume[1] && index[0] == index[1];
}

// Whether another entry of path's folder, whose name differs from path's
// own only in trailing dots and spaces, is the file of that identity: a
// final name from Wine, which drops them, could stand for either. One
// that cannot be looked for may be.
static bool
other_name_in_folder(const wchar_t *path, uint64_t volume, uint64_t index)
{
	static thread_local wchar_t other[NAME_UNITS];
	WIN32_FIND_DATAW found;
	const wchar_t *next;
	size_t folder = leaf_start(path);
	const wchar_t *leaf = path + folder;
	size_t stem = static_cast<size_t>(trimmed_end(leaf, &next) - leaf);
	bool shared = false;

	if (folder + MAX_PATH + 1 >= NAME_UNITS)
		return true;
	std::wmemcpy(other, path, folder + stem);
	std::wmemcpy(other + folder + stem, L"*", 2);
	HANDLE search = FindFirstFileExW(other, FindExInfoBasic, &found,
	    FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
	if (search == INVALID_HANDLE_VALUE)
		return true;
	do {
		const wchar_t *name = found.cFileName;
		uint64_t v;
		uint64_t i;
		if (std::wcscmp(name, leaf) == 0 ||
		    trimmed_end(name, &next) - name != static_cast<ptrdiff_t>(stem) ||
		    std::wmemcmp(name, leaf, stem) != 0)
			continue;
		std::wcscpy(other + folder, name);
		shared = identity_at(other, &v, &i) && v == volume && i == index;
	} while (!shared && FindNextFileW(search, &found));
	(void)FindClose(search);
	return shared;
}

// Whether the entry name is the open file itself, never a link to it:
// the entry's own identity is the file's (FILE_FLAG_OPEN_REPARSE_POINT
// opens a link itself; Wine opens a Linux link to a file as that file),
// it lies in the folder of final, the file's final name, by identity
// (the same name leads to the same folder), with final's name but for
// trailing dots and spaces, and no other name of that folder for the
// file differs from it only in those. It opens names that may be other
// outputs of the run: it holds the record of written files meanwhile, as
// every move onto an existing name does, since a name that is open
// cannot be replaced.
static bool
is_the_entry(const wchar_t *name, const wchar_t *final, HANDLE file)
{
	uint64_t volume[2];
	uint64_t index[2];

	if (!file_identity(file, &volume[0], &index[0]) ||
	    (std::wcscmp(name, final) != 0 && (!same_leaf(name, final) ||
	    !same_folder(name, final))))
		return false;
	hold_written();
	bool same = identity_with(name, FILE_FLAG_OPEN_REPARSE_POINT,
	    &volume[1], &index[1]) && volume[0] == volume[1] &&
	    index[0] == index[1] &&
	    !other_name_in_folder(name, volume[0], index[0]);
	release_written();
	return same;
}

bool
follow_to_file(HANDLE file, wchar_t *target)
{
	static thread_local wchar_t path[NAME_UNITS];

	if (!final_path(file, path))
		return false;
	if (is_the_entry(target, path, file))
		return true;
	if (is_the_entry(path, path, file)) {
		std::wcscpy(target, path);
		return true;
	}
	SetLastError(ERROR_CANT_RESOLVE_FILENAME);
	return false;
}
