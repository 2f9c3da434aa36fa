// End-to-end tests of the hints: where the default mode meets text that is
// plainly something else, or an input too large for want of /L, one line
// on standard error after the run's lines, and nothing else changed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_to_end.h"
#include "messages.h"
#include "program.h"

namespace {

std::string
times(const std::string &text, size_t n)
{
	return repeat(text, n);
}

const std::string SJIS = times("\x82\xB1\x82\xEA\x82\xCD\x93\xFA\x96\x7B"
    "\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42"
    "\x8A\xBF\x8E\x9A\x82\xC6\x82\xD0\x82\xE7\x82\xAA\x82\xC8\x82\xC6\x83\x4A"
    "\x83\x5E\x83\x4A\x83\x69\x81\x42\n", 4);
const std::string RUSSIAN = times("\xCF\xF0\xE8\xE2\xE5\xF2\x2C\x20\xEC\xE8"
    "\xF0\x21\x20\xDD\xF2\xEE\x20\xF0\xF3\xF1\xF1\xEA\xE8\xE9\x20\xF2\xE5\xEA"
    "\xF1\xF2\x2E\n", 20);
const std::string GREEK = times("\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1\x20\xEA"
    "\xFC\xF3\xEC\xE5\x2C\x20\xE5\xEB\xEB\xE7\xED\xE9\xEA\xFC\x20\xEA\xE5\xDF"
    "\xEC\xE5\xED\xEF\x2E\n", 20);
const std::string WINDOWS_1252 = times("\x93Quoted\x94 text \x97 with "
    "dashes\x85 and \x80\x35, caf\xE9 cr\xE8me br\xFBl\xE9\x65.\n", 20);
const std::string ISO_2022_JP = "\x1B\x24\x42\x24\x33\x24\x73\x24\x4B\x24"
    "\x41\x24\x4F\x1B\x28\x42\n";
const std::string UTF8 = "caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC\n";

// Each input, its options, and the hint (or none) that follows the
// report on standard error; standard output and the status are the
// run's as ever.
TEST_F(Quoril, HintWhereTheModeIsProbablyWrong)
{
	const struct {
		const char *name;
		std::string text;
		std::vector<std::string> options;
		const char *hint;
	} cases[] = {
	    {"UTF-8", UTF8, {}, HINT_UTF8_TEXT},
	    {"UTF-8 with /L", UTF8, {"/L"}, HINT_UTF8_TEXT},
	    {"UTF-8 with /U", UTF8, {"/U"}, nullptr},
	    {"UTF-8 past the first 64 KiB", std::string(65536, 'a') + UTF8, {"/L"},
		nullptr},
	    // Only the first 64 KiB are looked at: the euro sign that they
	    // cut short counts for nothing against them.
	    {"UTF-8 cut at 64 KiB", std::string(65000, 'a') + "\xC3\xA9" +
		std::string(532, 'a') + "\xE2\x82\xAC", {"/L"}, HINT_UTF8_TEXT},
	    {"UTF-8 broken within 64 KiB", UTF8 + "\xE9", {}, nullptr},
	    {"ASCII", "plain text\n", {}, nullptr},
	    {"UTF-16LE with its mark", std::string("\xFF\xFEh\0i\0", 6), {},
		HINT_UTF16LE_TEXT},
	    {"UTF-16LE with /C", std::string("\xFF\xFEh\0i\0", 6),
		{"/C:utf-16le"}, nullptr},
	    {"UTF-16BE without a mark", std::string("\0t\0e\0x\0t\0!", 10), {},
		HINT_UTF16BE_TEXT},
	    {"ISO-2022-JP", ISO_2022_JP, {}, HINT_ISO_2022_JP_TEXT},
	    {"Shift_JIS", SJIS, {}, HINT_SHIFT_JIS_TEXT},
	    {"Shift_JIS with /L", SJIS, {"/L"}, HINT_SHIFT_JIS_TEXT},
	    {"Shift_JIS with /C", SJIS, {"/C:shift_jis"}, nullptr},
	    {"Russian, windows-1251", RUSSIAN, {}, nullptr},
	    {"Greek, windows-1253", GREEK, {}, nullptr},
	    {"Windows-1252", WINDOWS_1252, {}, nullptr},
	    {"a run of one Latin-1 letter", std::string(1000, '\xE9'), {},
		nullptr},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		make({{"a.txt", c.text}});
		std::vector<std::string> args = {"a.txt", "a.htm", "/O"};
		args.insert(args.end(), c.options.begin(), c.options.end());
		Result r = run(args);
		EXPECT_EQ(r.err, c.hint == nullptr ? "" : console(c.hint));
		EXPECT_EQ(r.out.rfind(console(BANNER_TEXT), 0), 0u) << r.out;
		EXPECT_NE(r.status, expected_status(usage()));
	}
}

// Too large without /L: the error as ever, then the hint. A folder run
// gives one hint at most, whatever its files.
TEST_F(Quoril, OneHintPerRun)
{
	make({{"big.txt", std::string(65537, 'a')}, {"in/a.txt", UTF8},
	    {"in/b.txt", SJIS}, {"in/c.txt", std::string(65537, 'a')}});

	Result r = run({"big.txt", "big.htm"});
	EXPECT_EQ(r.out, expected_out(failed(ERROR_INPUT_TOO_LARGE, TOO_LARGE)));
	EXPECT_EQ(r.err, console(HINT_LARGE_TEXT));
	EXPECT_EQ(r.status, expected_status(usage()));

	r = run({"in", "out"});
	const std::string err = r.err;
	size_t lines = 0;
	for (char c : err)
		lines += c == '\n' ? 1 : 0;
	EXPECT_EQ(lines, 1u) << err;
	EXPECT_EQ(without_hint(err), "") << err;

	// A file left alone as binary gives none: only b.txt is converted,
	// and it is Latin-1.
	make({{"mixed/a.pdf", "%PDF-1.4\n(Caf\xC3\xA9)\n"},
	    {"mixed/b.txt", "caf\xE9\n"}});
	r = run({"mixed", "mixed-out"});
	EXPECT_EQ(r.err, "");
}

} // namespace
