/*
 * Pins the program's message texts byte for byte: the banner, the version line, the success
 * format, the listed run errors' formats with their GetLastError() slot, and the binary-skip
 * notice. The usage screen is checked two ways: its first twelve lines must match exactly, while
 * what follows them is only searched for a few markers and checked for its characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "messages.h"

namespace {

// The end-to-end tests build their expectations from these same texts, so
// the texts themselves are pinned here, byte for byte.
TEST(Messages, Catalogue)
{
	EXPECT_STREQ(BANNER_TEXT,
	    "Quoril v1.0: Copyright (C) 2026 The Quoril developers\n\n");
	// The version text is the banner less its final blank line.
	EXPECT_STREQ(VERSION_TEXT,
	    "Quoril v1.0: Copyright (C) 2026 The Quoril developers\n");
	EXPECT_STREQ(SUCCESS_FORMAT, "%lld character(s) replaced.\n");

	const struct {
		run_error error;
		const char *text;
	} errors[] = {
		{ERROR_SAME_NAMES, "Error: input and output files must be different (GetLastError()=%d)\n"},
		{ERROR_OUTPUT_EXISTS, "Error: output file exist, specify /O if you want to overwrite it (GetLastError()=%d)\n"},
		{ERROR_OPEN_INPUT, "Error: unable to open input file (GetLastError()=%d)\n"},
		{ERROR_INPUT_TOO_LARGE, "Error: input file too large (GetLastError()=%d)\n"},
		{ERROR_READ_INPUT, "Error: unable to read input file (GetLastError()=%d)\n"},
		{ERROR_CREATE_OUTPUT, "Error: unable to create/open output file (GetLastError()=%d)\n"},
		{ERROR_WRITE_OUTPUT, "Error: unable to write output file (GetLastError()=%d)\n"},
		{ERROR_OUTPUT_TAKEN, "Error: output file already written by this run from another input, kept as it is (GetLastError()=%d)\n"},
	};
	for (const auto &e : errors)
		EXPECT_STREQ(error_format(e.error), e.text);
	// The binary-skip notice comes from the same error_format lookup, but its text has no %d slot.
	EXPECT_STREQ(error_format(SKIPPED_BINARY),
	    "skipped, a binary file (/B converts it)\n");
}

// The twelve lines of the usage screen stay as they were; what was added
// comes after them: the folder form, the encodings' list, help, and an
// address for bugs.
TEST(Messages, UsageScreenKeepsItsTwelveLinesFirst)
{
	const std::string usage = USAGE_TEXT;
	const std::string fixed =
	    "Quoril v1.0a: Copyright (C) 2026 The Quoril developers\n"
	    "\n"
	    "Replace 8-bit characters by the corresponding &# code for use on HTML pages\n"
	    "\n"
	    "Syntax:  Quoril input_file output_file [options]\n"
	    "\n"
	    "Options: /O : Overwrite output file (default=fail if output file exists)\n"
	    "\n"
	    "         /U : Read input as UTF-8, one &# code per character (default=per byte)\n"
	    "         /L : Read input of any size (default=fail if over 65536 bytes)\n"
	    "         /C:NAME : Read 8-bit input in encoding NAME, e.g. /C:windows-1250\n"
	    "Report bugs on the Quoril issue tracker.\n";

	// ASSERT and not EXPECT: a usage text shorter than the fixed lines would make the substr below
	// throw out_of_range.
	ASSERT_EQ(usage.substr(0, fixed.size()), fixed);
	const std::string added = usage.substr(fixed.size());
	// Each marker is looked for only after the fixed lines, so a match inside them does not count.
	for (const char *part : {"input_folder output_folder", "/B", "/C:?",
		 "--help", "--version", "quoril@example.org"})
		EXPECT_NE(added.find(part), std::string::npos) << part;
	EXPECT_EQ(usage.back(), '\n');
	// Unlike the format texts above, the usage screen holds no '%' at all.
	EXPECT_EQ(usage.find('%'), std::string::npos);
	// Every byte must be a newline or printable ASCII: no tab, no carriage return and no 8-bit
	// byte.
	for (char c : usage)
		EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~'));
}

} // namespace
