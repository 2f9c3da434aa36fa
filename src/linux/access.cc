#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/limits.h>
#include <unistd.h>

#include "internal.h"

// The extended attributes of the output being replaced, listed once: its
// ACL among them decides how the temporary file starts.
static thread_local char old_names[XATTR_LIST_MAX];
static thread_local ssize_t old_names_length;

// A converted file never inherits a capability: it is text, and a
// program's capability is not ours to pass on.
constexpr char CAPABILITY_NAME[] = "security.capability";
constexpr char ACL_NAME[] = "system.posix_acl_access";

// In the ACL's stored form (little-endian): a 4-byte version, then 8-byte
// entries of tag, permissions and id. The tags of a named user, the
// owning group, a named group and the mask.
constexpr unsigned ACL_USER_TAG = 0x02;
constexpr unsigned ACL_GROUP_OBJ_TAG = 0x04;
constexpr unsigned ACL_GROUP_TAG = 0x08;
constexpr unsigned ACL_MASK_TAG = 0x10;

// Largest ACL read here: far more entries than any file has.
constexpr size_t ACL_CAPACITY = 4 + 8 * 1024;

// Lists fd's extended attribute names into names; a file system without
// them has none.
static ssize_t
list_names(int fd, char *names, size_t size)
{
	ssize_t n = flistxattr(fd, names, size);

	if (n == -1 && (errno == ENOTSUP || errno == ENOSYS))
		return 0;
	return n;
}

static bool
listed(const char *names, ssize_t length, const char *name)
{
	for (const char *p = names; p < names + length; p += std::strlen(p) + 1) {
		if (std::strcmp(p, name) == 0)
			return true;
	}
	return false;
}

// Lists the extended attributes of the output to be replaced, open as
// old_fd, for temp_mode and match_access.
bool
list_old_attributes(int old_fd)
{
	old_names_length = list_names(old_fd, old_names, sizeof old_names);
	return old_names_length != -1;
}

// The 16-bit field at at of an ACL's stored form.
static unsigned
acl_field(const char *acl, ssize_t at)
{
	return static_cast<unsigned>(static_cast<unsigned char>(acl[at]) |
	    static_cast<unsigned char>(acl[at + 1]) << 8);
}

// Takes every permission from the owning group's entry of an ACL.
static void
clear_group_entry(char *acl, ssize_t length)
{
	for (ssize_t at = 4; at + 8 <= length; at += 8) {
		if (acl_field(acl, at) == ACL_GROUP_OBJ_TAG)
			acl[at + 2] = acl[at + 3] = 0;
	}
}

// Gives fd exactly the extended attributes of old_fd, listed in
// old_names: the access ACL, user.*, security and trusted ones, all but a
// capability. What fd got on its own that old_fd lacks (a folder's
// default ACL) goes. Where the owning group could not be kept, the ACL
// gives that group's entry nothing. Sets changed where fd changed.
static bool
copy_attributes(int fd, int old_fd, bool group_kept, bool &changed)
{
	static thread_local char names[XATTR_LIST_MAX];
	static thread_local char value[XATTR_SIZE_MAX];
	ssize_t length;
	ssize_t n;

	length = list_names(fd, names, sizeof names);
	if (length == -1)
		return false;
	for (const char *p = names; p < names + length; p += std::strlen(p) + 1) {
		if (listed(old_names, old_names_length, p))
			continue;
		if (fremovexattr(fd, p) == -1)
			return false;
		changed = true;
	}
	for (const char *p = old_names; p < old_names + old_names_length;
	    p += std::strlen(p) + 1) {
		if (std::strcmp(p, CAPABILITY_NAME) == 0)
			continue;
		n = fgetxattr(old_fd, p, value, sizeof value);
		if (n == -1)
			return false;
		if (!group_kept && std::strcmp(p, ACL_NAME) == 0)
			clear_group_entry(value, n);
		if (fsetxattr(fd, p, value, static_cast<size_t>(n), 0) == -1)
			return false;
		changed = true;
	}
	return true;
}

// Gives the temporary file the access of the output it replaces: owner,
// group, extended attributes (its ACL among them) and mode, where they
// differ. Owner and group are set one at a time, so that each that may
// be kept is. Where we may not give the file away, it stays ours and
// loses the set-user-ID bit; where the group cannot be kept, its
// permissions go, never to another group. The owner goes first, as
// changing it clears the set-ID bits.
bool
match_access(int fd, int old_fd, const struct stat &old)
{
	mode_t mode = old.st_mode & 07777;
	bool group_kept = true;
	bool changed = false;
	struct stat st;

	if (fstat(fd, &st) == -1)
		return false;
	if (st.st_uid != old.st_uid) {
		changed = true;
		if (fchown(fd, old.st_uid, static_cast<gid_t>(-1)) == -1) {
			if (errno != EPERM)
				return false;
			mode &= ~mode_t{S_ISUID};
		}
	}
	if (st.st_gid != old.st_gid) {
		changed = true;
		if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) == -1) {
			if (errno != EPERM)
				return false;
			group_kept = false;
			mode &= ~mode_t{S_ISGID};
			// With an ACL these bits are its mask, and the
			// group's own entry is cleared instead.
			if (!listed(old_names, old_names_length, ACL_NAME))
				mode &= ~mode_t{S_IRWXG};
		}
	}
	if (!copy_attributes(fd, old_fd, group_kept, changed))
		return false;
	if (changed && fstat(fd, &st) == -1)
		return false;
	if ((st.st_mode & 07777) != mode && fchmod(fd, mode) == -1)
		return false;
	return true;
}

// The mode the temporary file for an output of the given mode starts
// with: the owner's part, and for others only what the output grants
// both its group and everyone, so that nobody who may not read the
// output could open the text while it is being written. An output with an
// ACL may deny a named user what everyone else has: its temporary file
// starts as the owner's alone, until it has that ACL.
mode_t
temp_mode(mode_t output_mode)
{
	mode_t shared = output_mode & (output_mode >> 3) & 07;

	if (listed(old_names, old_names_length, ACL_NAME))
		return output_mode & 0700;
	return (output_mode & 0700) | shared << 3 | shared;
}

// The access ACL of the file open as fd into acl: its length, 0 for none,
// or -1. A handle only to look through (O_PATH) is read through /proc.
static ssize_t
read_acl(int fd, char *acl, size_t size)
{
	ssize_t n = fgetxattr(fd, ACL_NAME, acl, size);

	if (n == -1 && errno == EBADF) {
		char proc[32];
		std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
		n = getxattr(proc, ACL_NAME, acl, size);
	}
	if (n == -1 && (errno == ENODATA || errno == ENOTSUP || errno == ENOSYS))
		return 0;
	return n;
}

// Under the input's ACL (length bytes, 0 for none), narrows what its
// group class and others may have: the group class no more than the
// owning group's entry. The new file names none of the ACL's users and
// groups, who fall among its group or its others: those get no more than
// each named user (the group) or each named user and group (others) had.
static void
narrow_to_acl(const char *acl, ssize_t length, new_access *access)
{
	mode_t mask = 7;
	mode_t users = 7;
	mode_t named = 7;
	bool any_named = false;

	for (ssize_t at = 4; at + 8 <= length; at += 8) {
		unsigned tag = acl_field(acl, at);
		auto granted = static_cast<mode_t>(acl_field(acl, at + 2) & 7);
		if (tag == ACL_USER_TAG)
			users &= granted;
		if (tag == ACL_USER_TAG || tag == ACL_GROUP_TAG) {
			named &= granted;
			any_named = true;
		}
		if (tag == ACL_GROUP_OBJ_TAG)
			access->group &= granted;
		if (tag == ACL_MASK_TAG)
			mask = granted;
	}
	access->group &= users & mask;
	if (any_named)
		access->others &= named & mask;
}

bool
input_access(int like, const struct stat *known, new_access *access)
{
	static thread_local char acl[ACL_CAPACITY];
	struct stat st;
	ssize_t length;

	*access = {true, false, 0, 0, 0};
	if (like == -1)
		return true;
	if (known != nullptr)
		st = *known;
	else if (fstat(like, &st) == -1)
		return false;
	if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
		access->from_input = false;
		return true;
	}
	access->keep_group = true;
	access->group_id = st.st_gid;
	length = read_acl(like, acl, sizeof acl);
	// Without /proc an ACL seen only through a path handle is unknown:
	// the new file's group and others then get nothing.
	if (length == -1 && errno == ENOENT)
		return true;
	if (length == -1)
		return false;
	access->group = (st.st_mode >> 3) & 7;
	access->others = st.st_mode & 7;
	narrow_to_acl(acl, length, access);
	return true;
}

// Until its group is settled, the new file's group is the runner's (or
// its folder's): it and others start with only what everyone who may
// read the input has, whether in the input's group or not.
mode_t
first_mode(mode_t mode, const new_access &access)
{
	mode_t shared = access.group & access.others;

	if (!access.from_input)
		return mode;
	return mode & (07700 | shared << 3 | shared);
}

// Gives the new file fd, of stat st, the input's group; where the run may
// not, narrows group and others, as its group then is another.
static bool
settle_group(int fd, const struct stat &st, const new_access &access,
    mode_t *group, mode_t *others)
{
	if (access.keep_group && (st.st_gid == access.group_id ||
	    fchown(fd, static_cast<uid_t>(-1), access.group_id) == 0))
		return true;
	// EINVAL: a group that this user namespace does not map.
	if (access.keep_group && errno != EPERM && errno != EINVAL)
		return false;
	// Those of the input's group are others here.
	*others &= *group;
	*group = 0;
	return true;
}

// Whether the file fd, whose mode its file system would not change (FAT
// keeps none of each file: all have the mount's), lets its group and
// others read and write no more than wanted: then it will do.
static bool
no_wider(int fd, mode_t wanted)
{
	struct stat st;

	if (fstat(fd, &st) == -1)
		return false;
	errno = EPERM;
	return (st.st_mode & (S_ISDIR(st.st_mode) ? 077 : 066) & ~wanted) == 0;
}

bool
limit_new_file(int fd, mode_t mode, const new_access &access,
    struct stat *made)
{
	mode_t group = access.group;
	mode_t others = access.others;
	bool inherited;
	mode_t wanted;
	struct stat st;

	if (!access.from_input)
		return true;
	if (fstat(fd, &st) == -1 || !settle_group(fd, st, access, &group, &others))
		return false;
	if (made != nullptr)
		*made = st;
	// It gets the mode it was meant to have, less the umask; but one made
	// under its folder's default ACL took that ACL's bits, not the
	// umask's, and is only narrowed. Most need no change: they are not
	// asked for an ACL.
	wanted = (st.st_mode & 07700) | (mode & ~process_umask() &
	    (group << 3 | others));
	if ((st.st_mode & 07777) == wanted)
		return true;
	inherited = fgetxattr(fd, ACL_NAME, nullptr, 0) != -1;
	if (!inherited && errno != ENODATA && errno != ENOTSUP && errno != ENOSYS)
		return false;
	if (inherited)
		wanted = (st.st_mode & 07700) | (st.st_mode & (group << 3 | others));
	if ((st.st_mode & 07777) == wanted || fchmod(fd, wanted) == 0)
		return true;
	return errno == EPERM && no_wider(fd, wanted);
}
