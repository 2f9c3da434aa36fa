#include <gtest/gtest.h>

#include <string>

#include "fileio.h"
#include "quote.h"

TEST(QuotedPath, ShowsEveryControlCharacterAndKeepsTheRest)
{
	const struct {
		std::string path;
		std::string shown;
	} cases[] = {
	    {"plain/na\xC3\xAFve \"x\".txt", "plain/na\xC3\xAFve \"x\".txt"},
	    {"a\nb", "a\\nb"},
	    {"\t\r\a\b\v\f", "\\t\\r\\a\\b\\v\\f"},
	    {std::string("\x01\x1B\x7F", 3), "\\001\\033\\177"},
	    {"b\n999 file(s) converted.\nzz", "b\\n999 file(s) converted.\\nzz"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(quoted_path(c.path), c.shown) << c.path;
}

// Beyond ASCII, the C1 controls (NEL and CSI among them), the line and
// paragraph separators and every byte that is no part of well-formed UTF-8
// go in octal, byte by byte, as GNU ls --quoting-style=escape shows them
// in the C locale; every other character stays as it is.
TEST(QuotedPath, ShowsControlsBeyondAsciiAndBytesThatAreNoUtf8)
{
	const struct {
		std::string path;
		std::string shown;
	} cases[] = {
	    {"a\xC2\x85" "b", "a\\302\\205b"},             // U+0085
	    {"\xC2\x9B" "31m", "\\302\\23331m"},          // U+009B
	    {"\xC2\x80\xC2\x9F\xC2\xA0", "\\302\\200\\302\\237\xC2\xA0"},
	    {"x\xE2\x80\xA8" "9 file(s)", "x\\342\\200\\2509 file(s)"},
	    {"\xE2\x80\xA9\xE2\x80\xA7", "\\342\\200\\251\xE2\x80\xA7"},
	    {"a\xE8.txt", "a\\350.txt"},
	    {"\x80\xBF\xFF", "\\200\\277\\377"},            // no lead, no UTF-8
	    {"\xC0\xAF\xC1\xBF", "\\300\\257\\301\\277"},  // overlong
	    {"\xE0\x9F\xBF", "\\340\\237\\277"},            // overlong
	    {"\xED\xA0\x80", "\\355\\240\\200"},            // a surrogate
	    {"\xF4\x90\x80\x80", "\\364\\220\\200\\200"},  // past U+10FFFF
	    {"\xE2\x80" "a\xE2\x80", "\\342\\200a\\342\\200"}, // cut short
	    {"\xED\x9F\xBF\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
	     "\xED\x9F\xBF\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(quoted_path(c.path), c.shown) << c.path;
}

TEST(QuotedPath, BackslashWhereItIsNoSeparator)
{
	EXPECT_EQ(quoted_path("a\\n"),
	    path_separator() == '\\' ? "a\\n" : "a\\\\n");
}
