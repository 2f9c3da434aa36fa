/*
 * Checks split_command_line against a table of lines and the words each should split into, and
 * checks that it returns -1 when the words or their text exceed the space given. The split helper
 * wraps the call and turns a negative count into a single marker word, so a failure to fit
 * compares like any other result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command-line.h"

namespace {

// most is passed on as the word limit; it must not exceed 16, the size of words.
std::vector<std::u16string>
split(const std::u16string &line, int most = 16)
{
	char16_t room[256];
	char16_t *words[16];
	int count = split_command_line(line.c_str(), room, std::size(room),
	    words, most);
	// The marker lets EXPECT_EQ report a refusal as a plain mismatch.
	if (count < 0)
		return {u"<does not fit>"};
	return std::vector<std::u16string>(words, words + count);
}

// The rules Windows documents for its command lines, and the program's
// name, which takes no escapes. Agreement with CommandLineToArgvW itself
// is checked under Wine, on many more lines.
TEST(CommandLine, SplitsAsWindowsDoes)
{
	struct {
		std::u16string line;
		std::vector<std::u16string> words;
	} cases[] = {
	    {u"q", {u"q"}},
	    {u"", {u""}},
	    {u"q a.txt  b.htm\t/O  ", {u"q", u"a.txt", u"b.htm", u"/O"}},
	    {u"\"C:\\Program Files\\q.exe\" a", {u"C:\\Program Files\\q.exe", u"a"}},
	    {u"q\"x y", {u"q\"x", u"y"}},
	    {u"\"q\\\" a", {u"q\\", u"a"}},
	    {u"q \"a b\" \"\"", {u"q", u"a b", u""}},
	    {u"q \"abc\" d e", {u"q", u"abc", u"d", u"e"}},
	    {u"q a\\\\\\b d\"e f\"g h", {u"q", u"a\\\\\\b", u"de fg", u"h"}},
	    {u"q a\\\\\\\"b c d", {u"q", u"a\\\"b", u"c", u"d"}},
	    {u"q a\\\\\\\\\"b c\" d e", {u"q", u"a\\\\b c", u"d", u"e"}},
	    {u"q out\\ \"in dir\\\\\"", {u"q", u"out\\", u"in dir\\"}},
	    {u"q \"\"\"a\"\"\" b", {u"q", u"\"a\"", u"b"}},
	    {u"q a\"\"\"\" b", {u"q", u"a\" b"}},
	    {u"q ł\"ó w\"", {u"q", u"łó w"}},
	};

	for (const auto &c : cases) {
		// Each UTF-16 unit is narrowed to char for the failure message, so a non-ASCII line such
		// as the ł case prints inexactly.
		std::string shown(c.line.begin(), c.line.end());
		EXPECT_EQ(split(c.line), c.words) << shown;
	}
}

TEST(CommandLine, RefusesWhatDoesNotFit)
{
	char16_t room[8];
	char16_t *words[4];

	EXPECT_EQ(split_command_line(u"q abc", room, 8, words, 4), -1);
	EXPECT_EQ(split_command_line(u"q ab", room, 10, words, 4), 2);
	// Four words against a limit of three do not fit, while the next line's three words fill it
	// exactly.
	EXPECT_EQ(split(u"q a b c", 3), std::vector<std::u16string>{u"<does not fit>"});
	EXPECT_EQ(split(u"q a b", 3).size(), 3U);
}

} // namespace
