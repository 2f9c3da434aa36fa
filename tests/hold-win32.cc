// Test helper for the Windows build: holds a file open the way another
// program would, until its standard input ends.
//
//   quoril_hold FILE exclusive   read access, sharing nothing
//   quoril_hold FILE reader      read access, sharing reading
//   quoril_hold FILE writer      write access, sharing reading and writing
//   quoril_hold PIPE server      serves "caf\xE9" on the named pipe PIPE
//                                (\\.\pipe\NAME) to one client, and ends
//                                as a server does: flush, disconnect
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

static int
serve(const char *name)
{
	static const char text[] = "caf\xE9";
	HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND,
	    PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
	DWORD written;

	if (pipe == INVALID_HANDLE_VALUE)
		return failed();
	std::puts("held");
	std::fflush(stdout);
	if ((!ConnectNamedPipe(pipe, nullptr) &&
	    GetLastError() != ERROR_PIPE_CONNECTED) ||
	    !WriteFile(pipe, text, sizeof text - 1, &written, nullptr) ||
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

	if (argc != 3) {
		std::fputs("usage: quoril_hold file exclusive|reader|writer|server\n",
		    stderr);
		return 2;
	}
	if (std::strcmp(argv[2], "server") == 0)
		return serve(argv[1]);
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
