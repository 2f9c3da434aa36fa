/*
 * Tests the UTF-16 to 8-bit name conversion both ways. encode and decode turn failures into marker
 * strings that EXPECT_EQ can show, and one table is checked in both directions, including lone
 * surrogates.
 */
#include <gtest/gtest.h>

#include <string>

#include "wtf8.h"

namespace {

std::string
encode(const std::u16string &name)
{
	char out[64];
	size_t n = to_wtf8(name.c_str(), out, sizeof out);
	// n counts the terminating zero, so the text is n - 1 bytes; 0 means it did not fit.
	return n == 0 ? "<too small>" : std::string(out, n - 1);
}

std::u16string
decode(const std::string &text)
{
	char16_t out[64];
	// A false return means malformed text or too small a buffer; on success out is
	// zero-terminated.
	return from_wtf8(text.c_str(), out, 64) ? std::u16string(out)
	    : u"<invalid>";
}

// Every name, surrogates unpaired or not, goes to 8-bit text and back
// unchanged.
TEST(Wtf8, NamesRoundTrip)
{
	struct {
		std::u16string name;
		std::string text;
	} cases[] = {
	    {u"a.htm", "a.htm"},
	    {u"\u017C\u00F3\u0142w.html", "\xC5\xBC\xC3\xB3\xC5\x82w.html"},
	    {u"\u03B1\u03B2", "\xCE\xB1\xCE\xB2"},
	    {u"\u6587\u5B57", "\xE6\x96\x87\xE5\xAD\x97"},
	    {u"..\uFF3Cvictim.html", "..\xEF\xBC\xBCvictim.html"},
	    {u"\U0001F600", "\xF0\x9F\x98\x80"},
	    {std::u16string(1, char16_t(0xD83D)), "\xED\xA0\xBD"},
	    {std::u16string(1, char16_t(0xDE00)) + u"x", "\xED\xB8\x80x"},
	    {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
	    {u"", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(encode(c.name), c.text);
		EXPECT_EQ(decode(c.text), c.name);
	}
}

TEST(Wtf8, RefusesWhatIsNoTextAndWhatDoesNotFit)
{
	for (const char *text : {"\x80", "\xC0\x80", "\xE0\x80\x80", "\xC3",
	    "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xE2\x82"})
		EXPECT_EQ(decode(text), u"<invalid>") << text;

	char small[4];
	EXPECT_EQ(to_wtf8(u"abc", small, sizeof small), 4u);
	EXPECT_EQ(to_wtf8(u"abcd", small, sizeof small), 0u);
	EXPECT_EQ(to_wtf8(u"a\u00E9", small, sizeof small), 4u);
	EXPECT_EQ(to_wtf8(u"a\u20AC", small, sizeof small), 0u);
	char16_t units[3];
	EXPECT_TRUE(from_wtf8("ab", units, 3));
	// "abc" needs 4 units with the terminator; the emoji becomes a surrogate pair, so 1 + 2 + 1 =
	// 4 units, again more than 3.
	EXPECT_FALSE(from_wtf8("abc", units, 3));
	EXPECT_FALSE(from_wtf8("a\xF0\x9F\x98\x80", units, 3));
}

} // namespace
