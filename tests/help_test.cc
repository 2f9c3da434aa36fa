// End-to-end tests of what a newcomer asks the program and gets wrong:
// help, the version, the list of encodings, an encoding it does not know,
// and option words that do nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encodings.h"
#include "end_to_end.h"
#include "messages.h"
#include "program.h"

namespace {

std::string
encodings_list()
{
	static char text[16384];
	return std::string(text, list_encodings(text, sizeof text));
}

// Asked for alone, help, the version and the list succeed, with nothing on
// standard error and no file touched.
TEST_F(Quoril, HelpVersionAndEncodingsSucceed)
{
	const struct {
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
	    {{"--help"}, USAGE_TEXT},
	    {{"-h"}, USAGE_TEXT},
	    {{"/?"}, USAGE_TEXT},
	    {{"--version"}, VERSION_TEXT},
	    {{"/C:?"}, encodings_list()},
	    {{"/c:?"}, encodings_list()},
	    {{"a.txt", "a.htm", "/O", "/C:?"}, encodings_list()},
	};
	make({{"a.txt", "caf\xE9"}});
	const Files before = snapshot();

	for (const auto &c : cases) {
		Result r = run(c.args);
		EXPECT_EQ(r.out, console(c.out)) << c.args[0];
		EXPECT_EQ(r.err, "") << c.args[0];
		EXPECT_EQ(r.status, 0) << c.args[0];
		EXPECT_EQ(snapshot(), before) << c.args[0];
	}
	// Anything more is a run as ever: "--help" is then a file's name.
	Result r = run({"--help", "x.htm"});
	EXPECT_EQ(r.out, expected_out(failed(ERROR_OPEN_INPUT, NOT_FOUND)));
	EXPECT_EQ(r.status, expected_status(usage()));
}

// A name that is no encoding says so on standard error, with the nearest
// label; standard output and the status stay those of the usage screen.
TEST_F(Quoril, UnknownEncodingIsNamed)
{
	make({{"a.txt", "ca\xB3"}});
	const Files before = snapshot();
	Result r = run({"a.txt", "a.htm", "/O", "/C:latin-2"});

	EXPECT_EQ(r.out, expected_out(usage()));
	EXPECT_EQ(r.err, console("quoril: unknown encoding \"latin-2\"; did you "
	    "mean latin2 (ISO-8859-2)? /C:? lists them\n"));
	EXPECT_EQ(r.status, expected_status(usage()));
	EXPECT_EQ(snapshot(), before);
}

// Option words that do nothing are still ignored, and the run is still
// the default one, but each is named on standard error.
TEST_F(Quoril, IgnoredOptionsAreNamed)
{
	make({{"a.txt", "ca\xB3"}});
	Result r = run({"a.txt", "a.htm", "/C=latin2", "--overwrite", "/X", "/U"});

	EXPECT_EQ(r.out, expected_out(replaced(1)));
	EXPECT_EQ(r.err, console(
	    "quoril: ignored option \"/C=latin2\" (did you mean /C:latin2?)\n"
	    "quoril: ignored option \"--overwrite\" (did you mean /O?)\n"
	    "quoril: ignored option \"/X\"\n"));
	EXPECT_EQ(r.status, expected_status(replaced(1)));
	// /U took effect: 0xB3 is no UTF-8, so it is read as its byte.
	EXPECT_EQ(slurp(work_ / "a.htm"), "ca&#179;");
}

} // namespace
