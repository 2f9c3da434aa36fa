#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <unistd.h>

#include "encode.h"
#include "fileio.h"

// Room for any path the system opens.
constexpr size_t PATH_CAPACITY = PATH_MAX;

// The temporary file's name, in the output's folder: this prefix and
// TEMP_LETTERS random letters and digits.
constexpr char TEMP_PREFIX[] = ".quoril-";
constexpr size_t TEMP_LETTERS = 6;

// Names tried before the temporary file counts as impossible to create.
constexpr int TEMP_TRIES = 100;

// Symbolic links followed before giving up, as the kernel does.
constexpr int MAX_LINKS = 40;

// The signals that end a run unless it catches them. A run that has a
// named temporary file removes it and then dies of the same signal.
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP,
    SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,
    SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS};

// The one output of a run. Its text goes to an unnamed file in the
// output's folder (O_TMPFILE), which gets a name only once it is whole;
// where the file system has no unnamed files, to a named one that every
// ending signal removes. Names are taken relative to the folder's handle,
// which also holds the folder in place for the run.
struct output_file {
	int fd;            // what the text goes to
	int held;          // the existing output, locked, or -1
	int folder;        // the output's folder, or -1
	bool in_place;     // fd is the output itself, no temporary file
	bool over_old;     // in place over an old text, which must not be lost
	bool holding;      // signals are held off until the old text is over
	bool overwrite;
	uint64_t written;  // bytes written in place
	char name[NAME_MAX + 1];  // the output's name in its folder
	char temp[NAME_MAX + 1];  // the temporary file's name there, or ""
};

// A run has one output at a time in each of its threads (a folder run
// converts files side by side). Each thread takes a slot for good the
// first time it needs one, so that the signal handler can find every
// thread's temporary file.
constexpr int MOST_THREADS = 16;

static output_file outputs[MOST_THREADS];
static std::atomic<int> slots_taken;
static thread_local int slot = -1;

// This thread's slot; a thread past the last slot waits for none: the
// program starts at most MOST_THREADS.
static int
my_slot()
{
	if (slot < 0)
		slot = std::min(slots_taken++, MOST_THREADS - 1);
	return slot;
}

static output_file &
my_output()
{
	return outputs[my_slot()];
}

// The one input of a run, and what it is, so that the output is never
// written over it while it is read.
struct input_file {
	int fd = -1;       // -1 when closed
	bool regular;
	int64_t size;      // a regular file's size, else -1
	uint64_t limit;    // the most bytes it may hold
	uint64_t total;    // bytes read so far
	dev_t device;
	ino_t inode;
};

static input_file inputs[MOST_THREADS];

static input_file &
my_input()
{
	return inputs[my_slot()];
}

// The signal mask from before they were held off, and how many holds are
// on: only the outermost one lets them through again.
static thread_local sigset_t held_signals;
static thread_local int holds;

void
prepare_process()
{
	// A reader that goes away (EPIPE) or a file-size limit (EFBIG) then
	// fails the write, which the run reports.
	(void)std::signal(SIGPIPE, SIG_IGN);
	(void)std::signal(SIGXFSZ, SIG_IGN);
}

// Holds off, and lets through again, every signal that could end the run
// while a temporary file is being named, or an old text written over.
// One that came meanwhile is delivered when they are let through.
static void
hold_signals()
{
	sigset_t all;

	if (holds++ > 0)
		return;
	(void)sigfillset(&all);
	(void)sigprocmask(SIG_BLOCK, &all, &held_signals);
}

static void
release_signals()
{
	if (--holds == 0)
		(void)sigprocmask(SIG_SETMASK, &held_signals, nullptr);
}

// Removes the named temporary file, then dies of the signal that came, as
// the run would have without it. Only async-signal-safe calls here; the
// name is set and cleared only while signals are held off.
static void
remove_temp_and_die(int signal_number)
{
	int taken = std::min(slots_taken.load(), MOST_THREADS);

	for (int i = 0; i < taken; i++) {
		if (outputs[i].temp[0] != '\0')
			(void)unlinkat(outputs[i].folder, outputs[i].temp, 0);
	}
	(void)std::signal(signal_number, SIG_DFL);
	(void)raise(signal_number);
}

// Catches every ending signal, once, before a named temporary file is
// first made.
static void
catch_ending_signals()
{
	static std::atomic_flag caught;
	struct sigaction action{};

	if (caught.test_and_set())
		return;
	action.sa_handler = remove_temp_and_die;
	(void)sigfillset(&action.sa_mask);
	for (int signal_number : ENDING_SIGNALS)
		(void)sigaction(signal_number, &action, nullptr);
	for (int n = SIGRTMIN; n <= SIGRTMAX; n++)
		(void)sigaction(n, &action, nullptr);
}

// The system hands a name over as the bytes that were typed.
void
utf8_arguments(int *, char ***)
{
}

// Takes a lock without waiting. Only a lock that another process holds,
// or a real failure, refuses: a file system that cannot lock at all (some
// network homes) lets the run go on unlocked.
static bool
lock_file(int fd, int operation)
{
	if (flock(fd, operation | LOCK_NB) == 0)
		return true;
	if (errno == ENOLCK || errno == EOPNOTSUPP)
		return true;
	// NFS emulates flock with byte-range locks, which refuse an
	// exclusive lock on a descriptor opened for reading only.
	return errno == EBADF && operation == LOCK_EX;
}

// Closes a descriptor on a path that already failed. The failure that got
// us here is the one to report, so its errno survives the close.
static run_error
close_failing(int fd, run_error error)
{
	int saved = errno;

	(void)close(fd);
	errno = saved;
	return error;
}

// The same for the input, which is then closed for good.
static run_error
close_failing(input_file *in, run_error error)
{
	int fd = in->fd;

	in->fd = -1;
	return close_failing(fd, error);
}

// Whether a regular file can be shared for reading: opened, and not locked
// by another run.
static bool
readable_unlocked(const char *name)
{
	bool unlocked;
	int fd;

	fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd == -1)
		return false;
	unlocked = lock_file(fd, LOCK_SH);
	// Nothing was written through fd, so a failed close loses nothing;
	// the output is never moved onto an existing name without overwrite.
	if (close(fd) == -1)
		return false;
	return unlocked;
}

bool
file_exists(const char *name)
{
	int saved = errno;
	struct stat st;
	bool exists;

	// A FIFO or a device is judged from its type alone: opening a FIFO
	// would meet, and on closing kill, a writer waiting on it.
	if (stat(name, &st) == -1)
		exists = false;
	else if (S_ISDIR(st.st_mode))
		exists = false;
	else if (S_ISREG(st.st_mode))
		exists = readable_unlocked(name);
	else
		exists = true;
	errno = saved;
	return exists;
}

run_error
open_input(const char *name, uint64_t limit, input_file **result)
{
	input_file *in = &my_input();
	struct stat st;

	in->limit = limit;
	in->total = 0;
	in->fd = open(name, O_RDONLY | O_CLOEXEC);
	if (in->fd == -1)
		return ERROR_OPEN_INPUT;
	*result = in;
	if (fstat(in->fd, &st) == -1)
		return close_failing(in, ERROR_INPUT_TOO_LARGE);
	if (S_ISDIR(st.st_mode)) {
		errno = EISDIR;
		return close_failing(in, ERROR_OPEN_INPUT);
	}
	// Readers may share it; a run writing it holds it exclusively.
	if (!lock_file(in->fd, LOCK_SH))
		return close_failing(in, ERROR_OPEN_INPUT);
	in->regular = S_ISREG(st.st_mode);
	in->size = in->regular ? st.st_size : -1;
	if (in->regular && static_cast<uint64_t>(st.st_size) > limit) {
		errno = EFBIG;
		return close_failing(in, ERROR_INPUT_TOO_LARGE);
	}
	in->device = st.st_dev;
	in->inode = st.st_ino;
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
	ssize_t n;

	do
		n = read(in->fd, data, capacity);
	while (n == -1 && errno == EINTR);
	if (n == -1)
		return ERROR_READ_INPUT;
	in->total += static_cast<uint64_t>(n);
	if (in->total > in->limit) {
		errno = EFBIG;
		return ERROR_INPUT_TOO_LARGE;
	}
	*got = static_cast<size_t>(n);
	return RUN_OK;
}

run_error
rewind_input(input_file *in)
{
	if (lseek(in->fd, 0, SEEK_SET) == -1)
		return ERROR_READ_INPUT;
	in->total = 0;
	return RUN_OK;
}

run_error
close_input(input_file *in)
{
	int fd = in->fd;

	in->fd = -1;
	return close(fd) == -1 ? ERROR_READ_INPUT : RUN_OK;
}

void
discard_input(input_file *in)
{
	(void)close_failing(in, RUN_OK);
}

// Whether the file that st describes is the input the run is reading. A
// character device (a terminal, /dev/null) may be both.
static bool
is_the_input(const struct stat &st)
{
	const input_file *in = &my_input();

	return in->fd != -1 && st.st_dev == in->device &&
	    st.st_ino == in->inode && !S_ISCHR(st.st_mode);
}

bool
folder_identity(const char *name, folder_id *id)
{
	int saved = errno;
	struct stat st;
	bool folder = stat(name, &st) == 0 && S_ISDIR(st.st_mode);

	if (folder && id != nullptr)
		*id = {st.st_dev, st.st_ino};
	errno = saved;
	return folder;
}

// What the entry name of the folder open as fd is; a link is looked
// through only to tell a folder from a file.
static entry_kind
entry_of(int fd, const char *name, folder_id *id)
{
	struct stat st;

	if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == -1)
		return ENTRY_FILE;
	if (S_ISDIR(st.st_mode)) {
		*id = {st.st_dev, st.st_ino};
		return ENTRY_FOLDER;
	}
	if (S_ISREG(st.st_mode))
		return ENTRY_FILE;
	if (!S_ISLNK(st.st_mode))
		return ENTRY_OTHER;
	if (fstatat(fd, name, &st, 0) == -1 || S_ISREG(st.st_mode))
		return ENTRY_FILE;
	return S_ISDIR(st.st_mode) ? ENTRY_LINKED_FOLDER : ENTRY_OTHER;
}

run_error
list_folder(const char *path, const folder_id *expected,
    void (*take)(void *, const char *, entry_kind, const folder_id &),
    void *context)
{
	struct dirent *entry;
	struct stat st;
	folder_id id;
	DIR *dir;
	int fd;

	fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC |
	    (expected != nullptr ? O_NOFOLLOW : 0));
	if (fd == -1 || fstat(fd, &st) == -1)
		return fd == -1 ? ERROR_OPEN_INPUT : close_failing(fd, ERROR_OPEN_INPUT);
	if (expected != nullptr && (st.st_dev != expected->volume ||
	    st.st_ino != expected->index)) {
		errno = EAGAIN;
		return close_failing(fd, ERROR_OPEN_INPUT);
	}
	dir = fdopendir(fd);
	if (dir == nullptr)
		return close_failing(fd, ERROR_OPEN_INPUT);
	for (errno = 0; (entry = readdir(dir)) != nullptr; errno = 0) {
		if (std::strcmp(entry->d_name, ".") == 0 ||
		    std::strcmp(entry->d_name, "..") == 0)
			continue;
		id = {0, 0};
		// Most entries are files, and the folder says so itself.
		entry_kind kind = entry->d_type == DT_REG ? ENTRY_FILE
		    : entry_of(fd, entry->d_name, &id);
		take(context, entry->d_name, kind, id);
	}
	if (errno != 0) {
		int saved = errno;
		(void)closedir(dir);
		errno = saved;
		return ERROR_READ_INPUT;
	}
	return closedir(dir) == -1 ? ERROR_READ_INPUT : RUN_OK;
}

run_error
make_folder(const char *path)
{
	struct stat st;

	if (mkdir(path, 0777) == 0)
		return RUN_OK;
	if (errno != EEXIST || stat(path, &st) == -1)
		return ERROR_CREATE_OUTPUT;
	if (!S_ISDIR(st.st_mode)) {
		errno = ENOTDIR;
		return ERROR_CREATE_OUTPUT;
	}
	return RUN_OK;
}

char
path_separator()
{
	return '/';
}

// Copies text into a buffer of PATH_CAPACITY bytes, or fails as the system
// does with a name it cannot take.
static bool
copy_path(char *to, const char *text)
{
	if (std::strlen(text) >= PATH_CAPACITY) {
		errno = ENAMETOOLONG;
		return false;
	}
	std::strcpy(to, text);
	return true;
}

// Length of the folder part of path, its last slash included; 0 for a name
// in the current folder.
static size_t
folder_length(const char *path)
{
	const char *slash = std::strrchr(path, '/');

	return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

// Sets folder, of PATH_CAPACITY, to the folder part of path ("." for a
// name in the current folder), and returns where the name in it begins.
static const char *
folder_of(const char *path, char *folder)
{
	size_t length = folder_length(path);

	std::memcpy(folder, path, length);
	std::strcpy(folder + length, length == 0 ? "." : "");
	return path + length;
}

// Whether this run may follow, or replace, the file of stat st named
// path. In a sticky folder that others may write (/tmp), anyone can put a
// link or a file under a name that this run's user then uses: only one
// that belongs to the run's user or to the folder's owner is taken, as
// the kernel rules (protected_symlinks, protected_regular) have it
// whatever the machine's settings. The folder's group counts among the
// others, as with protected_regular=2.
static bool
sticky_allows(const char *path, const struct stat &st)
{
	char folder[PATH_CAPACITY];
	struct stat dir;

	(void)folder_of(path, folder);
	if (stat(folder, &dir) == -1)
		return false;
	if ((dir.st_mode & S_ISVTX) == 0 || (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0)
		return true;
	if (st.st_uid == geteuid() || st.st_uid == dir.st_uid)
		return true;
	errno = EACCES;
	return false;
}

// Follows symbolic links from name to the file they end at, which need not
// exist: the text is put there and the links stay links. Sets *st to
// that file's lstat() and *exists to whether it exists; fails where the
// names cannot be followed (a missing folder is no failure here: creating
// the temporary file reports it) or may not be (a stranger's link or file
// in a sticky folder).
static bool
resolve_links(const char *name, char *path, struct stat *st, bool *exists)
{
	char link[PATH_CAPACITY];
	ssize_t n;
	size_t keep;

	if (!copy_path(path, name))
		return false;
	for (int hops = 0; hops <= MAX_LINKS; hops++) {
		*exists = lstat(path, st) == 0;
		if (!*exists && errno != ENOENT)
			return false;
		if (!*exists)
			return true;
		if (!sticky_allows(path, *st))
			return false;
		if (!S_ISLNK(st->st_mode))
			return true;
		if (hops == MAX_LINKS)
			break;
		n = readlink(path, link, sizeof link - 1);
		if (n == -1)
			return false;
		link[n] = '\0';
		// A relative link is relative to the folder that holds it.
		keep = link[0] == '/' ? 0 : folder_length(path);
		if (keep + static_cast<size_t>(n) >= PATH_CAPACITY) {
			errno = ENAMETOOLONG;
			return false;
		}
		std::memcpy(path + keep, link, static_cast<size_t>(n) + 1);
	}
	errno = ELOOP;
	return false;
}

// Sets a random name's letters and digits, TEMP_LETTERS of them, at x.
// The clock's nanoseconds and the address of this run's stack, which the
// system places at random, seed them; a name that is taken is only a
// retry, as the file is created exclusively. (mkostemp would ask the
// kernel for random bytes, a system call the run does not otherwise need.)
static void
random_letters(char *x, uint64_t &state)
{
	static const char letters[] =
	    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

	if (state == 0) {
		timespec now{};
		(void)clock_gettime(CLOCK_REALTIME, &now);
		state = static_cast<uint64_t>(now.tv_nsec) ^
		    static_cast<uint64_t>(now.tv_sec) << 30 ^
		    reinterpret_cast<uintptr_t>(&now);
	}
	for (size_t i = 0; i < TEMP_LETTERS; i++) {
		// splitmix64
		state += 0x9E3779B97F4A7C15u;
		uint64_t z = state;
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
		x[i] = letters[(z ^ (z >> 31)) % (sizeof letters - 1)];
	}
}

// Opens the folder of path, and sets out->name to the name in it. The
// folder's handle can read its flags; one we may not read is opened only
// to name files in.
static bool
open_folder(output_file *out, const char *path)
{
	char folder[PATH_CAPACITY];
	const char *name = folder_of(path, folder);

	if (std::strlen(name) > NAME_MAX) {
		errno = ENAMETOOLONG;
		return false;
	}
	std::strcpy(out->name, name);
	out->folder = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (out->folder == -1 && errno == EACCES)
		out->folder = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
	return out->folder != -1;
}

// A folder with the append-only flag (chattr +a) takes new names but lets
// none go: a temporary file there could never be removed or moved onto an
// old output. It is refused before anything is made in it.
static bool
folder_lets_names_go(int folder)
{
	int flags = 0;

	if (ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
	    (flags & FS_APPEND_FL) != 0) {
		errno = EPERM;
		return false;
	}
	return true;
}

// Sets out->temp to the next random temporary name.
static void
next_temp_name(output_file *out, uint64_t &state)
{
	char *x = out->temp + sizeof TEMP_PREFIX - 1;

	std::memcpy(out->temp, TEMP_PREFIX, sizeof TEMP_PREFIX - 1);
	random_letters(x, state);
	x[TEMP_LETTERS] = '\0';
}

// Creates a named temporary file in the output's folder, exclusively, with
// mode less the umask, as any new file. Signals are held off while its
// name is made, so that one that ends the run finds it set or unset.
static bool
create_named_temp(output_file *out, mode_t mode)
{
	uint64_t state = 0;

	if (!folder_lets_names_go(out->folder))
		return false;
	catch_ending_signals();
	for (int tries = 0; tries < TEMP_TRIES; tries++) {
		hold_signals();
		next_temp_name(out, state);
		out->fd = openat(out->folder, out->temp,
		    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
		if (out->fd == -1)
			out->temp[0] = '\0';
		release_signals();
		if (out->fd != -1)
			return true;
		if (errno != EEXIST)
			break;
	}
	return false;
}

// Creates the file the text goes to: unnamed where the file system can,
// so that nothing is left of it whatever ends the run, named otherwise.
static bool
create_temp(output_file *out, mode_t mode)
{
	// An unnamed file gets its name through /proc/self/fd: where that is
	// missing (a chroot), it could never have one.
	static const bool proc = access("/proc/self/fd", X_OK) == 0;

	if (!proc)
		return create_named_temp(out, mode);
	out->fd = openat(out->folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
	if (out->fd != -1)
		return true;
	// The file system, or the kernel (EISDIR), has no unnamed files.
	if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
		return false;
	return create_named_temp(out, mode);
}

// The extended attributes of the output being replaced, listed once: its
// ACL among them decides how the temporary file starts.
static thread_local char old_names[XATTR_LIST_MAX];
static thread_local ssize_t old_names_length;

// A converted file never inherits a capability: it is text, and a
// program's capability is not ours to pass on.
constexpr char CAPABILITY_NAME[] = "security.capability";
constexpr char ACL_NAME[] = "system.posix_acl_access";

// In the ACL's stored form (little-endian): a 4-byte version, then 8-byte
// entries of tag, permissions and id. This tag is the owning group's.
constexpr unsigned ACL_GROUP_OBJ_TAG = 0x04;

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

// Takes every permission from the owning group's entry of an ACL.
static void
clear_group_entry(char *acl, ssize_t length)
{
	for (ssize_t at = 4; at + 8 <= length; at += 8) {
		auto tag = static_cast<unsigned>(
		    static_cast<unsigned char>(acl[at]) |
		    static_cast<unsigned char>(acl[at + 1]) << 8);
		if (tag == ACL_GROUP_OBJ_TAG)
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
static bool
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
static mode_t
temp_mode(mode_t output_mode)
{
	mode_t shared = output_mode & (output_mode >> 3) & 07;

	if (listed(old_names, old_names_length, ACL_NAME))
		return output_mode & 0700;
	return (output_mode & 0700) | shared << 3 | shared;
}

// Writes in place: a device or a FIFO, opened as the system finds it. The
// lock keeps another run from mixing its text in.
static run_error
open_in_place(output_file *out, const char *name)
{
	struct stat st;

	out->in_place = true;
	out->fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
	if (out->fd == -1 || fstat(out->fd, &st) == -1)
		return ERROR_CREATE_OUTPUT;
	// A FIFO or a disk that is also the input would give the run its
	// own text back to read.
	if (is_the_input(st)) {
		errno = EBUSY;
		return ERROR_CREATE_OUTPUT;
	}
	if (!lock_file(out->fd, LOCK_EX))
		return ERROR_CREATE_OUTPUT;
	return RUN_OK;
}

// A folder that refuses new files may still hold a file we may write:
// that one is written over in place. Its old text stays until the room
// for the new one is reserved (reserve_output).
static run_error
open_over_old(output_file *out)
{
	out->fd = openat(out->folder, out->name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
	if (out->fd == -1)
		return ERROR_CREATE_OUTPUT;
	out->in_place = true;
	out->over_old = true;
	return RUN_OK;
}

// Opens the existing output to hold it: read-only, as a running program
// may not be opened for writing, or write-only where that is all we may.
// It must be the file that was checked, and one we may write.
static bool
hold_existing(output_file *out, const struct stat &checked, struct stat *st)
{
	// The input itself, still being read, is held through its own
	// descriptor: its shared lock becomes exclusive, as a second one
	// would conflict with it.
	if (is_the_input(checked))
		out->held = fcntl(my_input().fd, F_DUPFD_CLOEXEC, 0);
	else
		// Non-blocking, in case a FIFO took the file's name meanwhile:
		// the inode check below then refuses it.
		out->held = openat(out->folder, out->name,
		    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (out->held == -1 && errno == EACCES)
		out->held = openat(out->folder, out->name,
		    O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (out->held == -1 || !lock_file(out->held, LOCK_EX) ||
	    fstat(out->held, st) == -1)
		return false;
	if (st->st_dev != checked.st_dev || st->st_ino != checked.st_ino) {
		errno = EAGAIN;
		return false;
	}
	return faccessat(out->folder, out->name, W_OK, AT_EACCESS) == 0;
}

// Replaces an existing regular file, the one that the name led to. It is
// held locked until the new text has taken its name, so no other run
// writes it meanwhile, and the new file gets its access.
static run_error
open_replacement(output_file *out, const char *path, const struct stat &checked)
{
	struct stat st;

	if (!open_folder(out, path) || !hold_existing(out, checked, &st) ||
	    !folder_lets_names_go(out->folder))
		return ERROR_CREATE_OUTPUT;
	old_names_length = list_names(out->held, old_names, sizeof old_names);
	if (old_names_length == -1)
		return ERROR_CREATE_OUTPUT;
	if (create_temp(out, temp_mode(st.st_mode)))
		return match_access(out->fd, out->held, st) ? RUN_OK
		    : ERROR_CREATE_OUTPUT;
	// Written over in place, the input would be read back as the run
	// writes it.
	if (errno != EACCES || is_the_input(st))
		return ERROR_CREATE_OUTPUT;
	return open_over_old(out);
}

// Starts a new output at path, in a folder we open.
static run_error
open_new(output_file *out, const char *path)
{
	if (!open_folder(out, path) || !create_temp(out, 0666))
		return ERROR_CREATE_OUTPUT;
	return RUN_OK;
}

// With overwrite: follows the output's links by hand, as far as they are
// paths, to find the file that the text replaces and the folder it is in,
// under the sticky-folder rules. A name that leads nowhere by hand may
// still lead somewhere through the system (/dev/stdout to a pipe): what
// the system opens there is written in place.
static run_error
start_overwrite(output_file *out, const char *name)
{
	char path[PATH_CAPACITY];
	struct stat st;
	bool exists;
	int fd;

	if (!resolve_links(name, path, &st, &exists))
		return ERROR_CREATE_OUTPUT;
	if (exists && S_ISREG(st.st_mode))
		return open_replacement(out, path, st);
	if (exists)
		return open_in_place(out, name);
	fd = open(name, O_PATH | O_CLOEXEC);
	if (fd == -1)
		return errno == ENOENT ? open_new(out, path) : ERROR_CREATE_OUTPUT;
	if (fstat(fd, &st) == -1)
		return close_failing(fd, ERROR_CREATE_OUTPUT);
	if (close(fd) == -1)
		return ERROR_CREATE_OUTPUT;
	if (S_ISDIR(st.st_mode)) {
		errno = EISDIR;
		return ERROR_CREATE_OUTPUT;
	}
	return open_in_place(out, name);
}

run_error
open_output(const char *name, bool overwrite, output_file **result)
{
	output_file *out = &my_output();
	run_error error;

	out->fd = -1;
	out->held = -1;
	out->folder = -1;
	out->in_place = false;
	out->over_old = false;
	out->holding = false;
	out->overwrite = overwrite;
	out->written = 0;
	out->temp[0] = '\0';
	// Without overwrite nothing is replaced, not even a link, so the name
	// is used as it is and the final link refuses an existing one.
	if (overwrite)
		error = start_overwrite(out, name);
	else
		error = open_new(out, name);
	if (error != RUN_OK)
		discard_output(out);
	*result = out;
	return error;
}

// Writes all of text to fd. A write that takes nothing is a failure, or
// the loop would never end.
static bool
write_all(int fd, const char *text, size_t length)
{
	ssize_t n;

	while (length > 0) {
		n = write(fd, text, length);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return false;
		if (n == 0) {
			errno = EIO;
			return false;
		}
		text += n;
		length -= static_cast<size_t>(n);
	}
	return true;
}

bool
output_over_old_text(const output_file *out)
{
	return out->over_old;
}

// Reserves the room for the new text while the old one is still whole,
// so that a full disk refuses the run before a byte of the old text is
// lost; a file system that cannot reserve refuses it too. Then holds off
// the signals that could end the run halfway, until it is done.
run_error
reserve_output(output_file *out, uint64_t length)
{
	if (length > 0 &&
	    fallocate(out->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == -1)
		return ERROR_WRITE_OUTPUT;
	hold_signals();
	out->holding = true;
	return RUN_OK;
}

run_error
write_output(output_file *out, const char *text, size_t length)
{
	if (!write_all(out->fd, text, length))
		return ERROR_WRITE_OUTPUT;
	out->written += length;
	return RUN_OK;
}

// Links the unnamed file fd under name in folder, which it must not have
// yet. Through /proc, as any user may; AT_EMPTY_PATH, which needs a
// privilege, where /proc went away during the run.
static bool
link_unnamed(int fd, int folder, const char *name)
{
	char proc[32];

	std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
	if (linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) == 0)
		return true;
	return errno == ENOENT && linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0;
}

// Links the unnamed file under a new random name, kept in out->temp.
static bool
link_under_temp_name(output_file *out)
{
	uint64_t state = 0;

	for (int tries = 0; tries < TEMP_TRIES; tries++) {
		next_temp_name(out, state);
		if (link_unnamed(out->fd, out->folder, out->temp))
			return true;
		out->temp[0] = '\0';
		if (errno != EEXIST)
			return false;
	}
	return false;
}

// Closes the text's file, reporting a failed close as a failed write: on
// some file systems that is where the text is lost.
static run_error
close_text(output_file *out)
{
	int fd = out->fd;

	out->fd = -1;
	return close(fd) == 0 ? RUN_OK : ERROR_WRITE_OUTPUT;
}

// A new output without overwrite: the unnamed file is linked straight
// onto the output's name, which refuses an existing one.
static run_error
commit_unnamed_new(output_file *out)
{
	if (!link_unnamed(out->fd, out->folder, out->name))
		return ERROR_CREATE_OUTPUT;
	if (close_text(out) != RUN_OK) {
		int saved = errno;
		(void)unlinkat(out->folder, out->name, 0);
		errno = saved;
		return ERROR_WRITE_OUTPUT;
	}
	return RUN_OK;
}

// Gives a named temporary file the output's name. Without overwrite an
// existing name, even one that appeared since the check, is never
// replaced.
static bool
move_into_place(output_file *out)
{
	if (out->overwrite)
		return renameat(out->folder, out->temp, out->folder, out->name) == 0;
#ifdef RENAME_NOREPLACE
	if (renameat2(out->folder, out->temp, out->folder, out->name,
	    RENAME_NOREPLACE) == 0)
		return true;
	// Some file systems cannot; a new link refuses an existing name too.
	if (errno != EINVAL && errno != ENOSYS)
		return false;
#endif
	if (linkat(out->folder, out->temp, out->folder, out->name, 0) == -1)
		return false;
	// The output is whole under its name; a second name left on it
	// loses nothing.
	(void)unlinkat(out->folder, out->temp, 0);
	return true;
}

// With overwrite, or a named temporary file: the text gets a temporary
// name, its file is closed, and the name is moved onto the output's. The
// signals are held off meanwhile, so that only a run killed outright
// (SIGKILL) can leave the temporary name behind, and only in this instant.
static run_error
commit_named(output_file *out)
{
	run_error error = RUN_OK;

	hold_signals();
	if (out->temp[0] == '\0' && !link_under_temp_name(out))
		error = ERROR_CREATE_OUTPUT;
	if (error == RUN_OK)
		error = close_text(out);
	if (error == RUN_OK && !move_into_place(out))
		error = ERROR_CREATE_OUTPUT;
	if (error == RUN_OK)
		out->temp[0] = '\0';
	else
		discard_output(out);
	release_signals();
	return error;
}

// The text written over an old one ends where the new text does.
static run_error
commit_in_place(output_file *out)
{
	run_error error = RUN_OK;

	if (out->over_old && ftruncate(out->fd, static_cast<off_t>(out->written)) == -1)
		error = ERROR_WRITE_OUTPUT;
	if (error == RUN_OK)
		error = close_text(out);
	return error;
}

// Nothing was written through held, the old output, or the folder:
// closing them loses nothing, whatever close says. The text written over
// an old one is done with, one way or the other.
static void
close_handles(output_file *out)
{
	if (out->holding) {
		out->holding = false;
		release_signals();
	}
	if (out->held != -1)
		(void)close(out->held);
	if (out->folder != -1)
		(void)close(out->folder);
	out->held = -1;
	out->folder = -1;
}

run_error
commit_output(output_file *out)
{
	run_error error;

	if (out->in_place)
		error = commit_in_place(out);
	else if (out->temp[0] == '\0' && !out->overwrite)
		error = commit_unnamed_new(out);
	else
		error = commit_named(out);
	if (error != RUN_OK)
		discard_output(out);
	close_handles(out);
	return error;
}

void
discard_output(output_file *out)
{
	int saved = errno;

	if (out->fd != -1)
		(void)close(out->fd);
	out->fd = -1;
	hold_signals();
	if (out->temp[0] != '\0')
		(void)unlinkat(out->folder, out->temp, 0);
	out->temp[0] = '\0';
	release_signals();
	close_handles(out);
	errno = saved;
}

bool
write_stdout(const char *text, size_t length)
{
	return write_all(STDOUT_FILENO, text, length);
}

// Neither touches the last error code, which a failed run still has to
// report.
bool
stderr_is_terminal()
{
	int saved = errno;
	bool terminal = isatty(STDERR_FILENO) == 1;

	errno = saved;
	return terminal;
}

// A progress line that cannot be drawn is no failure of the run.
void
write_stderr(const char *text, size_t length)
{
	int saved = errno;

	(void)write_all(STDERR_FILENO, text, length);
	errno = saved;
}

int
last_error_code()
{
	return errno;
}

void
clear_last_error()
{
	errno = 0;
}

void
set_last_error_code(int code)
{
	errno = code;
}

void
keep_signals_from_thread()
{
	sigset_t all;

	(void)sigfillset(&all);
	(void)pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// POSIX keeps only the low 8 bits of the exit status: 255 is the error,
// and counts from 254 up share 254, so no count can pass for another.
int
exit_status(int64_t result)
{
	if (result < 0)
		return 255;
	if (result > 254)
		return 254;
	return static_cast<int>(result);
}
