#include "program.h"

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string
env_or(const char *name, const std::string &fallback)
{
	const char *value = std::getenv(name);
	return value != nullptr && *value != '\0' ? value : fallback;
}

[[noreturn]] void
exec(const std::vector<std::string> &command, const fs::path &cwd)
{
	std::vector<char *> argv;

	for (const std::string &a : command)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	std::signal(SIGPIPE, SIG_DFL);
	// The program starts with its three standard streams and nothing
	// else, whatever this process inherited: ctest leaves a descriptor of
	// its own log open in every test it starts (one more per nested
	// ctest), and more while other tests start beside it, which a run
	// under a low limit of open files would count against its room.
	if (close_range(3, ~0U, 0) == -1) {
		for (long fd = 3, most = sysconf(_SC_OPEN_MAX); fd < most; fd++)
			(void)close(static_cast<int>(fd));
	}
	if (chdir(cwd.c_str()) == 0)
		execv(argv[0], argv.data());
	_exit(127);
}

int
create(const fs::path &path)
{
	return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

bool
redirect(const fs::path &path, int target)
{
	int fd = create(path);
	return fd != -1 && dup2(fd, target) != -1;
}

// Writes as much of data as the child reads; it may stop early.
void
feed(int fd, const std::string &data)
{
	size_t done = 0;

	while (done < data.size()) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n <= 0)
			return;
		done += static_cast<size_t>(n);
	}
}

// The Windows program's temporary files below folder that still exist.
std::set<fs::path>
temp_files(const fs::path &folder)
{
	std::set<fs::path> found;
	std::error_code error;

	for (fs::recursive_directory_iterator it(folder, error), end;
	    !error && it != end; it.increment(error)) {
		std::string name = it->path().filename().string();
		if (name.rfind("quoril-", 0) == 0 && it->path().extension() == ".tmp")
			found.insert(it->path());
	}
	return found;
}

// Whether any process has one of files open.
bool
held_open(const std::set<fs::path> &files)
{
	std::error_code error;

	for (fs::directory_iterator p("/proc", error), end; !error && p != end;
	    p.increment(error)) {
		std::error_code ignored;
		for (fs::directory_iterator fd(p->path() / "fd", ignored), none;
		    !ignored && fd != none; fd.increment(ignored)) {
			std::error_code unreadable;
			fs::path target = fs::read_symlink(fd->path(), unreadable);
			if (!unreadable && files.count(target) > 0)
				return true;
		}
	}
	return false;
}

// A Windows program's handles are closed by the Wine server, which then
// deletes the files marked for deletion, but only once it has seen the
// process go: that can come after the process has been reaped, whether
// it was killed or ended itself. Waits until no temporary file below cwd
// is still held open, as the server holds them until then; whatever is
// left after that, nothing will remove.
void
wait_for_wine(const fs::path &cwd)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	std::set<fs::path> files = temp_files(fs::absolute(cwd));

	while (!files.empty() && held_open(files) &&
	    std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		files = temp_files(fs::absolute(cwd));
	}
}

} // namespace

pid_t
child_of(pid_t parent)
{
	std::string path = "/proc/" + std::to_string(parent) + "/task/" +
	    std::to_string(parent) + "/children";
	pid_t child;

	return std::ifstream(path) >> child ? child : -1;
}

std::string
slurp(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

const Target &
target()
{
	static const Target t = {
	    env_or("QUORIL_PROGRAM", QUORIL_PROGRAM),
	    env_or("QUORIL_LAUNCHER", ""),
	    env_or("QUORIL_HOLD", ""),
	    env_or("QUORIL_KILL_SHIM", ""),
	    env_or("QUORIL_TARGET", "posix") == "windows",
	};
	return t;
}

std::vector<std::string>
launch(const std::string &program)
{
	if (target().launcher.empty())
		return {program};
	return {target().launcher, program};
}

pid_t
start_program(const std::vector<std::string> &command, const fs::path &cwd,
    int in, int out, const fs::path &err)
{
	// A child that stops reading its piped input early must not kill us.
	std::signal(SIGPIPE, SIG_IGN);
	pid_t pid = fork();
	if (pid == 0) {
		if (dup2(in, 0) == -1 || dup2(out, 1) == -1 || !redirect(err, 2))
			_exit(126);
		exec(command, cwd);
	}
	return pid;
}

pid_t
start_program(const std::vector<std::string> &command, const fs::path &cwd,
    int in, const fs::path &out, const fs::path &err)
{
	int fd = create(out);

	if (fd == -1)
		return -1;
	pid_t pid = start_program(command, cwd, in, fd, err);
	close(fd);
	return pid;
}

int
wait_program(pid_t pid)
{
	int status;

	if (pid == -1 || waitpid(pid, &status, 0) == -1 || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// Whether process pid is Wine stuck ending itself: its first thread has
// exited, and a thread is left behind (waiting, in NtTerminateProcess, on
// a lock that a thread the Wine server ended still held).
static bool
stuck_ending(pid_t pid)
{
	std::string task = "/proc/" + std::to_string(pid) + "/task";
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	std::error_code ignored;

	if (!std::getline(stat, line) || line.rfind(") Z") == std::string::npos)
		return false;
	return std::distance(fs::directory_iterator(task, ignored),
	    fs::directory_iterator()) > 1;
}

int
wait_for_ending(pid_t pid, const fs::path &cwd, std::chrono::seconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	int status;
	int code = -1;
	pid_t done;

	while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
	    std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	if (done == pid) {
		code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	} else if (done == 0) {
		code = stuck_ending(pid) ? STUCK_ENDING : -1;
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	if (target().windows)
		wait_for_wine(cwd);
	return code;
}

Result
run_program(const std::vector<std::string> &command, const fs::path &cwd,
    const fs::path &scratch, const std::optional<std::string> &input)
{
	fs::path out = scratch / "stdout";
	fs::path err = scratch / "stderr";
	int fds[2];

	if (input) {
		if (pipe2(fds, O_CLOEXEC) == -1)
			return {"", "pipe failed", -1};
	} else {
		fds[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
		fds[1] = -1;
	}
	pid_t pid = start_program(command, cwd, fds[0], out, err);
	close(fds[0]);
	if (input)
		feed(fds[1], *input);
	if (fds[1] != -1)
		close(fds[1]);
	int status = wait_program(pid);
	if (target().windows)
		wait_for_wine(cwd);
	Result r = {slurp(out), status == -1 ? "did not exit" : slurp(err), status};
	// Every run of the program prints something, on one stream or the
	// other: one that printed nothing never ran, and its status is
	// Wine's, which says so.
	if (target().windows && r.out.empty() && r.err.empty())
		r.err = "Wine ended with status " + std::to_string(status) +
		    " before the program printed anything";
	return r;
}

Child::Child(const std::vector<std::string> &command, const fs::path &cwd)
{
	int in[2];
	int out[2];

	if (pipe2(in, O_CLOEXEC) == -1)
		return;
	if (pipe2(out, O_CLOEXEC) == -1) {
		close(in[0]);
		close(in[1]);
		return;
	}
	pid_ = fork();
	if (pid_ == 0) {
		if (dup2(in[0], 0) == -1 || dup2(out[1], 1) == -1)
			_exit(126);
		exec(command, cwd);
	}
	close(in[0]);
	close(out[1]);
	to_child_ = in[1];
	from_child_ = out[0];
}

Child::~Child()
{
	int status;

	if (to_child_ != -1)
		close(to_child_);
	if (from_child_ != -1)
		close(from_child_);
	if (pid_ > 0)
		waitpid(pid_, &status, 0);
}

std::string
Child::read_line()
{
	std::string line;
	char c;

	while (from_child_ != -1 && read(from_child_, &c, 1) == 1 && c != '\n') {
		if (c != '\r')
			line += c;
	}
	return line;
}
