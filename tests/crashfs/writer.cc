// A tiny writer that replaces a file the way a durable program must, or
// with one flush left out, to show that the crash harness passes the one
// and catches the others.
//
//     writer correct|syncfs|no-file-sync|no-folder-sync IN OUT
//
// Copies IN to OUT: writes a temporary file beside OUT, fsyncs it, renames
// it onto OUT and fsyncs OUT's folder (with syncfs: syncfs of its file
// system in place of the folder's fsync).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t TEXT_CAP = 4096;

enum folder_flush { FSYNC, SYNCFS, NONE };

bool
copy_durably(const char *in, const char *out, bool file_sync, folder_flush flush)
{
	char text[TEXT_CAP];
	std::string folder = out, temp;
	size_t slash = folder.rfind('/');

	folder = slash == std::string::npos ? "." : folder.substr(0, slash);
	temp = folder + "/.quoril-writer";
	int fd = open(in, O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return false;
	ssize_t n = read(fd, text, sizeof text);
	if (close(fd) != 0 || n < 0)
		return false;
	fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	if (fd == -1)
		return false;
	bool ok = write(fd, text, static_cast<size_t>(n)) == n &&
	    (!file_sync || fsync(fd) == 0);
	if (close(fd) != 0 || !ok || rename(temp.c_str(), out) == -1)
		return false;
	if (flush == NONE)
		return true;
	fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ok = fd != -1 && (flush == SYNCFS ? syncfs(fd) : fsync(fd)) == 0;
	return close(fd) == 0 && ok;
}

}  // namespace

int
main(int argc, char *argv[])
{
	if (argc < 4) {
		std::fprintf(stderr,
		    "usage: writer correct|syncfs|no-file-sync|no-folder-sync IN OUT\n");
		return 2;
	}
	bool file_sync = std::strcmp(argv[1], "no-file-sync") != 0;
	folder_flush flush = std::strcmp(argv[1], "syncfs") == 0 ? SYNCFS :
	    std::strcmp(argv[1], "no-folder-sync") == 0 ? NONE : FSYNC;
	if (!copy_durably(argv[2], argv[3], file_sync, flush)) {
		std::perror(argv[3]);
		return 1;
	}
	return 0;
}
