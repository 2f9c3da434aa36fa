// End-to-end tests of the room an old text written over in place needs
// (POSIX): the whole new text must be sure to fit before a byte of the old
// one is touched.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "program.h"

namespace {

// A file-size limit (ulimit -f: 1,024 bytes here) counts for an old text
// written over in place too: a new text past the limit is refused with 27
// before the old one is touched (the reservation, with FALLOC_FL_KEEP_SIZE,
// went past the limit, and the write tore the old text halfway). One
// within the limit is written, however long the old text was. Through
// descriptor 3, as anyone may; in a read-only folder, as nobody.
TEST_F(Quoril, FileSizeLimitRefusesAnOldTextInPlaceWhole)
{
	POSIX_ONLY();
	const std::string old = repeat("old text\n", 1000);
	const std::string long_input = repeat("\xE9", 500);
	struct {
		const char *name;
		bool nobody;
		std::string output;   // what the shell opens as 3, and what it is
		std::vector<std::string> args;
	} cases[] = {
	    {"through descriptor 3", false, "j", {"/proc/self/fd/3", "/O"}},
	    {"in a read-only folder", true, "ro/j", {"ro/j", "/O"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		wrapper_.clear();
		make({{"long.txt", long_input}, {"short.txt", "caf\xE9"}, {c.output, old}});
		if (c.nobody) {
			fs::permissions(work_ / c.output, fs::perms(0666));
			fs::permissions(work_ / "ro", fs::perms(0555));
			if (geteuid() == 0 && !as_nobody())
				GTEST_SKIP() << "nobody cannot run the program here";
		}
		std::vector<std::string> shell = {"/bin/sh", "-c",
		    "ulimit -f 1 && exec 3<>" + c.output + " && exec \"$0\" \"$@\""};
		wrapper_.insert(wrapper_.end(), shell.begin(), shell.end());
		std::vector<std::string> args = {"long.txt"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		expect(args, failed(ERROR_WRITE_OUTPUT, SIZE_LIMIT));
		EXPECT_TRUE(slurp(work_ / c.output) == old);
		args[0] = "short.txt";
		expect(args, replaced(1));
		EXPECT_EQ(slurp(work_ / c.output), "caf&#233;");
	}
	std::error_code absent;
	fs::permissions(work_ / "ro", fs::perms(0755), absent);
}

} // namespace
