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

// Under Wine a DACL is no list of its own: Wine turns one set on a file
// into the file's Linux mode, and makes the one it reads back from that
// mode.
static bool
under_wine()
{
	HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");

	return ntdll != nullptr &&
	    GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Read and write, as Wine's mode bits see an access mask.
constexpr DWORD READ_BIT = 1;
constexpr DWORD WRITE_BIT = 2;

static DWORD
mode_bits(ACCESS_MASK mask)
{
	if ((mask & GENERIC_ALL) != 0)
		mask |= FILE_ALL_ACCESS;
	if ((mask & GENERIC_READ) != 0)
		mask |= FILE_GENERIC_READ;
	if ((mask & GENERIC_WRITE) != 0)
		mask |= FILE_GENERIC_WRITE;
	return ((mask & FILE_READ_DATA) != 0 ? READ_BIT : 0) |
	    ((mask & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0 ? WRITE_BIT : 0);
}

// The rights that grant bits, and never execute.
static ACCESS_MASK
granting(DWORD bits)
{
	return ((bits & READ_BIT) != 0 ? FILE_GENERIC_READ : 0) |
	    ((bits & WRITE_BIT) != 0 ? FILE_GENERIC_WRITE | DELETE : 0);
}

// The bits that the DACL grants owner and everyone (world), each ACE
// deciding the bits that no ACE before it decided, as Wine reads a DACL.
static void
granted_bits(PACL dacl, PSID owner, PSID world, DWORD granted[2])
{
	DWORD decided[2] = {0, 0};
	const PSID who[2] = {owner, world};

	granted[0] = granted[1] = 0;
	for (DWORD i = 0; i < dacl->AceCount; i++) {
		void *ace;
		if (!GetAce(dacl, i, &ace))
			break;
		// A denying ACE has the same layout.
		auto *entry = static_cast<ACCESS_ALLOWED_ACE *>(ace);
		BYTE type = entry->Header.AceType;
		if ((entry->Header.AceFlags & INHERIT_ONLY_ACE) != 0 ||
		    (type != ACCESS_ALLOWED_ACE_TYPE &&
		    type != ACCESS_DENIED_ACE_TYPE))
			continue;
		DWORD bits = mode_bits(entry->Mask);
		for (int w = 0; w < 2; w++) {
			if (!EqualSid(&entry->SidStart, who[w]))
				continue;
			if (type == ACCESS_ALLOWED_ACE_TYPE)
				granted[w] |= bits & ~decided[w];
			decided[w] |= bits;
		}
	}
}

// Under Wine: gives file the mode that old, the old file's security,
// grants: read and write for its owner and for everyone, the group
// getting what everyone gets (Wine's DACL says nothing of the group),
// execute for no one. Copied as it is, the DACL would widen that mode:
// Wine gives the group what an ACE gives the run's user, and execute with
// read. It gives an ACE for the file's owner the owner bits alone where
// that owner is not the run's user, so the DACL is set with another owner
// (Local System), which Wine takes for the mode and never sets.
static bool
set_wine_mode(HANDLE file, PSECURITY_DESCRIPTOR old)
{
	alignas(ACL) unsigned char buffer[512];
	alignas(SID) unsigned char world[SECURITY_MAX_SID_SIZE];
	alignas(SID) unsigned char owner[SECURITY_MAX_SID_SIZE];
	DWORD world_size = sizeof world;
	DWORD owner_size = sizeof owner;
	SECURITY_DESCRIPTOR sd;
	DWORD granted[2] = {READ_BIT | WRITE_BIT, READ_BIT | WRITE_BIT};
	auto *dacl = reinterpret_cast<PACL>(buffer);
	BOOL present;
	BOOL defaulted;
	PACL old_dacl;
	PSID old_owner;

	if (!GetSecurityDescriptorDacl(old, &present, &old_dacl, &defaulted) ||
	    !GetSecurityDescriptorOwner(old, &old_owner, &defaulted) ||
	    !CreateWellKnownSid(WinWorldSid, nullptr, world, &world_size) ||
	    !CreateWellKnownSid(WinLocalSystemSid, nullptr, owner, &owner_size))
		return false;
	// No DACL at all grants everything to everyone.
	if (present && old_dacl != nullptr && old_owner != nullptr)
		granted_bits(old_dacl, old_owner, world, granted);
	if (!InitializeAcl(dacl, sizeof buffer, ACL_REVISION) ||
	    !AddAccessAllowedAce(dacl, ACL_REVISION,
	    granting(granted[0] | granted[1]), owner) ||
	    (granted[1] != 0 && !AddAccessAllowedAce(dacl, ACL_REVISION,
	    granting(granted[1]), world)) ||
	    !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
	    !SetSecurityDescriptorOwner(&sd, owner, FALSE) ||
	    !SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE))
		return false;
	return SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION |
	    DACL_SECURITY_INFORMATION, &sd) != 0;
}

// Gives the temporary file the security of the output it replaces: its
// DACL exactly as it is (under Wine, the mode it stands for, never more),
// and its owner and group where we may set them.
static bool
match_security(HANDLE file, HANDLE old)
{
	alignas(SECURITY_DESCRIPTOR) static thread_local unsigned char sd[65536];
	DWORD needed;

	if (!GetKernelObjectSecurity(old, KEPT_SECURITY | OWNER_SECURITY, sd,
	    sizeof sd, &needed))
		return false;
	if (under_wine() ? !set_wine_mode(file, sd)
	    : !SetKernelObjectSecurity(file, KEPT_SECURITY, sd))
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
