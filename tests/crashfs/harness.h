#pragma once

// The harness's view of a tree: each file's path (relative, with '/') and
// text, and each folder's path.

#include <sys/types.h>

#include <map>
#include <set>
#include <string>

struct tree {
	std::map<std::string, std::string> files;
	std::set<std::string> folders;
};

// Harness exit statuses besides 0 and 1: a fault of the harness itself,
// and FUSE unavailable here (CTest's skip code).
constexpr int HARNESS_ERROR = 2;
constexpr int SKIPPED = 77;

// Mounts crashfs (the program at fs) on mount, its snapshots going to
// snapshots. Returns the file system's process id, 0 where FUSE cannot be
// mounted, -1 on another failure.
pid_t mount_crashfs(const char *fs, const char *mount, const char *snapshots);

// Unmounts mount and waits for the file system's process to end. False
// unless both went well.
bool unmount_crashfs(const char *mount, pid_t fs);

// In a child about to run a program: moves to folder cwd and sends its
// output and errors to log (appended).
bool enter_folder(const char *cwd, const char *log);

// Runs argv (found as a shell would) in folder cwd, its output and errors
// appended to log. Returns its exit status, or -1 if it did not exit.
int run_in(const char *cwd, const char *const argv[], const char *log);

// Runs argv, the program under test, in folder mount (crashfs's mount
// point), its output and errors appended to log. With pass_syncfs its
// calls to syncfs and sync flush crashfs (flushcall.cc); without, they
// reach nothing, as on any FUSE mount. Returns its exit status, or -1 if
// it did not exit or a flush failed.
int run_program(const char *mount, const char *const argv[], const char *log,
    bool pass_syncfs);

// Reads the live tree below root.
bool read_tree(const std::string &root, tree *t);

// Reads snapshot file path: its heading (the flush) and the tree.
bool read_snapshot(const std::string &path, std::string *heading, tree *t);

// The number of snapshots in folder.
int count_snapshots(const std::string &folder);
