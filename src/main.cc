#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cmdline.h"
#include "codepage.h"
#include "decode.h"
#include "convert.h"
#include "encodings.h"
#include "fileio.h"
#include "folder.h"
#include "hints.h"
#include "messages.h"
#include "notes.h"

static int64_t	convert_input(const char *, const char *, options);
static int	finish(int64_t);
static void	print(const char *, size_t);
static void	print_usage();
static void	name_ignored_options(int, const char *const *);
static void	name_unknown_encoding(int, const char *const *);
static void	report(const char *);

// Whether something the run printed could not be written.
static bool print_failed;

// Whether the run's text goes to standard output ("-"), which then holds
// only the text: the banner and the run's lines go to standard error.
static bool print_to_stderr;

int
main(int argc, char *argv[])
{
	static byte_pieces pieces;
	named_encoding named;
	options opts;

	prepare_process();
	utf8_arguments(&argc, &argv);
	if (help_requested(argc, argv)) {
		print_usage();
		return finish(0);
	}
	if (version_requested(argc, argv)) {
		print(VERSION_TEXT, sizeof VERSION_TEXT - 1);
		return finish(0);
	}
	if (encodings_requested(argc, argv)) {
		static char list[16384];
		print(list, list_encodings(list, sizeof list));
		return finish(0);
	}
	name_ignored_options(argc, argv);
	// An option word as the output name is a name left out: quoril
	// in.txt /O would otherwise create a file named "/O".
	// /U reads a byte that is no UTF-8 in a /C encoding byte by byte,
	// which means nothing where a decoder reads the text.
	if (argc <= 2 || is_option_word(argv[2]) ||
	    !codepage_requested(argc, argv, &named) ||
	    (named.decoder != DECODE_NONE && utf8_requested(argc, argv))) {
		name_unknown_encoding(argc, argv);
		print_usage();
		return finish(-1);
	}
	opts.overwrite = overwrite_requested(argc, argv);
	opts.utf8 = utf8_requested(argc, argv);
	opts.large = large_requested(argc, argv);
	opts.binary = binary_requested(argc, argv);
	opts.page = nullptr;
	opts.decoder = named.decoder;
	opts.tree = nullptr;
	opts.standard_input = is_standard_stream(argv[1]);
	opts.standard_output = is_standard_stream(argv[2]);
	// Standard input has no size to check before reading.
	opts.large = opts.large || opts.standard_input;
	print_to_stderr = opts.standard_output;
	if (named.page != nullptr) {
		make_codepage_pieces(*named.page, &pieces);
		opts.page = &pieces;
	}
	int64_t result = convert_input(argv[1], argv[2], opts);
	const char *hint = hint_line();
	if (hint != nullptr)
		(void)write_stderr_lines(hint, std::strlen(hint));
	return finish(result);
}

// Converts one file, or a whole folder, and prints the banner and the
// run's line; a folder run prints its own lines, unless it fails before
// its first file.
static int64_t
convert_input(const char *input_name, const char *output_name, options opts)
{
	int64_t replaced_count = 0;
	char line[256];
	run_error error;

	if (opts.standard_input || !is_folder(input_name)) {
		error = convert_file(input_name, output_name, opts,
		    replaced_count);
	} else if (opts.standard_output) {
		// A folder's files go to a folder, never to one stream.
		set_not_a_folder_error();
		error = ERROR_CREATE_OUTPUT;
	} else {
		error = convert_folder(input_name, output_name, opts, print,
		    &replaced_count);
		if (error == RUN_OK)
			return replaced_count;
	}
	result_line(error, replaced_count, line, sizeof line);
	report(line);
	return error == RUN_OK ? replaced_count : -1;
}

// A run whose report could not be written did not do what it was asked:
// a script reading its output would see nothing, or half a line.
static int
finish(int64_t result)
{
	return exit_status(print_failed ? -1 : result);
}

// Prints the banner and the run's one line with a single write.
static void
report(const char *line)
{
	char text[sizeof BANNER_TEXT + 256];
	size_t length = sizeof BANNER_TEXT - 1;
	size_t n = std::min(std::strlen(line), sizeof text - length);

	std::memcpy(text, BANNER_TEXT, length);
	std::memcpy(text + length, line, n);
	print(text, length + n);
}

// Everything a run prints goes out with one write.
static void
print(const char *text, size_t length)
{
	bool written = print_to_stderr ? write_stderr_lines(text, length)
	    : write_stdout(text, length);

	if (!written)
		print_failed = true;
}

static void
print_usage()
{
	print(USAGE_TEXT, sizeof USAGE_TEXT - 1);
}

// Names on standard error each option argument that does nothing, with
// the option it most likely meant: the run goes on without it.
static void
name_ignored_options(int argc, const char *const argv[])
{
	static char text[8192];
	size_t n = ignored_options_text(argc, argv, text, sizeof text);

	if (n > 0)
		(void)write_stderr_lines(text, n);
}

// Says on standard error which /C:NAME names no encoding, before the
// usage screen.
static void
name_unknown_encoding(int argc, const char *const argv[])
{
	const char *name = unknown_encoding_name(argc, argv);
	char line[1024];

	if (name != nullptr)
		(void)write_stderr_lines(line,
		    unknown_encoding_line(name, line, sizeof line));
}
