// Test helper for the Windows build: holds a file open the way another
// program would, until its standard input ends.
//
//   quoril_hold FILE exclusive   read access, sharing nothing
//   quoril_hold FILE reader      read access, sharing reading
//   quoril_hold FILE writer      write access, sharing reading and writing
//   quoril_hold PIPE server [FILE]
//                                serves "caf\xE9", or FILE's bytes, on the
//                                named pipe PIPE (\\.\pipe\NAME) to one
//                                client, and ends as a server does: flush,
//                                disconnect
//
// Prints "held" once the file or the pipe is open, or "failed N" with the
// error code.

#include <windows.h>

#include <cstdio>
#include <cstring>

static int
failed()
{
	std::printf("failed %lu\n", GetLastError());
	return 1;
}

static void
wait_for_end_of_input()
{
	std::puts("held");
	std::fflush(stdout);
	while (std::getchar() != EOF)
		continue;
}

// Writes all of FILE, or "caf\xE9" where there is none, to the pipe.
static bool
send(HANDLE pipe, const char *file)
{
	static char buffer[65536];
	DWORD length = 4;
	DWORD written;
	HANDLE from = INVALID_HANDLE_VALUE;

	std::memcpy(buffer, "caf\xE9", length);
	if (file != nullptr) {
		from = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr,
		    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (from == INVALID_HANDLE_VALUE)
			return false;
	}
	for (;;) {
		if (from != INVALID_HANDLE_VALUE &&
		    !ReadFile(from, buffer, sizeof buffer, &length, nullptr))
			return false;
		if (length == 0)
			break;
		if (!WriteFile(pipe, buffer, length, &written, nullptr))
			return false;
		if (from == INVALID_HANDLE_VALUE)
			return true;
	}
	return CloseHandle(from) != 0;
}

static int
serve(const char *name, const char *file)
{
	HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND,
	    PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);

	if (pipe == INVALID_HANDLE_VALUE)
		return failed();
	std::puts("held");
	std::fflush(stdout);
	if ((!ConnectNamedPipe(pipe, nullptr) &&
	    GetLastError() != ERROR_PIPE_CONNECTED) || !send(pipe, file) ||
	    !FlushFileBuffers(pipe) || !DisconnectNamedPipe(pipe))
		return failed();
	while (std::getchar() != EOF)
		continue;
	return CloseHandle(pipe) ? 0 : 1;
}

int
main(int argc, char *argv[])
{
	DWORD access = GENERIC_READ;
	DWORD share = 0;
	HANDLE file;

	if (argc == 4 && std::strcmp(argv[2], "server") == 0)
		return serve(argv[1], argv[3]);
	if (argc != 3) {
		std::fputs("usage: quoril_hold file exclusive|reader|writer|server [file]\n",
		    stderr);
		return 2;
	}
	if (std::strcmp(argv[2], "server") == 0)
		return serve(argv[1], nullptr);
	if (std::strcmp(argv[2], "reader") == 0) {
		share = FILE_SHARE_READ;
	} else if (std::strcmp(argv[2], "writer") == 0) {
		access = GENERIC_WRITE;
		share = FILE_SHARE_READ | FILE_SHARE_WRITE;
	}
	file = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING,
	    FILE_ATTRIBUTE_NORMAL, nullptr);
	if (file == INVALID_HANDLE_VALUE)
		return failed();
	wait_for_end_of_input();
	return CloseHandle(file) ? 0 : 1;
}
