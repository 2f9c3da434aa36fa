// Each thread that opens files has a slot of its own in the file layer,
// for good; a thread past MOST_THREADS fails to open, never sharing one.

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <thread>

#include "fileio.h"

TEST(Slots, AThreadPastTheLastSlotFailsToOpen)
{
	std::set<input_file *> taken;

	for (int i = 0; i <= MOST_THREADS; i++) {
		input_file *in = nullptr;
		run_error error = RUN_OK;
		int code = 0;
		std::thread([&] {
			error = open_input("/dev/null", 1, nullptr, &in);
			code = last_error_code();
			if (error == RUN_OK)
				error = close_input(in);
		}).join();
		if (i < MOST_THREADS) {
			EXPECT_EQ(error, RUN_OK) << i;
			EXPECT_TRUE(taken.insert(in).second) << i;
		} else {
			EXPECT_EQ(error, ERROR_OPEN_INPUT);
			EXPECT_EQ(code, EAGAIN);
		}
	}
}
