#include <windows.h>

#include "internal.h"

// What the replacing file takes from the output it replaces.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr SECURITY_INFORMATION KEPT_SECURITY = DACL_SECURITY_INFORMATION;
constexpr SECURITY_INFORMATION OWNER_SECURITY = OWNER_SECURITY_INFORMATION |
    GROUP_SECURITY_INFORMATION;

// Whether the run's user may write the file, by its security: what
// opening it for writing would check, where our own reading handle
// keeps it from being opened so.
bool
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
bool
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
