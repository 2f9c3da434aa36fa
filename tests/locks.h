#pragma once

// Files held by someone else while a run goes on: a lock as another run
// would hold it, or, on Windows, a file another program has open.

#include <sys/file.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "program.h"

namespace fs = std::filesystem;

// Holds a lock on a file, exclusive as a run writing it would, or shared
// as one reading it.
class HeldLock {
public:
	explicit HeldLock(const fs::path &path, int operation = LOCK_EX)
	    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC))
	{
		EXPECT_NE(fd_, -1);
		EXPECT_EQ(flock(fd_, operation | LOCK_NB), 0);
	}
	~HeldLock() { close(fd_); }
	HeldLock(const HeldLock &) = delete;
	HeldLock &operator=(const HeldLock &) = delete;

private:
	int fd_;
};

// Another Windows program holding a file open, through the test helper.
class Holder {
public:
	Holder(const fs::path &cwd, const std::string &file, const char *mode,
	    const std::string &served = "")
	    : child_(with_launcher(file, mode, served), cwd)
	{
		EXPECT_EQ(child_.read_line(), "held");
	}

private:
	static std::vector<std::string>
	with_launcher(const std::string &file, const char *mode,
	    const std::string &served)
	{
		std::vector<std::string> command = launch(target().hold);
		command.push_back(file);
		command.push_back(mode);
		if (!served.empty())
			command.push_back(served);
		return command;
	}

	Child child_;
};
