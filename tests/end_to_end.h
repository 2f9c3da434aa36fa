#pragma once

// What the end-to-end tests share: the expected output of a run, as each
// platform prints it, and a fixture that owns a temporary folder for the
// program to run in. Each test runs the built program as a user would, in
// that folder, and judges it by its exact standard output, an empty
// standard error, its exit status and the files it leaves behind. The same
// tests run against the Linux build and, under Wine, the Windows build.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "faults.h"
#include "cmdline.h"
#include "encodings.h"
#include "messages.h"
#include "notes.h"
#include "program.h"

namespace fs = std::filesystem;

// A folder's content: file name to bytes, "<dir>" for a folder, "<fifo>"
// for a FIFO and "-> target" for a symbolic link.
using Files = std::map<std::string, std::string>;
inline const std::string DIR = "<dir>";
inline const std::string FIFO = "<fifo>";

// What a run should print and return.
struct Outcome {
	bool usage;
	run_error error;
	Fault fault;
	int64_t count;
};

inline Outcome
usage()
{
	return {true, RUN_OK, NO_CODE, -1};
}

inline Outcome
replaced(int64_t count)
{
	return {false, RUN_OK, NO_CODE, count};
}

inline Outcome
failed(run_error error, Fault fault)
{
	return {false, error, fault, -1};
}

// Windows writes standard output in text mode: each line feed arrives as
// a carriage return and a line feed.
inline std::string
console(const std::string &text)
{
	std::string out;

	for (char c : text) {
		if (c == '\n' && target().windows)
			out += '\r';
		out += c;
	}
	return out;
}

inline std::string
expected_out(const Outcome &o)
{
	char line[256];

	if (o.usage)
		return console(USAGE_TEXT);
	if (o.error != RUN_OK)
		std::snprintf(line, sizeof line, error_format(o.error), code(o.fault));
	else
		std::snprintf(line, sizeof line, SUCCESS_FORMAT,
		    static_cast<long long>(o.count));
	return console(BANNER_TEXT + std::string(line));
}

// The exit status as a POSIX parent sees it. On POSIX the program maps -1
// to 255 and counts from 254 up to 254. Windows keeps the full code, counts
// saturating at 2,147,483,647, of which Wine passes on the low 8 bits, or
// 1 where those are 0 in a code that is not.
inline int
expected_status(const Outcome &o)
{
	int64_t result = o.usage || o.error != RUN_OK ? -1 : o.count;

	if (target().windows) {
		result = std::min<int64_t>(result, INT32_MAX);
		return (result & 0xFF) == 0 && result != 0 ? 1
		    : static_cast<int>(result & 0xFF);
	}
	if (result < 0)
		return 255;
	return result > 254 ? 254 : static_cast<int>(result);
}

// What a run of args prints on standard error: a line for each option
// word that does nothing and, before the usage screen, one for a name that
// is no encoding (their texts are pinned in help_test.cc).
inline std::string
expected_err(const std::vector<std::string> &args, const Outcome &o)
{
	std::vector<const char *> argv = {"quoril"};
	static char text[8192];
	std::string err;

	for (const std::string &a : args)
		argv.push_back(a.c_str());
	int argc = static_cast<int>(argv.size());
	err = std::string(text, ignored_options_text(argc, argv.data(), text,
	    sizeof text));
	const char *name = unknown_encoding_name(argc, argv.data());
	if (o.usage && name != nullptr)
		err += std::string(text, unknown_encoding_line(name, text,
		    sizeof text));
	return console(err);
}

// err without its last line where that is a hint (one at most per run,
// after everything else the run printed; see hints_test.cc). Tests that
// are not about hints take the run's other lines exactly.
inline std::string
without_hint(const std::string &err)
{
	for (const char *hint : {HINT_UTF8_TEXT, HINT_UTF16LE_TEXT,
		 HINT_UTF16BE_TEXT, HINT_ISO_2022_JP_TEXT, HINT_SHIFT_JIS_TEXT,
		 HINT_LARGE_TEXT}) {
		std::string line = console(hint);
		if (err.size() >= line.size() &&
		    err.compare(err.size() - line.size(), line.size(), line) == 0)
			return err.substr(0, err.size() - line.size());
	}
	return err;
}

inline std::string
repeat(const std::string &piece, size_t times)
{
	std::string s;

	for (size_t i = 0; i < times; i++)
		s += piece;
	return s;
}

// strace on the program under test, without LeakSanitizer, which cannot
// work under ptrace.
inline std::vector<std::string>
strace(const std::vector<std::string> &options)
{
	std::vector<std::string> command = {"/usr/bin/env",
	    "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq"};
	command.insert(command.end(), options.begin(), options.end());
	return command;
}

// The index, counted from 1, of the first call to name that a run with
// args makes with mark in its trace line (strace), or 0 if none does: a
// dry run that tells which call to inject a fault into.
inline int
call_index(const std::vector<std::string> &args, const fs::path &work,
    const fs::path &scratch, const std::string &name, const std::string &mark)
{
	std::vector<std::string> command = strace({"-e", "trace=" + name, "-o",
	    (scratch / "trace").string(), target().program});
	command.insert(command.end(), args.begin(), args.end());
	run_program(command, work, scratch);
	std::istringstream trace(slurp(scratch / "trace"));
	int call = 0;
	for (std::string line; std::getline(trace, line);) {
		if (line.rfind(name + "(", 0) != 0)
			continue;
		call++;
		if (line.find(mark) != std::string::npos)
			return call;
	}
	return 0;
}

// Whether a thread of process pid is in the system call number call on
// the file at path, its first argument a descriptor: running it, or held
// at its start by strace.
inline bool
in_call(pid_t pid, long call, const fs::path &path)
{
	const fs::path proc = "/proc/" + std::to_string(pid);
	std::error_code error;

	for (const auto &task : fs::directory_iterator(proc / "task", error)) {
		long number = -1;
		std::string fd;
		std::ifstream(task.path() / "syscall") >> number >> fd;
		if (number != call || fd.rfind("0x", 0) != 0)
			continue;
		fs::path file = proc / "fd" / std::to_string(std::stoul(fd, nullptr, 16));
		if (fs::read_symlink(file, error) == path)
			return true;
	}
	return false;
}

// Owns a temporary folder: the program runs in work_, its captured output
// lands beside it.
class Quoril : public ::testing::Test {
protected:
	fs::path root_;
	fs::path work_;
	// Put before the program on its command line (strace, sh, setpriv).
	std::vector<std::string> wrapper_;

	void
	SetUp() override
	{
		std::string pattern =
		    (fs::temp_directory_path() / "quoril-test-XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		root_ = pattern;
		work_ = root_ / "work";
		fs::create_directory(work_);
	}

	void
	TearDown() override
	{
		std::error_code ignored;
		fs::remove_all(root_, ignored);
	}

	void
	make(const Files &files)
	{
		for (const auto &[name, content] : files) {
			if (content == DIR) {
				fs::create_directories(work_ / name);
				continue;
			}
			fs::create_directories((work_ / name).parent_path());
			std::ofstream(work_ / name, std::ios::binary) << content;
		}
	}

	Files
	snapshot()
	{
		Files files;

		for (const fs::directory_entry &e : fs::directory_iterator(work_)) {
			std::string name = e.path().filename().string();
			if (e.is_symlink())
				files[name] = "-> " + fs::read_symlink(e.path()).string();
			else if (e.is_directory())
				files[name] = DIR;
			else if (e.is_fifo())
				files[name] = FIFO;
			else
				files[name] = slurp(e.path());
		}
		return files;
	}

	// The command line that runs the program with args.
	std::vector<std::string>
	command(const std::vector<std::string> &args)
	{
		std::vector<std::string> line = wrapper_;
		std::vector<std::string> program = launch(target().program);
		line.insert(line.end(), program.begin(), program.end());
		line.insert(line.end(), args.begin(), args.end());
		return line;
	}

	Result
	run(const std::vector<std::string> &args,
	    const std::optional<std::string> &input = std::nullopt)
	{
		return run_program(command(args), work_, root_, input);
	}

	// Starts line in work_, its input empty and its output captured
	// beside work_ (root_ / "out", root_ / "err"): its pid, or -1.
	pid_t
	start(const std::vector<std::string> &line)
	{
		int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
		pid_t pid = start_program(line, work_, none, root_ / "out",
		    root_ / "err");
		close(none);
		return pid;
	}

	// Starts the program with args under strace with options, as start
	// does: strace's pid, or -1.
	pid_t
	start_traced(const std::vector<std::string> &options,
	    const std::vector<std::string> &args)
	{
		std::vector<std::string> line = strace(options);
		for (const std::string &part : command(args))
			line.push_back(part);
		return start(line);
	}

	// Waits until the run that tracer traces is in the system call call
	// on path, and gives its pid; -1 after a minute, a bound, never a
	// wait for timing.
	static pid_t
	wait_in_call(pid_t tracer, long call, const fs::path &path)
	{
		auto give_up = std::chrono::steady_clock::now() +
		    std::chrono::seconds(60);

		while (std::chrono::steady_clock::now() < give_up) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			// strace starts children of its own first.
			pid_t run = child_of(tracer);
			if (run != -1 && in_call(run, call, path))
				return run;
		}
		return -1;
	}

	// Runs the program from now on as the user nobody (as root, through
	// setpriv), in the supplementary groups given, or in none. False where
	// nobody cannot run it.
	bool
	as_nobody(const std::string &groups = "")
	{
		fs::permissions(root_, fs::perms(0755));
		fs::permissions(work_, fs::perms(0755));
		wrapper_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
		    groups.empty() ? "--clear-groups" : "--groups=" + groups};
		Result r = run({});
		return r.status == expected_status(usage());
	}

	// Runs the program, and checks that the folder then holds before
	// with changed added or rewritten, and nothing else.
	void
	expect_files(const std::vector<std::string> &args,
	    const Outcome &outcome, const Files &before, const Files &changed)
	{
		Files expected = before;
		for (const auto &[name, content] : changed)
			expected[name] = content;
		expect(args, outcome);
		EXPECT_EQ(snapshot(), expected);
	}

	void
	expect(const std::vector<std::string> &args, const Outcome &outcome,
	    const std::optional<std::string> &input = std::nullopt)
	{
		Result r = run(args, input);
		EXPECT_EQ(r.out, expected_out(outcome));
		EXPECT_EQ(without_hint(r.err), expected_err(args, outcome));
		EXPECT_EQ(r.status, expected_status(outcome));
	}
};

// The full Windows name of a file, as Wine's drive Z: shows the Linux
// root, in the form that Windows uses exactly as typed.
inline std::string
exact_name(const fs::path &path)
{
	std::string name = "\\\\?\\Z:" + path.string();

	for (char &c : name) {
		if (c == '/')
			c = '\\';
	}
	return name;
}

#define POSIX_ONLY()                                                          \
	do {                                                                  \
		if (target().windows)                                         \
			GTEST_SKIP() << "POSIX only";                         \
	} while (0)

// A test that holds or traces the program with strace.
#define NEEDS_STRACE()                                                        \
	do {                                                                  \
		POSIX_ONLY();                                                 \
		if (!fs::exists("/usr/bin/strace"))                           \
			GTEST_SKIP() << "needs strace";                       \
	} while (0)

#define WINDOWS_ONLY()                                                        \
	do {                                                                  \
		if (!target().windows)                                        \
			GTEST_SKIP() << "Windows only";                       \
	} while (0)
