#pragma once

// Every text the program prints, in one place. The tests build their
// expected output from these same texts.

// How a run ended. Each error has exactly one message.
enum run_error {
	RUN_OK,
	ERROR_SAME_NAMES,
	ERROR_OUTPUT_EXISTS,
	ERROR_OPEN_INPUT,
	ERROR_INPUT_TOO_LARGE,
	ERROR_READ_INPUT,
	ERROR_CREATE_OUTPUT,
	ERROR_WRITE_OUTPUT,
	// A folder run's output file that another of its inputs already
	// wrote, under a name that differs only where the file system does
	// not tell names apart (case): it is kept, this input refused.
	ERROR_OUTPUT_TAKEN,
	// Not an error: a folder run's entry that is no regular file once
	// opened. Its line is SKIPPED_OTHER_TEXT.
	SKIPPED_NOT_REGULAR,
	// Not an error: a folder run's entry that is a link leading out of
	// the input folder, or one that cannot be followed safely. Its line
	// is SKIPPED_LINK_OUT_TEXT.
	SKIPPED_LINK_OUT,
	// Not an error: a folder run's file that starts with the mark of a
	// binary format, left alone without /B. Its line is
	// SKIPPED_BINARY_TEXT.
	SKIPPED_BINARY,
};

// The version comes from the build (the CMake project version).
#ifndef QUORIL_VERSION
#error "QUORIL_VERSION must be defined by the build"
#endif

// --version prints the banner's first line alone.
#define QUORIL_VERSION_LINE \
    "Quoril v" QUORIL_VERSION ": Copyright (C) 2026 The Quoril developers\n"
inline constexpr char VERSION_TEXT[] = QUORIL_VERSION_LINE;
inline constexpr char BANNER_TEXT[] = QUORIL_VERSION_LINE "\n";

inline constexpr char USAGE_TEXT[] =
    "Quoril v" QUORIL_VERSION "a: Copyright (C) 2026 The Quoril developers\n"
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
    "Report bugs on the Quoril issue tracker.\n"
    "\n"
    "Folders: Quoril input_folder output_folder [options] converts each file below\n"
    "         /B : In a folder, convert binary files too (default=skip them)\n"
    "Streams: - as input_file or output_file is standard input or output\n"
    "Help:    Quoril /C:? lists every encoding NAME; also --help, --version\n"
    "Bug reports: quoril@example.org\n";

// /C:? prints this, then each encoding: its name and what text it holds
// on one line, its labels on the next.
inline constexpr char ENCODINGS_HEADING_TEXT[] =
    "Encodings that /C:NAME reads; NAME is any of the names below each.\n"
    "\n";

// Lines on standard error about the command line, each before the run or
// the usage screen. Each takes the word as the user typed it.
inline constexpr char UNKNOWN_ENCODING_FORMAT[] =
    "quoril: unknown encoding \"%s\"; /C:? lists them\n";
// ... and a label near it, with its encoding's name.
inline constexpr char UNKNOWN_ENCODING_NEAR_FORMAT[] =
    "quoril: unknown encoding \"%s\"; did you mean %s (%s)? /C:? lists them\n";
inline constexpr char UTF8_ENCODING_FORMAT[] =
    "quoril: encoding \"%s\" is read with /U, not /C\n";
inline constexpr char REPLACEMENT_ENCODING_FORMAT[] =
    "quoril: encoding \"%s\" is not read: a browser shows its whole text as one U+FFFD\n";
inline constexpr char IGNORED_OPTION_FORMAT[] =
    "quoril: ignored option \"%s\"\n";
// ... and the option it most likely meant.
inline constexpr char IGNORED_OPTION_NEAR_FORMAT[] =
    "quoril: ignored option \"%s\" (did you mean %s?)\n";

// Takes the number of replaced bytes, as a long long: with /L it may
// pass 2^31.
inline constexpr char SUCCESS_FORMAT[] = "%lld character(s) replaced.\n";

// The progress line of a long run on a terminal's standard error, drawn
// over itself after a carriage return: the share of the input read where
// its size is known (an int), else the bytes read (an unsigned long long).
inline constexpr char PROGRESS_SHARE_FORMAT[] = "\rquoril: %d%% read";
inline constexpr char PROGRESS_BYTES_FORMAT[] = "\rquoril: %llu bytes read";
// A folder run's one line for the whole run: the entries done and in all
// (long longs), and the bytes read by all its files (an unsigned long
// long).
inline constexpr char PROGRESS_RUN_FORMAT[] =
    "\rquoril: %lld of %lld files done, %llu bytes read";

// A folder run prints, after the banner, a line for each file: its path
// below the input folder, ": ", and the line a run of that file alone
// would print; or one of these, for an entry that it leaves alone; then
// the total line, which takes the files converted, the files refused or
// failed, and the characters replaced, each a long long.
inline constexpr char SKIPPED_OTHER_TEXT[] =
    "skipped, not a regular file (a FIFO, a device or a socket)\n";
inline constexpr char SKIPPED_LINK_TEXT[] =
    "skipped, a link to a folder is never followed\n";
inline constexpr char SKIPPED_LINK_OUT_TEXT[] =
    "skipped, a link out of the folder is never followed\n";
inline constexpr char SKIPPED_BINARY_TEXT[] =
    "skipped, a binary file (/B converts it)\n";
inline constexpr char REFUSED_NAME_TEXT[] =
    "refused, a name that cannot be one file of its folder (it holds \\, / or :)\n";
inline constexpr char SHARED_NAME_TEXT[] =
    "refused, a name that another file of its folder is listed with too\n";
inline constexpr char FOLDER_TOTAL_FORMAT[] =
    "%lld file(s) converted, %lld refused or failed, %lld character(s) replaced.\n";

// At most one of these per run, on standard error after its report,
// where the default mode met text that is plainly something else, or an
// input too large for want of /L.
inline constexpr char HINT_UTF8_TEXT[] =
    "quoril: the text looks like UTF-8; /U reads it as such\n";
inline constexpr char HINT_UTF16LE_TEXT[] =
    "quoril: the text looks like UTF-16 (Windows \"Unicode\"); /C:utf-16le reads it\n";
inline constexpr char HINT_UTF16BE_TEXT[] =
    "quoril: the text looks like UTF-16, big-endian; /C:utf-16be reads it\n";
inline constexpr char HINT_ISO_2022_JP_TEXT[] =
    "quoril: the text looks like Japanese in ISO-2022-JP; /C:iso-2022-jp reads it\n";
inline constexpr char HINT_SHIFT_JIS_TEXT[] =
    "quoril: the text looks like Japanese in Shift_JIS; /C:shift_jis reads it\n";
inline constexpr char HINT_LARGE_TEXT[] =
    "quoril: /L reads inputs of any size\n";

// The printf format of an error's message; it takes the last-error code.
// RUN_OK has no message and yields an empty format.
const char *error_format(run_error error);
