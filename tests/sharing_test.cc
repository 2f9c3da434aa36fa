// End-to-end tests of sharing: locks and files held open by others, and
// many runs at once on the same files.
//
// The same tests run against the Linux build and, under Wine, the Windows
// build (see end_to_end.h).

#include <sys/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "locks.h"
#include "messages.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

// An input that a run is writing is refused; one that others only read
// is read all the same.
TEST_F(Quoril, LockedInputIsRefusedOnlyByAWriter)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}});
	{
		HeldLock lock(work_ / "a.txt");
		expect({"a.txt", "a.htm"}, failed(ERROR_OPEN_INPUT, LOCKED));
		EXPECT_EQ(snapshot(), (Files{{"a.txt", "caf\xE9"}}));
	}
	HeldLock reader(work_ / "a.txt", LOCK_SH);
	expect({"a.txt", "a.htm"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
}

TEST_F(Quoril, LockedOutputIsLeftAlone)
{
	POSIX_ONLY();
	const Files before = {{"a.txt", "caf\xE9"}, {"a.htm", "old"}};
	make(before);
	HeldLock lock(work_ / "a.htm");

	expect({"a.txt", "a.htm", "/O"}, failed(ERROR_CREATE_OUTPUT, LOCKED));
	EXPECT_EQ(snapshot(), before);
	// The probe cannot share a locked file, so it sees no output; the
	// exclusive create then still refuses to replace it.
	expect({"a.txt", "a.htm"}, failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS));
	EXPECT_EQ(snapshot(), before);
}

// A device guards no text: a run writing to /dev/null while another
// process holds it locked (another run writing there) still goes on.
TEST_F(Quoril, LockedDeviceOutputIsWrittenAllTheSame)
{
	POSIX_ONLY();
	make({{"a.txt", "caf\xE9"}});
	HeldLock lock("/dev/null");

	expect({"a.txt", "/dev/null", "/O"}, replaced(1));
}

TEST_F(Quoril, InputHeldOpenIsRefused)
{
	WINDOWS_ONLY();
	make({{"a.txt", "caf\xE9"}});
	// The input is shared with readers only: a program writing it, or
	// one that shares it with no one, stops the run.
	for (const char *mode : {"exclusive", "writer"}) {
		SCOPED_TRACE(mode);
		Holder holder(work_, "a.txt", mode);
		expect({"a.txt", "a.htm"}, failed(ERROR_OPEN_INPUT, LOCKED));
		EXPECT_EQ(snapshot(), (Files{{"a.txt", "caf\xE9"}}));
	}
	Holder reader(work_, "a.txt", "reader");
	expect({"a.txt", "a.htm"}, replaced(1));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
}

TEST_F(Quoril, OutputHeldOpenIsLeftAlone)
{
	WINDOWS_ONLY();
	const Files before = {{"a.txt", "caf\xE9"}, {"a.htm", "old"}};
	make(before);
	{
		Holder holder(work_, "a.htm", "exclusive");
		expect({"a.txt", "a.htm", "/O"}, failed(ERROR_CREATE_OUTPUT, LOCKED));
		EXPECT_EQ(snapshot(), before);
	}
	// The probe shares reading only, so an output open for writing
	// elsewhere looks absent; the exclusive create still refuses it.
	Holder writer(work_, "a.htm", "writer");
	expect({"a.txt", "a.htm"}, failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS));
	EXPECT_EQ(snapshot(), before);
}

// Many runs at once on the same files: writers replacing one output with
// /O and racing to create another without it, readers converting those
// same files as their input. Each version has its own length, so a torn
// read or a mixed write cannot pass for a whole one, and neither can an
// output that a run has not finished. Every run either succeeds or stops
// at the other's lock or file.
TEST_F(Quoril, ConcurrentRunsNeverMixOrTear)
{
	// Under Wine, fewer at once: 16 Wine programs starting together
	// made Wine itself fail a start now and then (status 1, no output).
	const int writers = target().windows ? 2 : 4;
	const int readers = target().windows ? 2 : 4;
	const int rounds = target().windows ? 4 : 25;
	std::vector<std::string> versions = {"initial"};
	Files sources;
	for (int k = 0; k < writers; k++) {
		std::string text = repeat(std::string(1, static_cast<char>('a' + k)),
		    3000 * static_cast<size_t>(k + 1));
		// Two copies: a run locks its input, and runs of the same
		// input would stop each other.
		sources["src" + std::to_string(k) + ".txt"] = text + "\xE9";
		sources["new" + std::to_string(k) + ".txt"] = text + "\xE9";
		versions.push_back(text + "&#233;");
	}
	make(sources);
	make({{"shared.htm", versions[0]}});

	const std::string wrote = expected_out(replaced(1));
	const std::string copied = expected_out(replaced(0));
	std::vector<std::string> write_refusals = {
	    expected_out(failed(ERROR_CREATE_OUTPUT, LOCKED))};
	std::vector<std::string> create_refusals = {
	    expected_out(failed(ERROR_OUTPUT_EXISTS, NO_CODE)),
	    expected_out(failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS))};
	std::vector<std::string> read_refusals = {
	    expected_out(failed(ERROR_OPEN_INPUT, LOCKED)),
	    expected_out(failed(ERROR_OPEN_INPUT, NOT_FOUND))};
	if (target().windows) {
		// Windows refuses to open a file that another run is just
		// replacing, and to replace one that another run opened in
		// that instant (ERROR_ACCESS_DENIED both).
		write_refusals.push_back(
		    expected_out(failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED)));
		create_refusals.push_back(
		    expected_out(failed(ERROR_CREATE_OUTPUT, ACCESS_DENIED)));
		read_refusals.push_back(
		    expected_out(failed(ERROR_OPEN_INPUT, ACCESS_DENIED)));
	}
	auto is_version = [&](const std::string &text) {
		return std::find(versions.begin(), versions.end(), text) !=
		    versions.end();
	};
	struct Run {
		std::vector<std::string> args;
		bool reader;
		const std::vector<std::string> &refusals;
	};

	for (int round = 0; round < rounds; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		fs::remove(work_ / "new.htm");
		std::vector<Run> runs;
		for (int k = 0; k < writers; k++) {
			std::string n = std::to_string(k);
			runs.push_back({{"src" + n + ".txt", "shared.htm", "/O"}, false,
			    write_refusals});
			runs.push_back({{"new" + n + ".txt", "new.htm"}, false,
			    create_refusals});
		}
		for (int j = 0; j < readers; j++) {
			std::string n = std::to_string(j);
			runs.push_back({{"shared.htm", "copy" + n + ".htm", "/O"}, true,
			    read_refusals});
			runs.push_back({{"new.htm", "new" + n + ".htm", "/O"}, true,
			    read_refusals});
		}

		std::vector<pid_t> pids;
		int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
		for (size_t i = 0; i < runs.size(); i++) {
			std::vector<std::string> command = launch(target().program);
			command.insert(command.end(), runs[i].args.begin(),
			    runs[i].args.end());
			std::string n = std::to_string(i);
			pids.push_back(start_program(command, work_, in,
			    root_ / ("out" + n), root_ / ("err" + n)));
		}
		close(in);

		for (size_t i = 0; i < runs.size(); i++) {
			const Run &run = runs[i];
			SCOPED_TRACE(run.args[0] + " " + run.args[1]);
			std::string n = std::to_string(i);
			int status = wait_program(pids[i]);
			std::string out = slurp(root_ / ("out" + n));
			EXPECT_EQ(slurp(root_ / ("err" + n)), "");
			if (out == (run.reader ? copied : wrote)) {
				EXPECT_EQ(status, expected_status(replaced(run.reader ? 0 : 1)));
				if (run.reader) {
					EXPECT_TRUE(is_version(slurp(work_ / run.args[1])));
				}
			} else {
				EXPECT_NE(std::find(run.refusals.begin(), run.refusals.end(),
				    out), run.refusals.end()) << out;
				EXPECT_EQ(status, 255);
			}
		}
		EXPECT_TRUE(is_version(slurp(work_ / "shared.htm")));
		EXPECT_TRUE(is_version(slurp(work_ / "new.htm")));
		for (int j = 0; j < readers; j++)
			fs::remove(work_ / ("new" + std::to_string(j) + ".htm"));
	}
	// No run left a temporary file behind.
	for (const auto &[name, content] : snapshot())
		EXPECT_EQ(name.find("quoril"), std::string::npos) << name;
}

} // namespace
