#include "convert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "binary.h"
#include "cmdline.h"
#include "encode.h"
#include "fileio.h"
#include "hints.h"
#include "progress.h"
#include "reading.h"
#include "stream.h"
#include "text-piece.h"

// The output goes out in writes of OUTPUT_BUFFER_BYTES, a whole number of
// pages, so that every write but the last starts and ends on a page
// boundary of the file: a write ending inside a page makes the next one
// write that page again, which costs the file system more than the whole
// encoding. A slice of input is encoded only where its whole output fits
// (6 characters a byte, 8 with /C); the slack past OUTPUT_BUFFER_BYTES
// holds what a slice puts beyond it, which moves to the front after the
// write.
constexpr size_t OUTPUT_BUFFER_BYTES = 32768;
constexpr size_t OUTPUT_SLACK_BYTES = 6 * 1024;

// The input as the run sees it: a window of MAX_INPUT_BYTES. A default run
// reads the whole input into it and closes it; with /L the window moves
// along the input, which stays open until it has been read to its end.
struct source {
	input_file *in;       // what is left to read, or nullptr
	unsigned char *data;  // the window
	uint32_t size;        // bytes in the window
	bool end;             // the window holds the input's last bytes
	uint64_t read;        // bytes read so far
};

// Where the encoded text goes: the output buffer, written to the output
// whenever it is full; with no output, only counted.
struct sink {
	output_file *output;  // nullptr: only counted
	size_t used;          // bytes in the buffer
	uint64_t total;       // bytes passed on so far
};

static run_error convert_one(const char *, const char *, options,
    int64_t &);
static run_error encode_input(sink &, source &, text_mode, int64_t &);
static run_error encode_window(sink &, const unsigned char *, uint32_t,
		    text_reader &, bool, int64_t &);
static run_error fill(source &);
static run_error leave_binary(const source &);
static run_error finish_text(sink &);
static run_error load_whole(source &);
static run_error pass_on(sink &);
static run_error reserve_room(output_file *, source &, text_mode);
static run_error rewind_source(source &);
static run_error store_output(const char *, source &, options, output_file *,
		    int64_t &);

// The output buffer. One byte more for the NUL that the encoder ends its
// text with.
static thread_local char output_buffer[OUTPUT_BUFFER_BYTES + OUTPUT_SLACK_BYTES + 1];

// The run proper for one file: check the names, probe, read, then encode
// and store. A default run reads the whole input and closes it before the
// output is created, so a file can be converted in place.
static run_error
convert_one(const char *input_name, const char *output_name, options opts,
    int64_t &replaced_count)
{
	static thread_local unsigned char window[MAX_INPUT_BYTES];
	source input = {nullptr, window, 0, false, 0};
	output_file *output = nullptr;
	int64_t count = 0;
	run_error error;

	// The name errors report no system call, so they must print 0.
	clear_last_error();
	// A folder run's file has the same path below both folders; "-" for
	// both is two streams, which open_standard_output tells apart.
	if (opts.tree == nullptr && !opts.standard_input &&
	    same_name(input_name, output_name))
		return ERROR_SAME_NAMES;
	// The shell made the standard output: it is written, never probed.
	if (!opts.overwrite && !opts.standard_output &&
	    exists_unlocked(output_name, opts.tree))
		return ERROR_OUTPUT_EXISTS;
	if (opts.standard_input)
		error = open_standard_input(&input.in);
	else
		error = open_input(input_name,
		    opts.large ? UINT64_MAX : MAX_INPUT_BYTES, opts.tree,
		    &input.in);
	if (error != RUN_OK)
		return error;
	// The standard output is opened while the input is open, so that
	// one that is the input is refused before either is read or written.
	error = opts.standard_output ? open_standard_output(&output) : RUN_OK;
	if (error == RUN_OK) {
		progress_start(input_size(input.in), opts.standard_output);
		// With /L the first window is read all the same: an input
		// that ends in it is converted as a default run's, with no
		// stream.
		error = opts.large ? fill(input) : load_whole(input);
		if (error == RUN_OK && opts.tree != nullptr && !opts.binary)
			error = leave_binary(input);
		// A file left alone as binary gives no hint; a stream looks
		// for one in its first piece.
		if (error == RUN_OK && input.end)
			look_for_hint({opts.utf8, opts.page, opts.decoder},
			    input.data, input.size, true);
		if (error == RUN_OK)
			error = store_output(output_name, input, opts, output,
			    count);
		else if (output != nullptr)
			discard_output(output);
		progress_end();
	}
	if (error != RUN_OK && input.in != nullptr)
		discard_input(input.in);
	if (error == RUN_OK)
		replaced_count += count;
	return error;
}

run_error
convert_file(const char *input_name, const char *output_name, options opts,
    int64_t &replaced_count)
{
	run_error error = convert_one(input_name, output_name, opts,
	    replaced_count);

	// Refused at the open or at the read, the same hint.
	if (error == ERROR_INPUT_TOO_LARGE)
		hint_large();
	return error;
}

void
result_line(run_error error, int64_t count, char *line, size_t size)
{
	if (error == RUN_OK)
		(void)std::snprintf(line, size, SUCCESS_FORMAT,
		    static_cast<long long>(count));
	else
		(void)std::snprintf(line, size, error_format(error),
		    last_error_code());
}

// Reads into the window until it is full or the input ends.
static run_error
fill(source &input)
{
	size_t have = input.size;
	run_error error;

	error = read_fully(input.in, input.data, MAX_INPUT_BYTES, &have,
	    input.read, &input.end);
	input.size = static_cast<uint32_t>(have);
	return error;
}

// Reads the whole input into the window and closes it. A window that is
// full must be the end of the input: one byte more makes it too large.
static run_error
load_whole(source &input)
{
	unsigned char extra;
	size_t got;
	run_error error;

	error = fill(input);
	if (error == RUN_OK && !input.end)
		error = read_input(input.in, &extra, 1, &got);
	if (error != RUN_OK)
		return error;
	input.end = true;
	error = close_input(input.in);
	input.in = nullptr;
	return error;
}

// A folder run leaves a binary file alone, known by what the run reads
// first anyway: the whole input, or with /L its first window, which the
// stream then starts with. Nothing is read twice or opened again.
static run_error
leave_binary(const source &input)
{
	return starts_binary(input.data, input.size) ? SKIPPED_BINARY : RUN_OK;
}

// Goes back to the input's beginning, for a second pass over it. A whole
// input is still in the window; one that is read as it goes, with /L,
// is read again. One that cannot be read twice (a pipe) cannot be
// measured before an old text is written over: that output cannot be
// written safely.
static run_error
rewind_source(source &input)
{
	if (input.in == nullptr)
		return RUN_OK;
	if (rewind_input(input.in) != RUN_OK)
		return ERROR_WRITE_OUTPUT;
	input.size = 0;
	input.end = false;
	input.read = 0;
	return RUN_OK;
}

// Encodes the input into the output and commits it: where the output is
// a temporary file, it takes the output's name only once it is whole;
// one written in place (a device, the standard output, or an old text in
// a folder that refuses new files) is finished there. The input is closed
// before that. An output already open (the standard output) is used as it
// is, else the output name is opened.
static run_error
store_output(const char *name, source &input, options opts,
    output_file *output, int64_t &replaced_count)
{
	sink text = {nullptr, 0, 0};
	text_mode mode = {opts.utf8, opts.page, opts.decoder};
	run_error error;

	if (output == nullptr) {
		error = open_output(name, opts.overwrite, opts.tree, &output);
		if (error != RUN_OK)
			return error;
	}
	text.output = output;
	error = reserve_room(output, input, mode);
	// A folder run's threads are its parallelism already: each streams
	// a large file alone.
	if (error == RUN_OK && opts.large && !input.end)
		error = stream_input(input.in, {input.data, input.size,
		    input.end}, output, mode, opts.tree == nullptr,
		    replaced_count);
	else if (error == RUN_OK)
		error = encode_input(text, input, mode, replaced_count);
	if (error == RUN_OK && input.in != nullptr) {
		error = close_input(input.in);
		input.in = nullptr;
	}
	if (error != RUN_OK) {
		discard_output(output);
		return error;
	}
	return commit_output(output);
}

// An old text written over in place keeps its room until the whole new
// text is sure of its own: a first pass over the input measures it.
static run_error
reserve_room(output_file *output, source &input, text_mode mode)
{
	sink measure = {nullptr, 0, 0};
	int64_t ignored = 0;
	run_error error;

	if (!output_over_old_text(output))
		return RUN_OK;
	error = rewind_source(input);
	if (error == RUN_OK && input.in != nullptr)
		error = fill(input);
	if (error == RUN_OK)
		error = encode_input(measure, input, mode, ignored);
	if (error == RUN_OK)
		error = rewind_source(input);
	if (error != RUN_OK)
		return error;
	return reserve_output(output, measure.total);
}

// Encodes the input window by window, from the first one, and writes out
// what is left in the buffer at the end. What a window's end cuts short
// begins the next window (see text_in_piece).
static run_error
encode_input(sink &text, source &input, text_mode mode,
    int64_t &replaced_count)
{
	text_reader reader = start_text(mode);
	run_error error;

	for (;;) {
		piece_text t = next_piece(reader, input.data, input.size,
		    input.end);
		error = encode_window(text, input.data + t.start, t.length,
		    reader, input.end, replaced_count);
		if (error != RUN_OK || input.end)
			break;
		input.size -= t.start + t.length;
		std::memmove(input.data, input.data + t.start + t.length,
		    input.size);
		error = fill(input);
		if (error != RUN_OK)
			return error;
	}
	if (error == RUN_OK)
		error = finish_text(text);
	return error;
}

// Writes out the buffer's first OUTPUT_BUFFER_BYTES, and moves what is
// past them to its start.
static run_error
pass_on(sink &text)
{
	run_error error;

	if (text.output != nullptr) {
		error = write_output(text.output, output_buffer,
		    OUTPUT_BUFFER_BYTES);
		if (error != RUN_OK)
			return error;
	}
	text.total += OUTPUT_BUFFER_BYTES;
	text.used -= OUTPUT_BUFFER_BYTES;
	std::memmove(output_buffer, output_buffer + OUTPUT_BUFFER_BYTES,
	    text.used);
	return RUN_OK;
}

// Writes out what is left in the buffer.
static run_error
finish_text(sink &text)
{
	text.total += text.used;
	if (text.output == nullptr || text.used == 0)
		return RUN_OK;
	return write_output(text.output, output_buffer, text.used);
}

// Encodes size bytes of text slice by slice into the output buffer, and
// writes the buffer out whenever it is full. A slice may end inside a UTF-8
// sequence, which the next slice then starts with; the text's own end
// cuts none. A decoder holds what a slice's end cuts; end: the input ends
// with this text.
static run_error
encode_window(sink &text, const unsigned char *input, uint32_t size,
    text_reader &reader, bool end, int64_t &replaced_count)
{
	int32_t count = 0;
	uint32_t left = size;
	run_error error = RUN_OK;

	// At least once: a decoder's held bytes end with the input, even
	// where no text is left.
	do {
		if (text.used >= OUTPUT_BUFFER_BYTES) {
			error = pass_on(text);
			if (error != RUN_OK)
				break;
		}
		auto room = static_cast<uint32_t>((OUTPUT_BUFFER_BYTES +
		    OUTPUT_SLACK_BYTES - DECODER_SLACK - text.used) /
		    longest_output(reader));
		uint32_t slice = std::min(left, room);
		uint32_t taken;
		char *start = output_buffer + text.used;
		char *stop = convert_text(reader, input, slice, start, count,
		    slice == left, end, &taken);
		text.used += static_cast<size_t>(stop - start);
		input += taken;
		left -= taken;
	} while (left > 0);
	replaced_count += count;
	return error;
}
