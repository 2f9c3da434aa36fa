#pragma once

// A terminal (a pseudo-terminal) for the program's standard error or
// output, for the progress line; its other end is read back after the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

class Terminal {
public:
	Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
	{
		EXPECT_NE(master_, -1);
		EXPECT_EQ(grantpt(master_), 0);
		EXPECT_EQ(unlockpt(master_), 0);
		path_ = ptsname(master_);
	}
	~Terminal() { close(master_); }
	Terminal(const Terminal &) = delete;
	Terminal &operator=(const Terminal &) = delete;

	const std::string &path() const { return path_; }

	// What was written to it so far.
	std::string
	text()
	{
		std::string all;
		char buffer[4096];
		int flags = fcntl(master_, F_GETFL);
		(void)fcntl(master_, F_SETFL, flags | O_NONBLOCK);
		for (;;) {
			ssize_t n = read(master_, buffer, sizeof buffer);
			if (n <= 0)
				break;
			all.append(buffer, static_cast<size_t>(n));
		}
		return all;
	}

private:
	int master_;
	std::string path_;
};
