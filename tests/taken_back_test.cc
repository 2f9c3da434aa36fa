// End-to-end tests of a flush that fails after the text took its name:
// the flush of the output's folder on Linux (strace), of the moved file's
// handle on Windows (the shim). A new name is taken back, whichever way
// the text came to it; a replacement has taken its name already. Either
// way the run fails the file with the flush's code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "program.h"

namespace {

class TakenBack : public Quoril {
protected:
	// Makes every flush of the output's name fail with ENOSPC, with the
	// text named from the start (named: on Linux, no /proc to name an
	// unnamed file by). False, with why, where it cannot.
	bool
	fail_name_flush(const std::string &name, bool named, std::string &why)
	{
		if (target().windows) {
			if (target().kill_shim.empty()) {
				why = "needs the shim (QUORIL_KILL_SHIM)";
				return false;
			}
			wrapper_ = {"/usr/bin/env", "LD_PRELOAD=" + target().kill_shim,
			    "QUORIL_SHIM_FAIL_FLUSH=" + name};
			return true;
		}
		if (!fs::exists("/usr/bin/strace")) {
			why = "needs strace";
			return false;
		}
		wrapper_ = strace({"-f", "-o", "/dev/null", "-e",
		    "inject=fsync:error=ENOSPC"});
		if (named)
			wrapper_.insert(wrapper_.end(),
			    {"-e", "inject=access:error=ENOENT"});
		return true;
	}
};

// A single run and a folder run, each with and without /O, through an
// unnamed file and a named one (Windows has only named ones): a new name
// is gone again, a replaced one holds the new text.
TEST_F(TakenBack, NewNameWhoseFlushFailsIsTakenBack)
{
	const std::string failed_line = folder_line(failed(ERROR_WRITE_OUTPUT,
	    DISK_FULL));
	const Files before = {{"a.txt", "caf\xE9"}, {"a.htm", "old"},
	    {"in/new.htm", "caf\xE9"}, {"out", DIR}};
	struct {
		std::vector<std::string> args;
		bool named;
		std::string out;
		Files changed;
	} cases[] = {
	    {{"a.txt", "new.htm"}, false, "", {}},
	    {{"a.txt", "new.htm"}, true, "", {}},
	    {{"a.txt", "new.htm", "/O"}, false, "", {}},
	    {{"a.txt", "new.htm", "/O"}, true, "", {}},
	    {{"a.txt", "a.htm", "/O"}, false, "", {{"a.htm", "caf&#233;"}}},
	    {{"in", "out"}, true, folder_report({{"new.htm", failed_line}}, 0, 1, 0), {}},
	    {{"in", "out", "/O"}, false, folder_report({{"new.htm", failed_line}}, 0, 1, 0), {}},
	};
	for (const auto &c : cases) {
		// Windows names every temporary file.
		if (c.named && target().windows)
			continue;
		std::string output = c.args[1] == "out" ? "new.htm" : c.args[1];
		SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " /O" : "") +
		    (c.named ? " named" : ""));
		make(before);
		std::string why;
		if (!fail_name_flush(output, c.named, why))
			GTEST_SKIP() << why;
		if (c.out.empty()) {
			expect(c.args, failed(ERROR_WRITE_OUTPUT, DISK_FULL));
		} else {
			Result r = run(c.args);
			EXPECT_EQ(r.out, c.out);
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.status, expected_status(failed(ERROR_WRITE_OUTPUT, NO_CODE)));
		}
		wrapper_.clear();
		Files expected = {{"a.txt", "caf\xE9"}, {"a.htm", "old"},
		    {"in", DIR}, {"out", DIR}};
		for (const auto &[name, content] : c.changed)
			expected[name] = content;
		EXPECT_EQ(snapshot(), expected);
		EXPECT_TRUE(fs::is_empty(work_ / "out"));
		fs::remove(work_ / "new.htm");
	}
}

} // namespace
