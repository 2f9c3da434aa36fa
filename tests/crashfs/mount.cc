// The harness's dealings with the system: mounting crashfs, running the
// program under test, reading trees and snapshots back.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "harness.h"

namespace fs = std::filesystem;

// Starts crashfs and waits for it to say it has mounted: the child's standard output is the write
// end of a pipe, and the parent takes the mount as good only when the first read gives exactly
// "ready\n".
pid_t
mount_crashfs(const char *fs, const char *mount, const char *snapshots)
{
	int ready[2];
	char line[8] = "";

	if (pipe(ready) == -1)
		return -1;
	pid_t pid = fork();
	if (pid == -1)
		return -1;
	if (pid == 0) {
		// If the harness dies, the file system unmounts itself.
		(void)prctl(PR_SET_PDEATHSIG, SIGTERM);
		(void)dup2(ready[1], STDOUT_FILENO);
		(void)close(ready[0]);
		(void)close(ready[1]);
		execl(fs, fs, mount, snapshots, static_cast<char *>(nullptr));
		// Reached only if execl failed; _exit ends the child without running the parent's exit
		// handlers, and the closed pipe makes the parent's read return 0.
		_exit(127);
	}
	(void)close(ready[1]);
	// Blocks until crashfs writes or exits; 7 bytes leave room for "ready\n" (6) and make any
	// longer line fail the comparison.
	ssize_t n = read(ready[0], line, sizeof line - 1);
	(void)close(ready[0]);
	if (n > 0 && std::string(line, static_cast<size_t>(n)) == "ready\n")
		return pid;
	int status = 0;
	(void)waitpid(pid, &status, 0);
	// crashfs exiting with SKIPPED means FUSE cannot be mounted here (0); any other end, 127 from
	// a failed exec included, is -1.
	return WIFEXITED(status) && WEXITSTATUS(status) == SKIPPED ? 0 : -1;
}

bool
unmount_crashfs(const char *mount, pid_t fs)
{
	int status = 0;
	// umount2 needs privileges.
	bool ok = umount2(mount, 0) == 0;

	if (!ok) {
		// Not root: the setuid fusermount3 may unmount a mount of ours.
		const char *const argv[] = {"fusermount3", "-u", mount, nullptr};
		ok = run_in("/", argv, "/dev/null") == 0;
	}
	// Waited on after the unmount, when the file system's process has its mount gone; a nonzero
	// exit from crashfs fails the call even if the unmount worked.
	return waitpid(fs, &status, 0) == fs && WIFEXITED(status) &&
	    WEXITSTATUS(status) == 0 && ok;
}

bool
enter_folder(const char *cwd, const char *log)
{
	// The log is opened before chdir, so a relative path is taken from the caller's folder;
	// O_CLOEXEC closes only fd at exec, while the dup2 copies on descriptors 1 and 2 stay open.
	int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

	return fd != -1 && chdir(cwd) == 0 && dup2(fd, STDOUT_FILENO) != -1 &&
	    dup2(fd, STDERR_FILENO) != -1;
}

int
run_in(const char *cwd, const char *const argv[], const char *log)
{
	int status = 0;
	pid_t pid = fork();

	if (pid == -1)
		return -1;
	if (pid == 0) {
		if (!enter_folder(cwd, log))
			_exit(127);
		// Searches PATH like a shell; 127 on failure is the shell's status for a command not
		// found.
		execvp(argv[0], const_cast<char *const *>(argv));
		_exit(127);
	}
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

static bool
read_file(const fs::path &path, std::string *text)
{
	// Binary mode keeps every byte, so a file's text compares exactly with a snapshot's.
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;

	s << in.rdbuf();
	*text = s.str();
	return !in.bad();
}

bool
read_tree(const std::string &root, tree *t)
{
	std::error_code ec;
	fs::recursive_directory_iterator it(root, ec), end;

	// The error_code overloads never throw; the first error ends the walk and the function returns
	// false.
	for (; !ec && it != end; it.increment(ec)) {
		// For example root "/m" and entry "/m/a/b" give "a/b".
		std::string path = fs::relative(it->path(), root).generic_string();
		if (it->is_directory())
			t->folders.insert(path);
		else if (!read_file(it->path(), &t->files[path]))
			return false;
	}
	return !ec;
}

bool
read_snapshot(const std::string &path, std::string *heading, tree *t)
{
	std::string text;

	if (!read_file(path, &text))
		return false;
	std::istringstream in(text);
	// For example "# fsync a/b" leaves heading "fsync a/b".
	if (!std::getline(in, *heading) || heading->rfind("# ", 0) != 0)
		return false;
	heading->erase(0, 2);
	for (std::string line; std::getline(in, line);) {
		if (line.rfind("d ", 0) == 0) {
			t->folders.insert(line.substr(2));
			continue;
		}
		// Searching from index 2 finds the space after SIZE, so in "f 5 a b" the size is 5 and the
		// path "a b" may hold spaces.
		size_t space = line.find(' ', 2);
		if (line.rfind("f ", 0) != 0 || space == std::string::npos)
			return false;
		size_t size = std::stoul(line.substr(2, space - 2));
		std::string data(size, '\0');
		// The text is read raw, so it may hold newlines; exactly size bytes and then one newline
		// must follow.
		in.read(data.data(), static_cast<std::streamsize>(size));
		if (in.get() != '\n')
			return false;
		t->files[line.substr(space + 1)] = data;
	}
	return true;
}

int
count_snapshots(const std::string &folder)
{
	std::error_code ec;
	fs::directory_iterator it(folder, ec);

	// Counts every entry of the folder; -1 if it cannot be opened.
	return ec ? -1 : static_cast<int>(std::distance(it, fs::directory_iterator()));
}
