// syncfs(2) and sync(2) never reach a FUSE file system: the kernel sends
// FUSE_SYNCFS only to virtiofs, and has no pages of ours to write back.
// A program that trusts them on FUSE loses its texts; quoril runs here
// as on any FUSE mount. To show that the harness still catches a writer
// that leaves out a flush where syncfs does work, such a writer runs
// under a seccomp filter that holds it at each of these calls; the
// harness then has crashfs flush everything (by setting the extended
// attribute user.crashfs.sync on its root) and lets the call go on. A
// syncfs of another file system flushes nothing here.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "harness.h"

namespace {

#if defined(__x86_64__)
constexpr uint32_t ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t ARCH = AUDIT_ARCH_AARCH64;
#else
#error "crash_harness knows the system call numbers of x86-64 and arm64 only"
#endif

// Returns a listener for the calls to syncfs and sync of this process and
// of the program it becomes, or -1.
int
hold_flush_calls()
{
	constexpr uint16_t LOAD = BPF_LD | BPF_W | BPF_ABS;
	constexpr uint16_t IS = BPF_JMP | BPF_JEQ | BPF_K;
	constexpr uint16_t RETURN = BPF_RET | BPF_K;
	sock_filter filter[] = {
		{LOAD, 0, 0, offsetof(seccomp_data, arch)},
		{IS, 1, 0, ARCH},
		{RETURN, 0, 0, SECCOMP_RET_ALLOW},
		{LOAD, 0, 0, offsetof(seccomp_data, nr)},
		{IS, 2, 0, SYS_syncfs},
		{IS, 1, 0, SYS_sync},
		{RETURN, 0, 0, SECCOMP_RET_ALLOW},
		{RETURN, 0, 0, SECCOMP_RET_USER_NOTIF},
	};
	sock_fprog program = {sizeof filter / sizeof filter[0], filter};

	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == -1)
		return -1;
	return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
	    SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

bool
send_fd(int socket, int fd)
{
	char byte = 0;
	iovec iov = {&byte, 1};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
	msghdr m{};

	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	m.msg_control = control;
	m.msg_controllen = sizeof control;
	cmsghdr *c = CMSG_FIRSTHDR(&m);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof fd);
	std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
	return sendmsg(socket, &m, 0) == 1;
}

int
receive_fd(int socket)
{
	char byte;
	iovec iov = {&byte, 1};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	msghdr m{};
	int fd;

	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	m.msg_control = control;
	m.msg_controllen = sizeof control;
	if (recvmsg(socket, &m, MSG_CMSG_CLOEXEC) != 1)
		return -1;
	cmsghdr *c = CMSG_FIRSTHDR(&m);
	if (c == nullptr || c->cmsg_type != SCM_RIGHTS)
		return -1;
	std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
	return fd;
}

// Whether the held call flushes the mount, whose device is dev.
bool
flushes_mount(const seccomp_notif &call, dev_t dev)
{
	char path[64];
	struct stat st;

	if (call.data.nr == SYS_sync)
		return true;
	std::snprintf(path, sizeof path, "/proc/%d/fd/%llu", call.pid,
	    static_cast<unsigned long long>(call.data.args[0]));
	return stat(path, &st) == 0 && st.st_dev == dev;
}

// Answers the held calls until the program is gone. False if a flush of
// crashfs failed.
bool
serve(int listener, const char *mount)
{
	struct stat st;
	bool ok = stat(mount, &st) == 0;

	for (;;) {
		pollfd p = {listener, POLLIN, 0};
		if (poll(&p, 1, -1) == -1 && errno == EINTR)
			continue;
		if ((p.revents & POLLIN) == 0)
			return ok;
		seccomp_notif call{};
		if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) == -1)
			continue;  // the caller died meanwhile
		if (flushes_mount(call, st.st_dev))
			ok = setxattr(mount, "user.crashfs.sync", "", 0, 0) == 0 && ok;
		seccomp_notif_resp answer{};
		answer.id = call.id;
		answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
		(void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
	}
}

}  // namespace

int
run_program(const char *mount, const char *const argv[], const char *log,
    bool pass_syncfs)
{
	int pair[2];
	int status = 0;

	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == -1)
		return -1;
	pid_t pid = fork();
	if (pid == -1)
		return -1;
	if (pid == 0) {
		if (!enter_folder(mount, log))
			_exit(127);
		if (pass_syncfs) {
			int listener = hold_flush_calls();
			if (listener == -1 || !send_fd(pair[1], listener))
				_exit(127);
			(void)close(listener);
		}
		execv(argv[0], const_cast<char *const *>(argv));
		_exit(127);
	}
	(void)close(pair[1]);
	int listener = pass_syncfs ? receive_fd(pair[0]) : -1;
	(void)close(pair[0]);
	bool ok = !pass_syncfs || (listener != -1 && serve(listener, mount));
	if (listener != -1)
		(void)close(listener);
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || !ok)
		return -1;
	return WEXITSTATUS(status);
}
