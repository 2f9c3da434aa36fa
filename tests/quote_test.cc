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

TEST(QuotedPath, BackslashWhereItIsNoSeparator)
{
	EXPECT_EQ(quoted_path("a\\n"),
	    path_separator() == '\\' ? "a\\n" : "a\\\\n");
}
