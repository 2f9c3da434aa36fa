// The order of a run's flushes, traced with strace: each name the run
// publishes is moved only onto text on the disk, and its folder is on the
// disk before the line that reports it; a flush that fails fails the
// file (POSIX). Under Wine, the order of a replacing run's calls.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "fileio.h"
#include "folder_report.h"
#include "program.h"

namespace {

// One system call of a trace: its thread, name, arguments and result, and
// the lines where it began and ended (two, where another thread's call
// came between).
struct Call {
	std::string name;
	std::string args;
	long result = -1;
	size_t start = 0;
	size_t end = 0;
};

// Reads an strace -f output into calls, in the order of their lines.
std::vector<Call>
parse_trace(const std::string &text)
{
	static const std::regex pid_re(R"(^(\d+)\s+(.*)$)");
	static const std::regex call_re(R"(^(\w+)\((.*)$)");
	static const std::regex resumed_re(R"(^<\.\.\. (\w+) resumed>(.*)$)");
	static const std::regex result_re(R"(^(.*)\) +=\s+(-?\d+)(?:[ <].*)?$)");
	std::vector<Call> calls;
	std::map<std::string, size_t> pending;
	std::istringstream in(text);
	std::smatch m;
	size_t number = 0;

	for (std::string line; std::getline(in, line); number++) {
		if (!std::regex_match(line, m, pid_re))
			continue;
		std::string pid = m[1], rest = m[2];
		size_t index;
		if (std::regex_match(rest, m, resumed_re)) {
			if (pending.count(pid) == 0)
				continue;
			index = pending[pid];
			pending.erase(pid);
			calls[index].args += m[2].str();
			calls[index].end = number;
		} else if (std::regex_match(rest, m, call_re)) {
			calls.push_back({m[1], m[2], -1, number, number});
			index = calls.size() - 1;
			const std::string unfinished = " <unfinished ...>";
			std::string &args = calls[index].args;
			if (args.size() >= unfinished.size() &&
			    args.compare(args.size() - unfinished.size(),
			    unfinished.size(), unfinished) == 0) {
				args.resize(args.size() - unfinished.size());
				pending[pid] = index;
				continue;
			}
		} else {
			continue;
		}
		// strace pads the result to a column.
		std::string &args = calls[index].args;
		if (std::regex_match(args, m, result_re)) {
			calls[index].result = std::stol(m[2]);
			args = m[1];
		}
	}
	return calls;
}

// The line at which a call counts: a write or a close when it begins
// (what it writes may land from then on), any other call once it has
// succeeded.
size_t
event_line(const Call &c)
{
	return c.name == "write" || c.name == "close" ? c.start : c.end;
}

struct Order {
	std::vector<std::string> faults;
	int published = 0;       // names moved onto new text
	int flushed_closes = 0;  // written files closed once flushed
	int file_flushes = 0;    // fdatasync
	int system_flushes = 0;  // syncfs
};

// Checks the order of a traced run (strace -f -y): a file written to is
// flushed before it is linked, renamed or closed; a published name's
// folder is flushed before the line on standard output that names it, and
// every name before the run's last line.
Order
check_order(const std::string &text)
{
	static const std::regex fd_re(R"(^(\d+)<([^>]*)>)");
	static const std::regex move_re(
	    R"re(^(?:AT_FDCWD|(\d+))<([^>]*)>, "([^"]*)", (\d+)<([^>]*)>, "([^"]*)")re");
	static const std::regex proc_re(R"(^/proc/self/fd/(\d+)$)");
	static const std::regex stdout_re(R"re(^1<[^>]*>, "(.*)", \d+$)re");
	std::vector<Call> calls = parse_trace(text);
	std::vector<const Call *> order;
	for (const Call &c : calls)
		order.push_back(&c);
	std::stable_sort(order.begin(), order.end(),
	    [](const Call *a, const Call *b) { return event_line(*a) < event_line(*b); });
	size_t last_report = 0;
	for (const Call &c : calls)
		if (c.name == "write" && c.args.rfind("1<", 0) == 0)
			last_report = c.start;

	Order o;
	enum { OPENED, WRITTEN, FLUSHED };
	std::map<int, int> state;            // by descriptor
	std::map<std::string, int> temps;    // a temporary name's descriptor
	std::map<std::string, bool> names;   // published path: on the disk?
	std::smatch m;
	for (const Call *c : order) {
		bool ok = c->result >= 0;
		std::regex_search(c->args, m, fd_re);
		int fd = m.empty() ? -1 : std::stoi(m[1]);
		std::string path = m.empty() ? "" : m[2].str();
		if (c->name == "openat" && ok) {
			state[static_cast<int>(c->result)] = OPENED;
			std::smatch n;
			static const std::regex created(R"re(^\d+<([^>]*)>, "(\.quoril-[^"]*)".*O_CREAT)re");
			if (std::regex_search(c->args, n, created))
				temps[n[1].str() + "/" + n[2].str()] = static_cast<int>(c->result);
		} else if (c->name == "write" && fd == 1) {
			if (!std::regex_search(c->args, m, stdout_re))
				continue;
			std::string line = m[1];
			size_t colon = line.find(": ");
			for (auto &[name, durable] : names) {
				bool named = colon != std::string::npos &&
				    name.size() > colon &&
				    name.compare(name.size() - colon - 1, colon + 1,
				    "/" + line.substr(0, colon)) == 0;
				if ((named || c->start == last_report) && !durable)
					o.faults.push_back(name + " reported before its folder was flushed: " + line);
			}
		} else if (c->name == "write" && fd > 2 && path.rfind("/", 0) == 0 &&
		    path.rfind("/dev/", 0) != 0) {
			// A file, not a pipe (the sanitizers' runtime writes one).
			state[fd] = WRITTEN;
		} else if (c->name == "close" && fd > 2) {
			if (state.count(fd) != 0 && state[fd] == WRITTEN)
				o.faults.push_back(path + " closed before it was flushed");
			else if (state.count(fd) != 0 && state[fd] == FLUSHED)
				o.flushed_closes++;
			state.erase(fd);
		} else if ((c->name == "fdatasync" || c->name == "fsync") && ok) {
			o.file_flushes += c->name == "fdatasync";
			if (state.count(fd) != 0 && state[fd] == WRITTEN)
				state[fd] = FLUSHED;
			for (auto &[name, durable] : names)
				if (name.substr(0, name.rfind('/')) == path)
					durable = true;
		} else if (c->name == "syncfs" && ok) {
			o.system_flushes++;
			for (auto &[descriptor, s] : state)
				if (s == WRITTEN)
					s = FLUSHED;
			for (auto &[name, durable] : names)
				durable = true;
		} else if ((c->name == "linkat" || c->name.rfind("renameat", 0) == 0) && ok &&
		    std::regex_search(c->args, m, move_re)) {
			std::string from = m[3], to_folder = m[5], to = m[6];
			std::smatch p;
			int source = -1;
			if (std::regex_match(from, p, proc_re))
				source = std::stoi(p[1]);
			else if (from.empty())
				source = std::stoi(m[1]);
			else if (temps.count(m[2].str() + "/" + from) != 0)
				source = temps[m[2].str() + "/" + from];
			if (source == -1 || state.count(source) == 0) {
				o.faults.push_back("unknown file moved to " + to);
			} else if (state[source] == WRITTEN) {
				o.faults.push_back(to + " named before its text was flushed");
			}
			if (to.rfind(".quoril-", 0) == 0) {
				temps[to_folder + "/" + to] = source;
			} else {
				names[to_folder + "/" + to] = false;
				o.published++;
			}
		}
	}
	return o;
}

// A run's trace lines, as strace -f -y writes them: the fault each
// misplaced call makes is caught.
TEST(TracedOrder, CatchesEachMisplacedCall)
{
	const std::string open = "1 openat(3</w>, \".\", O_RDWR|O_TMPFILE, 0666) = 4</w/#1>(deleted)\n";
	const std::string write = "1 write(4</w/#1>(deleted), \"x\", 1) = 1\n";
	const std::string flush = "1 fdatasync(4</w/#1>(deleted)) = 0\n";
	const std::string link = "1 linkat(AT_FDCWD</w>, \"/proc/self/fd/4\", 3</w>, \"o.html\", AT_SYMLINK_FOLLOW) = 0\n";
	const std::string folder = "1 fsync(3</w>) = 0\n";
	const std::string close = "1 close(4</w/#1>(deleted)) = 0\n";
	const std::string report = "1 write(1</dev/null>, \"1 character(s) replaced.\\n\", 25) = 25\n";
	struct {
		const char *name;
		std::string trace;
		size_t faults;
	} cases[] = {
	    {"in order", open + write + flush + link + folder + close + report, 0},
	    {"no flush", open + write + link + folder + close + report, 2},
	    {"flush after the link", open + write + link + flush + folder + close + report, 1},
	    {"no folder flush", open + write + flush + link + close + report, 1},
	    {"folder flushed after the report", open + write + flush + link + close + report + folder, 1},
	    // Another thread's call between a call's two halves.
	    {"flush resumed after the link",
		open + write + "1 fdatasync(4</w/#1>(deleted) <unfinished ...>\n" + link +
		"2 close(9</x>) = 0\n1 <... fdatasync resumed>) = 0\n" + folder + close + report, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Order o = check_order(c.trace);
		EXPECT_EQ(o.faults.size(), c.faults) << ::testing::PrintToString(o.faults);
		EXPECT_EQ(o.published, 1);
	}
}

// Runs the program under strace -f -y and checks the order of its flushes.
class Durable : public Quoril {
protected:
	// Puts strace, with options added, before what wrapper_ holds.
	void
	trace_run(const std::vector<std::string> &options = {})
	{
		std::vector<std::string> around = wrapper_;
		wrapper_ = strace({"-f", "-y", "-s", "4096", "-o", (root_ / "trace").string(),
		    "-e", "trace=access,openat,write,close,fdatasync,fsync,syncfs,linkat,"
		    "renameat,renameat2"});
		wrapper_.insert(wrapper_.end(), options.begin(), options.end());
		wrapper_.insert(wrapper_.end(), around.begin(), around.end());
	}

	Order
	traced(const std::vector<std::string> &args, const Outcome &outcome,
	    const std::vector<std::string> &options = {})
	{
		std::vector<std::string> around = wrapper_;
		trace_run(options);
		expect(args, outcome);
		wrapper_ = around;
		return check_order(slurp(root_ / "trace"));
	}
};

// Whether a folder run here flushes its files in batches: under a low
// limit on open files it flushes each on its own.
bool
batches_here()
{
	struct rlimit limit;

	return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= 1024;
}

#define NEEDS_BATCHES()                                                       \
	do {                                                                  \
		NEEDS_STRACE();                                               \
		if (!batches_here())                                          \
			GTEST_SKIP() << "a limit of open files under 1024";   \
	} while (0)

// Every file below folder by its path relative to it, with its text.
Files
texts_below(const fs::path &folder)
{
	Files files;

	for (const auto &e : fs::recursive_directory_iterator(folder)) {
		if (!e.is_directory())
			files[fs::relative(e.path(), folder).generic_string()] =
			    slurp(e.path());
	}
	return files;
}

// A tree of files named f00, f01... below in/, each with an é, and an old
// output below out/ for every even one.
Files
batch_tree(int count)
{
	Files files;
	char name[16];

	for (int i = 0; i < count; i++) {
		std::snprintf(name, sizeof name, "f%02d", i);
		files["in/" + std::string(name)] = "caf\xE9";
		if (i % 2 == 0)
			files["out/" + std::string(name)] = "old";
	}
	return files;
}

// A new output, with and without /O, and an /O replacement, each through
// an unnamed file and through a named one (a file system with no unnamed
// files).
TEST_F(Durable, SingleRunsFlushBeforeTheNameMovesAndBeforeTheReport)
{
	NEEDS_STRACE();
	const Files before = {{"a.txt", "caf\xE9"}, {"a.htm", "old"}};
	for (bool named : {false, true}) {
		for (const std::vector<std::string> &args :
		    std::vector<std::vector<std::string>>{{"a.txt", "new.htm"},
		    {"a.txt", "new.htm", "/O"}, {"a.txt", "a.htm", "/O"}}) {
			const std::string &output = args[1];
			SCOPED_TRACE(output + (args.size() > 2 ? " /O" : "") +
			    (named ? " named" : " unnamed"));
			make(before);
			fs::remove(work_ / "new.htm");
			std::vector<std::string> options;
			if (named) {
				int call = call_index(args, work_, root_, "openat", "O_TMPFILE");
				ASSERT_GT(call, 0);
				make(before);
				fs::remove(work_ / "new.htm");
				options = {"-e", "inject=openat:error=EOPNOTSUPP:when=" +
				    std::to_string(call)};
			}
			Order o = traced(args, replaced(1), options);
			EXPECT_EQ(o.faults, std::vector<std::string>{});
			EXPECT_EQ(o.published, 1);
			EXPECT_EQ(slurp(work_ / output), "caf&#233;");
		}
	}
}

// Written over in place, as a second user in a folder that refuses new
// files: the text is flushed before the file is closed and reported.
TEST_F(Durable, InPlaceTextIsFlushedBeforeTheReport)
{
	NEEDS_STRACE();
	make({{"a.txt", "caf\xE9"}, {"ro/a.htm", "the old text"}});
	fs::permissions(work_ / "ro/a.htm", fs::perms(0666));
	fs::permissions(work_ / "ro", fs::perms(0555));
	if (geteuid() == 0 && !as_nobody())
		GTEST_SKIP() << "nobody cannot run the program here";
	Order o = traced({"a.txt", "ro/a.htm", "/O"}, replaced(1));
	fs::permissions(work_ / "ro", fs::perms(0755));
	EXPECT_EQ(o.faults, std::vector<std::string>{});
	EXPECT_EQ(o.published, 0);
	EXPECT_EQ(o.flushed_closes, 1);
	EXPECT_EQ(slurp(work_ / "ro/a.htm"), "caf&#233;");
}

// A folder run of a few hundred files, over a few folders, with its
// helper threads, making new outputs, replacing them (/O), and through
// named temporary files (no /proc to name unnamed ones by): each file is
// moved only onto text that its flush put on the disk, and each line
// comes after its own folder's flush. The threads flush their files in
// batches, with a syncfs each, not a flush per file.
TEST_F(Durable, FolderRunReportsEachFileOnceOnTheDisk)
{
	NEEDS_STRACE();
	constexpr int FILES = 300;
	Files files;
	for (int i = 0; i < FILES; i++)
		files["in/" + std::string(i % 3 == 0 ? "" : i % 3 == 1 ? "s/" : "t/u/") +
		    std::to_string(i) + ".txt"] = "caf\xE9";
	make(files);
	struct {
		const char *name;
		std::vector<std::string> args;
		std::vector<std::string> options;
	} cases[] = {
	    {"new", {"in", "out"}, {}},
	    {"replacing", {"in", "out", "/O"}, {}},
	    {"named", {"in", "named"}, {"-e", "inject=access:error=ENOENT"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		trace_run(c.options);
		Result r = run(c.args);
		wrapper_.clear();
		EXPECT_EQ(r.status, 254);
		Order o = check_order(slurp(root_ / "trace"));
		EXPECT_EQ(o.faults, std::vector<std::string>{});
		EXPECT_EQ(o.published, FILES);
		EXPECT_EQ(slurp(work_ / c.args[1] / "t/u/2.txt"), "caf&#233;");
		if (batches_here()) {
			EXPECT_EQ(o.file_flushes, 0);
			EXPECT_GT(o.system_flushes, 0);
			EXPECT_LE(o.system_flushes, FILES / MOST_PARKED + MOST_THREADS);
		}
	}
}

// A flush that fails fails its file with the flush's code, as a failing
// write does. Before the name moves, the old output, or its absence,
// stays; a new name whose folder could not be flushed is taken back; a
// replacement whose folder could not be flushed has already taken its
// name, and the run says it cannot vouch for it.
TEST_F(Durable, FailingFlushFailsTheFile)
{
	NEEDS_STRACE();
	const Files before = {{"a.txt", "caf\xE9"}, {"a.htm", "old"}};
	struct {
		const char *inject;
		std::vector<std::string> args;
		Fault fault;
		Files changed;
	} cases[] = {
	    {"fdatasync:error=EIO", {"a.txt", "a.htm", "/O"}, IO_ERROR, {}},
	    {"fdatasync:error=ENOSPC", {"a.txt", "a.htm", "/O"}, DISK_FULL, {}},
	    {"fdatasync:error=EIO", {"a.txt", "new.htm"}, IO_ERROR, {}},
	    {"fdatasync:error=EIO", {"a.txt", "new.htm", "/O"}, IO_ERROR, {}},
	    {"fsync:error=EIO", {"a.txt", "new.htm"}, IO_ERROR, {}},
	    {"fsync:error=EIO", {"a.txt", "a.htm", "/O"}, IO_ERROR,
		{{"a.htm", "caf&#233;"}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.inject) + " " + c.args[1]);
		make(before);
		wrapper_ = strace({"-f", "-o", "/dev/null", "-e",
		    std::string("inject=") + c.inject});
		expect_files(c.args, failed(ERROR_WRITE_OUTPUT, c.fault), before, c.changed);
		fs::remove(work_ / "new.htm");
	}
}

// A folder run's failing flush fails every file it covers, with its code.
// The texts' flush (syncfs) comes before any name moves: every old output,
// and every absence, stays. A folder's flush comes after: with /O each
// replacement has taken its name already, as a single run's, and the run
// says that it cannot vouch for it; each new name is taken back.
TEST_F(Durable, FailingFlushFailsTheWholeBatch)
{
	NEEDS_BATCHES();
	constexpr int FILES = 40;
	const Files before = batch_tree(FILES);
	for (const char *inject : {"syncfs:error=EIO", "fsync:error=EIO"}) {
		SCOPED_TRACE(inject);
		fs::remove_all(work_ / "in");
		fs::remove_all(work_ / "out");
		make(before);
		wrapper_ = strace({"-f", "-o", "/dev/null", "-e",
		    std::string("inject=") + inject});
		Result r = run({"in", "out", "/O"});
		wrapper_.clear();
		std::vector<std::pair<std::string, std::string>> lines;
		Files after;
		for (const auto &[path, text] : before) {
			if (path.rfind("in/", 0) != 0)
				continue;
			lines.emplace_back(path.substr(3),
			    folder_line(failed(ERROR_WRITE_OUTPUT, IO_ERROR)));
			after[path] = text;
			if (before.count("out/" + path.substr(3)) != 0)
				after["out/" + path.substr(3)] =
				    inject[0] == 'f' ? "caf&#233;" : "old";
		}
		EXPECT_EQ(r.out, folder_report(lines, 0, FILES, 0));
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(texts_below(work_), after);
	}
}

// Whether a thread of process pid is in a syncfs.
bool
in_syncfs(pid_t pid)
{
	const fs::path proc = "/proc/" + std::to_string(pid);
	std::error_code error;

	for (const auto &task : fs::directory_iterator(proc / "task", error)) {
		long call = -1;
		std::ifstream(task.path() / "syscall") >> call;
		if (call == SYS_syncfs)
			return true;
	}
	return false;
}

// How many finished files process pid keeps parked in folder: unnamed
// files it holds open there, or temporary names there.
int
parked_in(pid_t pid, const fs::path &folder)
{
	const std::string unnamed = folder.string() + "/#";
	std::error_code error;
	int count = 0;

	for (const auto &e : fs::directory_iterator(folder, error))
		count += e.path().filename().string().rfind(".quoril-", 0) == 0;
	for (const auto &fd : fs::directory_iterator(
	    "/proc/" + std::to_string(pid) + "/fd", error)) {
		std::string target = fs::read_symlink(fd.path(), error).string();
		count += target.rfind(unnamed, 0) == 0;
	}
	return count;
}

// The wait status that process pid ended with, once its main thread has
// ended, else -1 (/proc/PID/stat: the state, third, and the exit code,
// 52nd).
int
ended_status(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)),
	    std::istreambuf_iterator<char>());
	size_t paren = text.rfind(')');
	std::vector<std::string> fields;

	if (paren == std::string::npos)
		return -1;
	std::istringstream rest(text.substr(paren + 1));
	for (std::string field; rest >> field;)
		fields.push_back(field);
	if (fields.size() < 50 || fields[0] != "Z")
		return -1;
	return std::stoi(fields[49]);
}

// A folder run ended while every file of it waits parked for its flush:
// strace holds each thread as it enters its syncfs. Unnamed files vanish
// even with SIGKILL; named temporary files (no /proc) cannot outlive a
// SIGTERM, which the run's main thread catches, removing every thread's,
// and dying of it. Either way each old output, and each absence, stays,
// and nothing else is left.
TEST_F(Durable, RunEndedMidBatchLeavesNothingBehind)
{
	NEEDS_BATCHES();
	constexpr int FILES = 40;
	const Files before = batch_tree(FILES);
	struct {
		const char *name;
		std::vector<std::string> options;
		int signal;
	} cases[] = {
	    {"unnamed, SIGKILL", {}, SIGKILL},
	    {"named, SIGTERM", {"-e", "inject=access:error=ENOENT"}, SIGTERM},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove_all(work_ / "in");
		fs::remove_all(work_ / "out");
		make(before);
		std::vector<std::string> options = {"-f", "-o", "/dev/null", "-e",
		    "trace=access,syncfs", "-e", "inject=syncfs:delay_enter=20000000"};
		options.insert(options.end(), c.options.begin(), c.options.end());
		pid_t tracer = start_traced(options, {"in", "out", "/O"});
		ASSERT_NE(tracer, -1);
		// Every file is parked once no syncfs can end. A bound, never a
		// wait for timing.
		auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
		pid_t run = -1;
		bool held = false;
		while (!held && std::chrono::steady_clock::now() < give_up) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			run = child_of(tracer);
			held = run != -1 && in_syncfs(run) &&
			    parked_in(run, work_ / "out") == FILES;
		}
		// The run's main thread ends at once; strace keeps the held
		// thread until its delay is over, and is not waited for.
		int status = -1;
		if (held) {
			EXPECT_EQ(kill(run, c.signal), 0);
			while (status == -1 && std::chrono::steady_clock::now() < give_up) {
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
				status = ended_status(run);
			}
		}
		(void)kill(tracer, SIGKILL);
		(void)waitpid(tracer, nullptr, 0);
		ASSERT_TRUE(held) << "the files were never all parked";
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
		EXPECT_EQ(texts_below(work_), before);
	}
}

// Written over in place, the old text is already gone when the flush
// fails: the run still fails, so nobody takes the text for safe.
TEST_F(Durable, FailingFlushInPlaceFailsTheRun)
{
	NEEDS_STRACE();
	make({{"a.txt", "caf\xE9"}, {"ro/a.htm", "the old text"}});
	fs::permissions(work_ / "ro/a.htm", fs::perms(0666));
	fs::permissions(work_ / "ro", fs::perms(0555));
	if (geteuid() == 0 && !as_nobody())
		GTEST_SKIP() << "nobody cannot run the program here";
	std::vector<std::string> inject = strace({"-o", "/dev/null", "-e",
	    "inject=fdatasync:error=EIO"});
	wrapper_.insert(wrapper_.begin(), inject.begin(), inject.end());
	expect({"a.txt", "ro/a.htm", "/O"}, failed(ERROR_WRITE_OUTPUT, IO_ERROR));
	fs::permissions(work_ / "ro", fs::perms(0755));
}

// Under Wine, traced with WINEDEBUG=+relay: the temporary file's handle
// is flushed (FlushFileBuffers) after its last WriteFile and before its
// move through that handle (FileRenameInfo), and flushed again after the
// move, as a write-through move would be, before the line that reports
// the run.
TEST_F(Quoril, WindowsFlushesAroundTheMove)
{
	WINDOWS_ONLY();
	make({{"a.txt", "caf\xE9"}, {"a.htm", "old"}});
	wrapper_ = {"/usr/bin/env", "WINEDEBUG=+relay"};
	Result r = run({"a.txt", "a.htm", "/O"});
	EXPECT_EQ(r.out, expected_out(replaced(1)));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");

	static const std::regex create(R"re(Call KERNEL32\.CreateFileW\(\w+ L"[^"]*quoril-\w+\.tmp".* ret=(\w+))re");
	static const std::regex call(R"(Call KERNEL32\.(\w+)\((\w*),?(\w*))");
	constexpr char FILE_RENAME_INFO_CLASS[] = "00000003";
	std::istringstream trace(r.err);
	std::string handle, created_at;
	long line = 0, last_write = -1, flush = -1, move = -1, flush_after = -1,
	    report = -1;
	std::smatch m;
	for (std::string text; std::getline(trace, text); line++) {
		if (created_at.empty() && std::regex_search(text, m, create)) {
			created_at = m[1];
			continue;
		}
		if (handle.empty() && !created_at.empty() &&
		    text.find("Ret  KERNEL32.CreateFileW() retval=") != std::string::npos &&
		    text.find("ret=" + created_at) != std::string::npos) {
			handle = text.substr(text.find("retval=") + 7, 8);
			continue;
		}
		if (handle.empty() || !std::regex_search(text, m, call))
			continue;
		std::string name = m[1], first = m[2], second = m[3];
		if (name == "WriteFile" && first == handle)
			last_write = line;
		else if (name == "FlushFileBuffers" && first == handle)
			(move == -1 ? flush : flush_after) = line;
		else if (name == "SetFileInformationByHandle" && first == handle &&
		    second == FILE_RENAME_INFO_CLASS)
			move = line;
		else if (name == "WriteFile" && move != -1 && report == -1)
			report = line;
	}
	ASSERT_FALSE(handle.empty()) << "no temporary file in the trace";
	EXPECT_GT(last_write, 0);
	EXPECT_GT(flush, last_write);
	EXPECT_GT(move, flush);
	EXPECT_GT(flush_after, move);
	EXPECT_GT(report, flush_after);
}

}  // namespace
