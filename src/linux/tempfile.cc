#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include "internal.h"

// The temporary file's name, in the output's folder: this prefix and
// TEMP_LETTERS random letters and digits.
constexpr char TEMP_PREFIX[] = ".quoril-";
constexpr size_t TEMP_LETTERS = 6;

// Names tried before the temporary file counts as impossible to create.
constexpr int TEMP_TRIES = 100;

// Opens the folder of path, and sets out->name to the name in it. The
// folder's handle can read its flags; one we may not read is opened only
// to name files in.
bool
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
bool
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
// mode less the umask, as any new file. Interrupts are deferred while its
// name is made, so that one that ends the run finds it set or unset.
static bool
create_named_temp(output_file *out, mode_t mode)
{
	uint64_t state = 0;

	if (!folder_lets_names_go(out->folder))
		return false;
	watch_interrupts();
	for (int tries = 0; tries < TEMP_TRIES; tries++) {
		defer_interrupts();
		next_temp_name(out, state);
		out->fd = openat(out->folder, out->temp,
		    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
		if (out->fd == -1)
			out->temp[0] = '\0';
		allow_interrupts();
		if (out->fd != -1)
			return true;
		if (errno != EEXIST)
			break;
	}
	return false;
}

// Creates the file the text goes to: unnamed where the file system can,
// so that nothing is left of it whatever ends the run, named otherwise.
bool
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

// Creates the file the text of a new output goes to, which nobody may
// read who could not read the input (see input_access).
bool
create_new_temp(output_file *out)
{
	const input_file *in = my_input();
	mode_t mode = new_output_mode();
	new_access access = {false, false, 0, 0, 0};
	struct stat made;

	made.st_ino = 0;
	if (in != nullptr)
		access = in->access;
	if (!create_temp(out, first_mode(mode, access)) ||
	    !limit_new_file(out->fd, mode, access, &made))
		return false;
	out->text_device = made.st_dev;
	out->text_inode = made.st_ino;
	return true;
}

// Links the unnamed file fd under name in folder, which it must not have
// yet. Through /proc, as any user may; AT_EMPTY_PATH, which needs a
// privilege, where /proc went away during the run.
bool
link_unnamed(int fd, int folder, const char *name)
{
	char proc[32];

	std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
	if (linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) == 0)
		return true;
	return errno == ENOENT && linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0;
}

// Links the unnamed file under a new random name, kept in out->temp.
bool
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

// Removes the temporary file's name, if it has one, with interrupts
// deferred: a run that dies meanwhile finds it named or gone.
void
remove_temp(output_file *out)
{
	defer_interrupts();
	if (out->temp[0] != '\0')
		(void)unlinkat(out->folder, out->temp, 0);
	out->temp[0] = '\0';
	allow_interrupts();
}
