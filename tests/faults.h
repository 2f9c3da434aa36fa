#pragma once

// The failed calls that the end-to-end tests expect a run to report, and
// the code each platform reports them with.

#include <cerrno>

#include "program.h"

// Why a call failed, as each platform's error code says it.
enum Fault {
	NO_CODE,
	NOT_FOUND,
	PATH_NOT_FOUND,
	IS_DIRECTORY,
	ALREADY_EXISTS,
	LOCKED,
	TOO_LARGE,
	DISK_FULL,
	NAME_TOO_LONG,
	IO_ERROR,
	CROSS_DEVICE,
	SIZE_LIMIT,
	ACCESS_DENIED,
	NOT_PERMITTED,
	TOO_MANY_LINKS,
	NOT_SUPPORTED,
	ILLEGAL_SEEK,
	NOT_A_FOLDER,
	BUSY,
	OTHER_NAMES,
	BROKEN_PIPE,
	BAD_HANDLE,
};

inline int
code(Fault fault)
{
	struct Codes {
		int posix;
		int windows;
	};
	static const Codes codes[] = {
		{0, 0},
		{ENOENT, 2},       // ERROR_FILE_NOT_FOUND
		{ENOENT, 3},       // ERROR_PATH_NOT_FOUND
		{EISDIR, 5},       // ERROR_ACCESS_DENIED
		{EEXIST, 183},     // ERROR_ALREADY_EXISTS, from the final move
		{EWOULDBLOCK, 32}, // ERROR_SHARING_VIOLATION
		{EFBIG, 223},      // ERROR_FILE_TOO_LARGE
		{ENOSPC, 112},     // ERROR_DISK_FULL
		{ENAMETOOLONG, 206}, // ERROR_FILENAME_EXCED_RANGE
		{EIO, 1117},       // ERROR_IO_DEVICE
		{EXDEV, 17},       // ERROR_NOT_SAME_DEVICE
		{EFBIG, 223},      // RLIMIT_FSIZE, POSIX only
		{EACCES, 5},       // ERROR_ACCESS_DENIED
		{EPERM, 5},        // POSIX only
		{ELOOP, 1921},     // ERROR_CANT_RESOLVE_FILENAME, POSIX only
		{EOPNOTSUPP, 50},  // ERROR_NOT_SUPPORTED, POSIX only
		{ESPIPE, 132},     // ERROR_SEEK_ON_DEVICE
		{ENOTDIR, 267},    // ERROR_DIRECTORY
		{EBUSY, 170},      // ERROR_BUSY, POSIX only
		{EMLINK, 1142},    // ERROR_TOO_MANY_LINKS, POSIX only
		{EPIPE, 233},      // ERROR_PIPE_NOT_CONNECTED, as Wine says it
		                   // (Windows: 232, ERROR_NO_DATA)
		{EBADF, 6},        // ERROR_INVALID_HANDLE
	};
	const Codes &c = codes[fault];
	return target().windows ? c.windows : c.posix;
}
