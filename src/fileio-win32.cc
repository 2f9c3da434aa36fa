// rand_s, for names no one can guess.
#define _CRT_RAND_S

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "encode.h"
#include "fileio.h"
#include "wtf8.h"

// The temporary file's name, in the output's folder; the X's become a
// random number in hexadecimal.
constexpr wchar_t TEMP_PATTERN[] = L"quoril-XXXXXXXX.tmp";
constexpr size_t TEMP_DIGITS = 8;

// The longest command line, and so the longest name, that Windows passes,
// in 16-bit units with the terminator.
constexpr size_t NAME_UNITS = 32768;

// The command line in WTF-8: at most 3 bytes a unit.
constexpr size_t ARGUMENT_BYTES = 3 * NAME_UNITS;

// What the replacing file takes from the output it replaces.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr SECURITY_INFORMATION KEPT_SECURITY = DACL_SECURITY_INFORMATION;
constexpr SECURITY_INFORMATION OWNER_SECURITY = OWNER_SECURITY_INFORMATION |
    GROUP_SECURITY_INFORMATION;

// Names that collide with existing files before one is free.
constexpr int TEMP_TRIES = 16;

struct output_file {
	HANDLE file;       // what the text goes to
	HANDLE held;       // the existing output, shared with no one
	bool in_place;     // file is the output itself, no temporary file
	bool over_old;     // in place over an old text, which must not be lost
	bool marked;       // the temporary file goes when its handle does
	bool holding;      // console events are held off
	bool overwrite;
	uint64_t written;  // bytes written in place
	wchar_t target[NAME_UNITS];  // the output's full name
	wchar_t temp[NAME_UNITS];
};

// A run has one output at a time in each of its threads (a folder run
// converts files side by side). Each thread takes a slot for good the
// first time it needs one, so that the console handler can find every
// thread's temporary file.

static output_file outputs[MOST_THREADS];
static volatile LONG slots_taken;
static thread_local int slot = -1;

// This thread's slot; the program starts at most MOST_THREADS threads.
static int
my_slot()
{
	if (slot < 0)
		slot = std::min(static_cast<int>(InterlockedIncrement(&slots_taken)) - 1,
		    MOST_THREADS - 1);
	return slot;
}

static output_file &
my_output()
{
	return outputs[my_slot()];
}

// The one input of a run, and which file it is, so that the output is
// never written over it while it is read.
struct input_file {
	HANDLE file;       // nullptr once closed
	bool disk;
	int64_t size;      // a disk file's size, else -1
	uint64_t limit;    // the most bytes it may hold
	uint64_t total;    // bytes read so far
	BY_HANDLE_FILE_INFORMATION id;  // a disk file's volume and index
};

static input_file inputs[MOST_THREADS];

static input_file &
my_input()
{
	return inputs[my_slot()];
}

// How many threads hold console events off, and whether one came
// meanwhile.
static volatile LONG events_held;
static volatile LONG event_came;

// Ends an interrupted run (Ctrl-C, Ctrl-Break, a closed console) with -1,
// never 0. The temporary file goes with the process: it is marked for
// deletion, or, where it could not be, deleted here. While an old text is
// being written over, or the new file moved into place, the event waits.
static BOOL WINAPI
on_console_event(DWORD)
{
	if (events_held != 0) {
		event_came = 1;
		return TRUE;
	}
	LONG taken = std::min<LONG>(InterlockedCompareExchange(&slots_taken, 0, 0),
	    MOST_THREADS);
	for (LONG i = 0; i < taken; i++) {
		if (outputs[i].temp[0] != L'\0' && !outputs[i].marked) {
			(void)CloseHandle(outputs[i].file);
			(void)DeleteFileW(outputs[i].temp);
		}
	}
	ExitProcess(static_cast<UINT>(-1));
}

// A failing write already comes back as an error here; an interrupt must
// end the run as a failure.
void
prepare_process()
{
	(void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

static void
hold_events()
{
	(void)InterlockedIncrement(&events_held);
}

// Lets console events through again; one that came meanwhile ends the run.
static void
release_events()
{
	if (InterlockedDecrement(&events_held) == 0 && event_came != 0)
		ExitProcess(static_cast<UINT>(-1));
}

// Takes the arguments from the command line in UTF-16, as Windows keeps
// it, so that no name passes through the ANSI code page, whose "best fit"
// would turn one name into another (żółw into zolw, a full-width
// backslash into a real one). Where that fails, the C library's stay.
void
utf8_arguments(int *argc, char ***argv)
{
	static char text[ARGUMENT_BYTES];
	static char *vector[NAME_UNITS / 2 + 1];
	size_t used = 0;
	size_t n;
	int count;

	LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
	if (wide == nullptr)
		return;
	for (int i = 0; i < count; i++) {
		n = to_wtf8(wide[i], text + used, sizeof text - used);
		if (n == 0 || static_cast<size_t>(i) + 1 >= std::size(vector)) {
			(void)LocalFree(wide);
			return;
		}
		vector[i] = text + used;
		used += n;
	}
	vector[count] = nullptr;
	(void)LocalFree(wide);
	*argc = count;
	*argv = vector;
}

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
static bool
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

static HANDLE
open_file(const wchar_t *path, DWORD access, DWORD share, DWORD disposition)
{
	return CreateFileW(path, access, share, nullptr, disposition,
	    FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens the file that name denotes.
static HANDLE
open_name(const char *name, DWORD access, DWORD share, DWORD disposition)
{
	static thread_local wchar_t path[NAME_UNITS];

	if (!file_path(name, path))
		return INVALID_HANDLE_VALUE;
	return open_file(path, access, share, disposition);
}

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

bool
exists_unlocked(const char *name)
{
	DWORD saved = GetLastError();
	HANDLE file = open_name(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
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
open_input(const char *name, uint64_t limit, input_file **result)
{
	input_file *in = &my_input();
	LARGE_INTEGER file_size;

	in->limit = limit;
	in->total = 0;
	in->size = -1;
	// Readers may share it; a program writing it refuses the run.
	in->file = open_name(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
	if (in->file == INVALID_HANDLE_VALUE) {
		in->file = nullptr;
		return ERROR_OPEN_INPUT;
	}
	*result = in;
	in->disk = GetFileType(in->file) == FILE_TYPE_DISK;
	// Only a disk file has a size to check before reading.
	if (!in->disk)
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

	if (!in->disk) {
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

// Whether path names the disk file that the run is reading: the same
// file on the same volume, under whatever name. Leaves the last error
// code as it was.
static bool
names_the_input(const wchar_t *path)
{
	DWORD saved = GetLastError();
	BY_HANDLE_FILE_INFORMATION info;
	bool same = false;

	if (my_input().file == nullptr || !my_input().disk)
		return false;
	HANDLE file = open_file(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ |
	    FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
	if (file != INVALID_HANDLE_VALUE) {
		same = GetFileInformationByHandle(file, &info) &&
		    info.dwVolumeSerialNumber ==
		    my_input().id.dwVolumeSerialNumber &&
		    info.nFileIndexHigh == my_input().id.nFileIndexHigh &&
		    info.nFileIndexLow == my_input().id.nFileIndexLow;
		(void)CloseHandle(file);
	}
	// The failure that led here is the one to report.
	SetLastError(saved);
	return same;
}

// Whether the run's user may write the file, by its security: what
// opening it for writing would check, where our own reading handle
// keeps it from being opened so.
static bool
may_write(HANDLE file)
{
	alignas(SECURITY_DESCRIPTOR) static thread_local unsigned char sd[65536];
	GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
	    FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
	PRIVILEGE_SET privileges;
	DWORD privileges_length = sizeof privileges;
	DWORD wanted = FILE_GENERIC_WRITE;
	DWORD granted = 0;
	BOOL allowed = FALSE;
	HANDLE token = nullptr;
	HANDLE user = nullptr;
	DWORD needed;
	bool checked;

	checked = GetKernelObjectSecurity(file, OWNER_SECURITY | KEPT_SECURITY,
	    sd, sizeof sd, &needed) &&
	    OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY,
	    &token) &&
	    DuplicateToken(token, SecurityImpersonation, &user) &&
	    AccessCheck(sd, user, wanted, &mapping, &privileges,
	    &privileges_length, &granted, &allowed);
	if (user != nullptr)
		(void)CloseHandle(user);
	if (token != nullptr)
		(void)CloseHandle(token);
	if (checked && !allowed)
		SetLastError(ERROR_ACCESS_DENIED);
	return checked && allowed;
}

// Holds the input itself as the output it replaces: a second handle
// would conflict with the one reading it, which already keeps every
// writer out.
static bool
hold_the_input(output_file *out)
{
	HANDLE process = GetCurrentProcess();

	if (!DuplicateHandle(process, my_input().file, process, &out->held, 0,
	    FALSE, DUPLICATE_SAME_ACCESS)) {
		out->held = nullptr;
		return false;
	}
	return may_write(out->held);
}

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
folder_identity(const char *name, folder_id *id)
{
	static thread_local wchar_t path[NAME_UNITS];
	DWORD saved = GetLastError();
	DWORD attributes = INVALID_FILE_ATTRIBUTES;
	folder_id found;

	// A device or a named pipe (\\.\) is never a folder, and is not
	// opened to ask: a pipe's server would take us for its client. Only
	// what its attributes call a folder is opened, for its identity.
	if (file_path(name, path) && !starts_with(path, L"\\\\.\\"))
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

// What an entry that FindNextFileW found is. A folder that is a reparse
// point (a junction, a link) is never walked into.
static entry_kind
entry_of(const wchar_t *path, const WIN32_FIND_DATAW &found, folder_id *id)
{
	DWORD attributes = found.dwFileAttributes;

	if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
		return ENTRY_FILE;
	if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
	    !identity_of(path, FILE_FLAG_OPEN_REPARSE_POINT, id, &attributes))
		return ENTRY_LINKED_FOLDER;
	return ENTRY_FOLDER;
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
		entry_kind kind = entry_of(path, found, &id);
		if (to_wtf8(found.cFileName, name, sizeof name) != 0)
			take(context, name, kind, id);
	} while (FindNextFileW(search, &found));
	DWORD error = GetLastError();
	(void)FindClose(search);
	SetLastError(error);
	return error == ERROR_NO_MORE_FILES ? RUN_OK : ERROR_READ_INPUT;
}

run_error
list_folder(const char *name, const folder_id *expected,
    void (*take)(void *, const char *, entry_kind, const folder_id &),
    void *context)
{
	static thread_local wchar_t path[NAME_UNITS];
	DWORD attributes = 0;
	folder_id id;

	if (!file_path(name, path))
		return ERROR_OPEN_INPUT;
	if (expected != nullptr && (!identity_of(path,
	    FILE_FLAG_OPEN_REPARSE_POINT, &id, &attributes) ||
	    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
	    id.volume != expected->volume || id.index != expected->index)) {
		SetLastError(ERROR_ACCESS_DENIED);
		return ERROR_OPEN_INPUT;
	}
	return list_entries(path, take, context);
}

run_error
make_folder(const char *name, const char *)
{
	static thread_local wchar_t path[NAME_UNITS];
	DWORD attributes;

	if (!file_path(name, path))
		return ERROR_CREATE_OUTPUT;
	if (CreateDirectoryW(path, nullptr))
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
	return RUN_OK;
}

char
path_separator()
{
	return '\\';
}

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
static bool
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

// Gives the temporary file the security of the output it replaces: its
// DACL exactly as it is, and its owner and group where we may set them.
static bool
match_security(HANDLE file, HANDLE old)
{
	alignas(SECURITY_DESCRIPTOR) static thread_local unsigned char sd[65536];
	DWORD needed;

	if (!GetKernelObjectSecurity(old, KEPT_SECURITY | OWNER_SECURITY, sd,
	    sizeof sd, &needed) ||
	    !SetKernelObjectSecurity(file, KEPT_SECURITY, sd))
		return false;
	if (!SetKernelObjectSecurity(file, OWNER_SECURITY, sd)) {
		DWORD error = GetLastError();
		if (error != ERROR_INVALID_OWNER && error != ERROR_ACCESS_DENIED &&
		    error != ERROR_PRIVILEGE_NOT_HELD)
			return false;
	}
	return true;
}

// Gives the temporary file the attributes and security of the output it
// replaces, before any text is written. A read-only output is refused as
// Windows refuses to open it for writing, even where a move could
// replace it (Wine as root).
static bool
match_access(HANDLE file, HANDLE old)
{
	BY_HANDLE_FILE_INFORMATION info;
	FILE_BASIC_INFO basic{};
	DWORD kept;

	if (!GetFileInformationByHandle(old, &info))
		return false;
	if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
		SetLastError(ERROR_ACCESS_DENIED);
		return false;
	}
	// NORMAL stands alone, for none of the others (0 would change none).
	kept = info.dwFileAttributes & KEPT_ATTRIBUTES;
	basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
	if (!SetFileInformationByHandle(file, FileBasicInfo, &basic,
	    sizeof basic))
		return false;
	return match_security(file, old);
}

// With overwrite: the existing output is opened sharing nothing, so one
// that another run holds is refused and no one else writes it meanwhile.
// A device (NUL, CON) is written in place; so is a file in a folder that
// refuses new files, emptied first.
static run_error
open_existing(output_file *out)
{
	out->held = open_file(out->target, GENERIC_WRITE | FILE_READ_ATTRIBUTES |
	    READ_CONTROL, 0, OPEN_EXISTING);
	if (out->held == INVALID_HANDLE_VALUE) {
		out->held = nullptr;
		if (GetLastError() == ERROR_SHARING_VIOLATION &&
		    names_the_input(out->target)) {
			if (!hold_the_input(out))
				return ERROR_CREATE_OUTPUT;
		} else if (GetLastError() == ERROR_FILE_NOT_FOUND &&
		    create_temp(out)) {
			return RUN_OK;
		} else {
			return ERROR_CREATE_OUTPUT;
		}
	}
	if (GetFileType(out->held) == FILE_TYPE_DISK) {
		if (create_temp(out))
			return match_access(out->file, out->held) ? RUN_OK
			    : ERROR_CREATE_OUTPUT;
		// Written over; its old text stays until the new one's room
		// is reserved (reserve_output). Not the input, though: the
		// run would read back its own text.
		if (GetLastError() != ERROR_ACCESS_DENIED ||
		    names_the_input(out->target))
			return ERROR_CREATE_OUTPUT;
		out->over_old = true;
	}
	out->file = out->held;
	out->held = nullptr;
	out->in_place = true;
	return RUN_OK;
}

static run_error
start_output(output_file *out, const char *name)
{
	if (!file_path(name, out->target))
		return ERROR_CREATE_OUTPUT;
	if (out->overwrite)
		return open_existing(out);
	return create_temp(out) ? RUN_OK : ERROR_CREATE_OUTPUT;
}

run_error
open_output(const char *name, bool overwrite, output_file **result)
{
	output_file *out = &my_output();
	run_error error;

	out->file = nullptr;
	out->held = nullptr;
	out->in_place = false;
	out->over_old = false;
	out->marked = false;
	out->holding = false;
	out->written = 0;
	out->overwrite = overwrite;
	out->temp[0] = L'\0';
	error = start_output(out, name);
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
// lost. Then holds off console events until the output is done.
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
	hold_events();
	out->holding = true;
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

// Gives the temporary file the output's name, in one move that readers
// never see half done: they find the old file or the new one. The new one
// already has the old one's attributes and security. Without overwrite an
// existing name, even one that appeared since the check, is never
// replaced.
static bool
move_into_place(output_file *out)
{
	if (out->held != nullptr) {
		// Released only now, as replacing needs it free.
		(void)CloseHandle(out->held);
		out->held = nullptr;
	}
	// Write-through: the move is on the disk before it returns.
	return MoveFileExW(out->temp, out->target, MOVEFILE_WRITE_THROUGH |
	    (out->overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) != 0;
}

// The text written over an old one ends where the new text does.
static bool
end_in_place(output_file *out)
{
	LARGE_INTEGER end;

	end.QuadPart = static_cast<LONGLONG>(out->written);
	return !out->over_old || (SetFilePointerEx(out->file, end, nullptr,
	    FILE_BEGIN) && SetEndOfFile(out->file));
}

// Flushes the text's file, closes it and moves it into place. Console
// events wait meanwhile: the file's deletion mark is off until it has its
// name.
static run_error
finish_output(output_file *out)
{
	HANDLE file = out->file;

	if (out->in_place && !end_in_place(out))
		return ERROR_WRITE_OUTPUT;
	// The text is on the disk before its name moves, or before the run
	// says so where it was written over an old one. (A device has
	// nothing to flush.)
	if ((!out->in_place || out->over_old) && !FlushFileBuffers(file))
		return ERROR_WRITE_OUTPUT;
	if (out->marked && !mark_for_deletion(file, FALSE))
		return ERROR_CREATE_OUTPUT;
	out->marked = false;
	out->file = nullptr;
	if (!CloseHandle(file))
		return ERROR_WRITE_OUTPUT;
	if (!out->in_place && !move_into_place(out))
		return ERROR_CREATE_OUTPUT;
	out->temp[0] = L'\0';
	return RUN_OK;
}

run_error
commit_output(output_file *out)
{
	run_error error;

	if (!out->holding)
		hold_events();
	error = finish_output(out);
	if (error != RUN_OK)
		discard_output(out);
	out->holding = false;
	release_events();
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
	if (out->holding) {
		out->holding = false;
		release_events();
	}
	SetLastError(saved);
}

// Through the C library, whose text mode turns each line feed into CR LF
// as Windows programs print them.
bool
write_stdout(const char *text, size_t length)
{
	return std::fwrite(text, 1, length, stdout) == length &&
	    std::fflush(stdout) == 0;
}

// Neither touches the last error code, which a failed run still has to
// report.
bool
stderr_is_terminal()
{
	DWORD saved = GetLastError();
	DWORD mode;
	bool console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;

	SetLastError(saved);
	return console;
}

// Straight to the handle, past the C library's text mode: the line's
// carriage returns are meant as they are. One that cannot be drawn is no
// failure of the run.
void
write_stderr(const char *text, size_t length)
{
	DWORD saved = GetLastError();
	DWORD written;

	(void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), text,
	    static_cast<DWORD>(length), &written, nullptr);
	SetLastError(saved);
}

int
last_error_code()
{
	return static_cast<int>(GetLastError());
}

void
clear_last_error()
{
	SetLastError(0);
}

void
set_last_error_code(int code)
{
	SetLastError(static_cast<DWORD>(code));
}

void
keep_interrupts_from_thread()
{
}

// Windows keeps the whole 32-bit exit code: -1 for an error, the count
// itself otherwise, up to the largest that reads as positive.
int
exit_status(int64_t result)
{
	return static_cast<int>(std::min<int64_t>(result, INT32_MAX));
}
