#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "internal.h"
#include "wtf8.h"

// Opens the file or folder at path only to learn about it; a reparse
// point itself where flags say so.
static HANDLE
open_to_ask(const wchar_t *path, DWORD flags)
{
	return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ |
	    FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
	    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// The identity of what path names, and its attributes.
static bool
identity_of(const wchar_t *path, DWORD flags, folder_id *id, DWORD *attributes)
{
	BY_HANDLE_FILE_INFORMATION info;
	HANDLE file = open_to_ask(path, flags);
	bool known;

	if (file == INVALID_HANDLE_VALUE)
		return false;
	known = GetFileInformationByHandle(file, &info) != 0;
	(void)CloseHandle(file);
	if (known) {
		*id = {info.dwVolumeSerialNumber,
		    uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
		*attributes = info.dwFileAttributes;
	}
	return known;
}

bool
file_identity(HANDLE file, uint64_t *volume, uint64_t *index)
{
	BY_HANDLE_FILE_INFORMATION info;

	if (!GetFileInformationByHandle(file, &info))
		return false;
	*volume = info.dwVolumeSerialNumber;
	*index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
	return true;
}

bool
identity_with(const wchar_t *path, DWORD flags, uint64_t *volume,
    uint64_t *index)
{
	HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ |
	    FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
	    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);

	if (file == INVALID_HANDLE_VALUE)
		return false;
	bool known = file_identity(file, volume, index);
	(void)CloseHandle(file);
	return known;
}

bool
identity_at(const wchar_t *path, uint64_t *volume, uint64_t *index)
{
	return identity_with(path, 0, volume, index);
}

bool
folder_identity(const char *name, folder_id *id)
{
	static thread_local wchar_t path[NAME_UNITS];
	DWORD saved = GetLastError();
	DWORD attributes = INVALID_FILE_ATTRIBUTES;
	folder_id found;

	// A device or a named pipe (\\.\) is never a folder, and is not
	// opened to ask: a pipe's server would take us for its client. Only
	// what its attributes call a folder is opened, for its identity.
	if (file_path(name, path) && !names_a_device(path))
		attributes = GetFileAttributesW(path);
	bool folder = attributes != INVALID_FILE_ATTRIBUTES &&
	    (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
	    identity_of(path, 0, &found, &attributes) &&
	    (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

	if (folder && id != nullptr)
		*id = found;
	SetLastError(saved);
	return folder;
}

// What the file entry at path opens as. Under Wine a link to a device
// or a FIFO is listed as a plain file: only the opened handle tells. One
// that cannot be opened is a file whose own run reports why.
static entry_kind
file_kind(const wchar_t *path)
{
	HANDLE file = open_to_ask(path, 0);

	if (file == INVALID_HANDLE_VALUE)
		return ENTRY_FILE;
	DWORD type = GetFileType(file);
	(void)CloseHandle(file);
	return type == FILE_TYPE_DISK ? ENTRY_FILE : ENTRY_OTHER;
}

// What an entry that FindNextFileW found is. A folder that is a reparse
// point (a junction, a link) is never walked into; one whose identity
// cannot be had stays a folder, whose listing then fails with the code
// that says why.
static entry_kind
entry_of(const wchar_t *path, const WIN32_FIND_DATAW &found, folder_id *id)
{
	DWORD attributes = found.dwFileAttributes;

	if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
		return file_kind(path);
	if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
		return ENTRY_LINKED_FOLDER;
	if (identity_of(path, FILE_FLAG_OPEN_REPARSE_POINT, id, &attributes) &&
	    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
		return ENTRY_LINKED_FOLDER;
	return ENTRY_FOLDER;
}

// Whether a listed name could be no single entry below its folder: one
// holding a separator, or a colon, which Windows reads as a stream or a
// drive (Wine lists a Linux name such as ..\\x or c:d as it is).
static bool
bad_entry_name(const wchar_t *name)
{
	return std::wcspbrk(name, L"\\/:") != nullptr;
}

// Whether another entry of the folder is listed with the name that ends
// path too. Under Wine a Linux name that is not UTF-8 is listed with
// U+FFFD for each byte it cannot read (a\xE8 and a\xE9 both as a\uFFFD),
// and opening that name opens one of them: only such a name is looked up
// again, with ? in place of U+FFFD, as a name without one would find at
// most one entry.
static bool
shared_entry_name(const wchar_t *path, const wchar_t *name)
{
	static thread_local wchar_t mask[NAME_UNITS];
	WIN32_FIND_DATAW found;
	int listed = 0;

	if (std::wcschr(name, L'\uFFFD') == nullptr)
		return false;
	std::wcscpy(mask, path);
	for (wchar_t *c = std::wcschr(std::wcsrchr(mask, L'\\'), L'\uFFFD');
	    c != nullptr;
	    c = std::wcschr(c + 1, L'\uFFFD'))
		*c = L'?';
	HANDLE search = FindFirstFileW(mask, &found);
	if (search == INVALID_HANDLE_VALUE)
		return false;
	do {
		if (std::wcscmp(found.cFileName, name) == 0)
			listed++;
	} while (listed < 2 && FindNextFileW(search, &found));
	(void)FindClose(search);
	return listed > 1;
}

// Lists the folder at path (its full \\?\ path, with room past it).
static run_error
list_entries(wchar_t *path, void (*take)(void *, const char *, entry_kind,
    const folder_id &), void *context)
{
	static thread_local char name[3 * MAX_PATH + 1];
	WIN32_FIND_DATAW found;
	size_t length = std::wcslen(path);
	folder_id id;

	if (length + 3 + MAX_PATH >= NAME_UNITS) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return ERROR_OPEN_INPUT;
	}
	std::wmemcpy(path + length, L"\\*", 3);
	HANDLE search = FindFirstFileW(path, &found);
	if (search == INVALID_HANDLE_VALUE)
		return ERROR_OPEN_INPUT;
	do {
		if (std::wcscmp(found.cFileName, L".") == 0 ||
		    std::wcscmp(found.cFileName, L"..") == 0)
			continue;
		std::wcscpy(path + length + 1, found.cFileName);
		id = {0, 0};
		entry_kind kind = bad_entry_name(found.cFileName) ? ENTRY_BAD_NAME
		    : shared_entry_name(path, found.cFileName) ? ENTRY_SHARED_NAME
		    : entry_of(path, found, &id);
		if (to_wtf8(found.cFileName, name, sizeof name) != 0)
			take(context, name, kind, id);
	} while (FindNextFileW(search, &found));
	DWORD error = GetLastError();
	(void)FindClose(search);
	SetLastError(error);
	return error == ERROR_NO_MORE_FILES ? RUN_OK : ERROR_READ_INPUT;
}

run_error
list_folder(const file_tree *tree, const char *name, const folder_id *expected,
    void (*take)(void *, const char *, entry_kind, const folder_id &),
    void *context)
{
	static thread_local wchar_t path[NAME_UNITS];
	DWORD attributes = 0;
	folder_id id;

	if (!tree_path(tree, false, name, path))
		return ERROR_OPEN_INPUT;
	if (expected == nullptr)
		return list_entries(path, take, context);
	// A folder that cannot be opened fails with its own code.
	if (!identity_of(path, FILE_FLAG_OPEN_REPARSE_POINT, &id, &attributes))
		return ERROR_OPEN_INPUT;
	if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
	    id.volume != expected->volume || id.index != expected->index) {
		SetLastError(ERROR_ACCESS_DENIED);
		return ERROR_OPEN_INPUT;
	}
	return list_entries(path, take, context);
}

run_error
make_folder(const file_tree *tree, const char *name, bool *made)
{
	static thread_local wchar_t path[NAME_UNITS];
	DWORD attributes;

	*made = false;
	if (!tree_path(tree, true, name, path))
		return ERROR_CREATE_OUTPUT;
	// A device is never a folder; Wine would even "create" \\.\NUL.
	if (names_a_device(path)) {
		SetLastError(ERROR_DIRECTORY);
		return ERROR_CREATE_OUTPUT;
	}
	// A console event waits until the new folder is noted.
	defer_interrupts();
	*made = CreateDirectoryW(path, nullptr) != 0;
	DWORD error = GetLastError();
	if (*made)
		note_made_folder(path);
	allow_interrupts();
	SetLastError(error);
	if (*made)
		return RUN_OK;
	if (GetLastError() != ERROR_ALREADY_EXISTS)
		return ERROR_CREATE_OUTPUT;
	attributes = GetFileAttributesW(path);
	if (attributes == INVALID_FILE_ATTRIBUTES)
		return ERROR_CREATE_OUTPUT;
	if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
		SetLastError(ERROR_DIRECTORY);
		return ERROR_CREATE_OUTPUT;
	}
	// Below the output folder, a link or junction is never followed.
	if (name[0] != '\0' && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
		SetLastError(ERROR_CANT_RESOLVE_FILENAME);
		return ERROR_CREATE_OUTPUT;
	}
	return RUN_OK;
}

bool
remove_folder(const file_tree *tree, const char *name)
{
	static thread_local wchar_t path[NAME_UNITS];
	DWORD saved = GetLastError();
	bool removed = tree_path(tree, true, name, path) && RemoveDirectoryW(path);

	SetLastError(saved);
	return removed;
}

char
path_separator()
{
	return '\\';
}
