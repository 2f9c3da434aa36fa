// Crash simulation: runs a program once on crashfs, then checks what a
// crash at each of its flush points would have left.
//
//     crash_harness [--expect-caught] CRASHFS PROGRAM [MODE]
//
// Without MODE, PROGRAM is quoril: a replacing run (/O), a new output and
// a folder run. With MODE, PROGRAM is a test writer (writer.cc) run as
// "PROGRAM MODE IN OUT" on the first two. Each scenario lays its starting
// tree, makes it all durable (fsync of each file and folder), runs the
// program, and then, for the crash before the run's first flush, after
// each flush, and for no crash at all, checks that every output holds its
// old text, its whole new text, or is absent where it was absent, that no
// other file is there, and, once the run has ended, that every output is
// its new text. The new text is what the run left, seen live. After each
// change of a name, where the system may have written names back before
// the text they name, every output must still be old, new or absent as
// before. Until the run has ended a temporary file (".quoril-*") may be
// left there, as a power cut leaves one on any system: a named one is on
// the disk as soon as anything flushes its folder, and in a folder run
// another thread flushes that folder for a folder of its own, and each
// thread flushes the texts of a whole batch before it moves them (see
// scenario). quoril's calls to syncfs and sync, if any, reach nothing,
// as on any FUSE mount: it must flush each text itself; a test writer's
// reach crashfs through the harness (flushcall.cc).
//
// Exits 0 when every case passed, 1 when one failed, 2 on a fault of its
// own and 77 where FUSE cannot be mounted. --expect-caught swaps 0 and 1:
// a program known to lose data must be caught.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct start_file {
	const char *path;
	const char *text;  // nullptr: a folder
};

// A folder run flushes its files in batches: with no unnamed files here,
// each batch's files wait under temporary names, which the flush of
// their texts, or of a folder, puts on the disk with them. A crash before
// they are moved leaves those names, never once the run has ended.
struct scenario {
	const char *name;
	bool folders;  // quoril only: a folder run, which batches
	start_file start[16];
	const char *args[4];
	const char *outputs[12];
};

constexpr char INPUT[] = "caf\xe9 cr\xe8me, na\xefve\n";
constexpr char OLD[] = "the old text\n";

const scenario SCENARIOS[] = {
	{"replace", false, {{"in.txt", INPUT}, {"o.html", OLD}},
	    {"in.txt", "o.html", "/O"}, {"o.html"}},
	{"new", false, {{"in.txt", INPUT}}, {"in.txt", "n.html"}, {"n.html"}},
	{"folder", true,
	    {{"in", nullptr}, {"in/a.txt", INPUT}, {"in/sub", nullptr},
		{"in/sub/b.txt", INPUT}, {"out", nullptr}, {"out/a.txt", OLD}},
	    {"in", "out", "/O"}, {"out/a.txt", "out/sub/b.txt"}},
	// More files than threads: a thread flushes several at once.
	{"tree", true,
	    {{"in", nullptr}, {"in/sub", nullptr}, {"out", nullptr},
		{"in/1.txt", INPUT}, {"in/2.txt", INPUT}, {"in/3.txt", INPUT},
		{"in/4.txt", INPUT}, {"in/5.txt", INPUT}, {"in/6.txt", INPUT},
		{"in/7.txt", INPUT}, {"in/8.txt", INPUT}, {"in/sub/9.txt", INPUT},
		{"in/sub/10.txt", INPUT}, {"in/sub/11.txt", INPUT},
		{"out/3.txt", OLD}, {"out/7.txt", OLD}},
	    {"in", "out", "/O"},
	    {"out/1.txt", "out/2.txt", "out/3.txt", "out/4.txt", "out/5.txt",
		"out/6.txt", "out/7.txt", "out/8.txt", "out/sub/9.txt",
		"out/sub/10.txt", "out/sub/11.txt"}},
};

int passed;
int failed;

bool
sync_path(const std::string &path, int flags)
{
	int fd = open(path.c_str(), flags | O_CLOEXEC);
	bool ok = fd != -1 && fsync(fd) == 0;
	return close(fd) == 0 && ok;
}

// Lays the starting tree under root and makes all of it durable.
bool
lay_tree(const std::string &root, const scenario &s)
{
	for (const start_file &f : s.start) {
		if (f.path == nullptr)
			break;
		std::string path = root + "/" + f.path;
		if (f.text == nullptr) {
			if (mkdir(path.c_str(), 0755) == -1)
				return false;
			continue;
		}
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		size_t n = std::strlen(f.text);
		bool ok = fd != -1 && write(fd, f.text, n) == static_cast<ssize_t>(n);
		if (close(fd) != 0 || !ok || !sync_path(path, O_RDONLY))
			return false;
	}
	for (const start_file &f : s.start)
		if (f.path != nullptr && f.text == nullptr &&
		    !sync_path(root + "/" + f.path, O_RDONLY | O_DIRECTORY))
			return false;
	return sync_path(root, O_RDONLY | O_DIRECTORY);
}

bool
is_output(const scenario &s, const std::string &path)
{
	for (const char *o : s.outputs)
		if (o != nullptr && path == o)
			return true;
	return false;
}

enum state_kind {
	FLUSHED,     // after a flush during the run
	ENDED,       // after the run's last flush: the run has ended
	BACKGROUND,  // after names were written back on their own
};

bool
is_temporary(const std::string &path)
{
	size_t slash = path.rfind('/');

	return path.compare(slash == std::string::npos ? 0 : slash + 1, 8,
	    ".quoril-") == 0;
}

// What is wrong with crash state c, or "" if nothing is.
std::string
check(const scenario &s, const tree &start, const tree &end, const tree &c,
    state_kind kind)
{
	bool ended = kind == ENDED;

	for (const char *o : s.outputs) {
		if (o == nullptr)
			break;
		auto old = start.files.find(o);
		auto now = c.files.find(o);
		const std::string &text = end.files.at(o);
		if (now == c.files.end() && old != start.files.end())
			return std::string(o) + " is gone, its old text lost";
		if (now == c.files.end() && ended)
			return std::string(o) + " is missing after the run ended";
		if (now == c.files.end())
			continue;
		if (now->second == text)
			continue;
		if (old != start.files.end() && now->second == old->second && !ended)
			continue;
		return std::string(o) + " holds " + std::to_string(now->second.size()) +
		    " bytes, " + (ended ? "not its new text" : "neither its old nor its new text");
	}
	for (const auto &[path, text] : c.files)
		if (!is_output(s, path) && start.files.count(path) == 0 &&
		    !(kind != ENDED && is_temporary(path)))
			return path + " is there, and should not be";
	for (const auto &[path, text] : start.files)
		if (!is_output(s, path) && (c.files.count(path) == 0 || c.files.at(path) != text))
			return "the input " + path + " changed";
	for (const std::string &d : c.folders)
		if (start.folders.count(d) == 0 && end.folders.count(d) == 0)
			return "the folder " + d + " is there, and should not be";
	return "";
}

void
report(const scenario &s, const std::string &what, const std::string &fault)
{
	std::printf("%s, %s: %s\n", s.name, what.c_str(),
	    fault.empty() ? "ok" : ("FAIL: " + fault).c_str());
	(fault.empty() ? passed : failed)++;
}

// Checks the end state and the crash after every flush from snapshot
// first (the state the run started from) on.
bool
check_crashes(const scenario &s, const std::string &scratch, int first,
    const tree &start, const tree &end)
{
	int last = count_snapshots(scratch + "/snapshots");
	char name[16];

	for (const char *o : s.outputs)
		if (o != nullptr && (end.files.count(o) == 0 || end.files.at(o).empty() ||
		    (start.files.count(o) != 0 && start.files.at(o) == end.files.at(o)))) {
			std::printf("%s: the run left no new text in %s\n", s.name, o);
			return false;
		}
	std::vector<tree> states(static_cast<size_t>(last - first + 1));
	std::vector<std::string> headings(states.size());
	size_t flushes = 0, last_flush = 0;
	for (size_t k = 0; k < states.size(); k++) {
		std::snprintf(name, sizeof name, "/%04d", first + static_cast<int>(k));
		if (!read_snapshot(scratch + "/snapshots" + name, &headings[k], &states[k]))
			return false;
		if (headings[k].rfind("names ", 0) != 0)
			last_flush = k;
		flushes += k > 0 && last_flush == k;
	}
	report(s, "no crash", check(s, start, end, end, ENDED));
	for (size_t k = 0, flush = 0; k < states.size(); k++) {
		state_kind kind = k == last_flush ? ENDED : FLUSHED;
		std::string what = "crash before its first flush";
		if (headings[k].rfind("names ", 0) == 0) {
			kind = BACKGROUND;
			what = "crash with " + headings[k];
		} else if (k > 0) {
			what = "crash after flush " + std::to_string(++flush) + " of " +
			    std::to_string(flushes) + " (" + headings[k] + ")";
		} else if (flushes == 0) {
			what = "crash after the run, which made no flush";
		}
		report(s, what, check(s, start, end, states[k], kind));
	}
	return true;
}

int
run_scenario(const char *crashfs, const std::vector<const char *> &command,
    const scenario &s)
{
	char dir[] = "/tmp/crashfs.XXXXXX";
	if (mkdtemp(dir) == nullptr)
		return HARNESS_ERROR;
	std::string scratch = dir, mnt = scratch + "/mnt";
	std::string log = scratch + "/log", snaps = scratch + "/snapshots";
	pid_t fs = -1;
	if (mkdir(mnt.c_str(), 0755) == 0 && mkdir(snaps.c_str(), 0755) == 0)
		fs = mount_crashfs(crashfs, mnt.c_str(), snaps.c_str());
	if (fs <= 0) {
		std::filesystem::remove_all(scratch);
		return fs == 0 ? SKIPPED : HARNESS_ERROR;
	}
	std::vector<const char *> argv = command;
	for (const char *a : s.args)
		if (a != nullptr)
			argv.push_back(a);
	argv.push_back(nullptr);
	tree start, end;
	bool ok = lay_tree(mnt, s) && read_tree(mnt, &start);
	int first = count_snapshots(snaps);
	// quoril meets syncfs as on any FUSE mount; a test writer has it
	// passed on, to show what the harness catches (flushcall.cc).
	bool pass_syncfs = command.size() > 1;
	int status = ok ? run_program(mnt.c_str(), argv.data(), log.c_str(),
	    pass_syncfs) : -1;
	ok = ok && read_tree(mnt, &end);
	ok = unmount_crashfs(mnt.c_str(), fs) && ok;
	std::printf("%s: the program exited %d\n", s.name, status);
	ok = ok && status != -1 && check_crashes(s, scratch, first, start, end);
	if (!ok) {
		const char *const cat[] = {"cat", log.c_str(), nullptr};
		(void)run_in("/", cat, "/dev/stdout");
	}
	std::filesystem::remove_all(scratch);
	return ok ? 0 : HARNESS_ERROR;
}

}  // namespace

int
main(int argc, char *argv[])
{
	bool expect_caught = argc > 1 && std::strcmp(argv[1], "--expect-caught") == 0;
	int i = expect_caught ? 2 : 1;

	if (argc - i < 2 || argc - i > 3) {
		std::fprintf(stderr, "usage: crash_harness [--expect-caught] CRASHFS PROGRAM [MODE]\n");
		return HARNESS_ERROR;
	}
	if (access("/dev/fuse", R_OK | W_OK) == -1) {
		std::printf("skipped: /dev/fuse cannot be opened here\n");
		return SKIPPED;
	}
	// The program runs in the mounted folder: its path must not be relative.
	std::string fs = std::filesystem::absolute(argv[i]).string();
	std::string program = std::filesystem::absolute(argv[i + 1]).string();
	std::vector<const char *> command(argv + i + 1, argv + argc);
	command[0] = program.c_str();
	for (const scenario &s : SCENARIOS) {
		if (s.folders && command.size() > 1)
			continue;
		int status = run_scenario(fs.c_str(), command, s);
		if (status == SKIPPED)
			std::printf("skipped: FUSE cannot be mounted here\n");
		if (status != 0)
			return status;
	}
	std::printf("%d passed, %d failed\n", passed, failed);
	if (expect_caught)
		return failed > 0 ? 0 : 1;
	return failed > 0 ? 1 : 0;
}
