#include "stream.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "convert.h"
#include "encode.h"

constexpr int WORKERS = 2;

// The bytes read at a time: a whole window, as a default run reads.
constexpr size_t PIECE_BYTES = MAX_INPUT_BYTES;

// The longest start of a UTF-8 sequence that a piece's end can cut.
constexpr size_t CARRY_BYTES = 3;

// What each thread works on: its piece of input, with room before it for
// the bytes carried over, and the piece's encoded text.
struct worker {
	unsigned char piece[CARRY_BYTES + PIECE_BYTES];
	char text[6 * (CARRY_BYTES + PIECE_BYTES) + 1];
	int64_t count;
};

static worker workers[WORKERS];
static int worker_count;
static input_file *input;
static output_file *output;
static bool utf8_mode;

// The turns, and how the run stands; all only with guard held.
static std::mutex guard;
static std::condition_variable changed;
static int reader;               // whose turn it is to read
static int writer;               // whose turn it is to write
static bool input_ended;
static run_error failure;
static int failure_code;

// Only for whoever has the turn to read.
static unsigned char carried[CARRY_BYTES];
static size_t carried_length;
static uint64_t bytes_read;

// Reads the next piece into w, after what the last piece carried over.
// Sets *size, and *last at the end of the input. In UTF-8 mode drops a
// byte-order mark at the very start, and carries over a sequence that
// the end of the piece cuts, to be decoded whole with the next.
static run_error
read_piece(worker &w, size_t *size, bool *last)
{
	size_t have = carried_length;
	bool first = bytes_read == 0;
	run_error error;

	std::memcpy(w.piece, carried, carried_length);
	carried_length = 0;
	error = read_fully(input, w.piece, CARRY_BYTES + PIECE_BYTES, &have,
	    bytes_read, last);
	if (error != RUN_OK)
		return error;
	size_t start = 0;
	if (utf8_mode && first)
		start = utf8_bom_length(w.piece, static_cast<uint32_t>(have));
	if (utf8_mode && !*last) {
		carried_length = utf8_cut_length(w.piece + start,
		    static_cast<uint32_t>(have - start));
		have -= carried_length;
		std::memcpy(carried, w.piece + have, carried_length);
	}
	std::memmove(w.piece, w.piece + start, have - start);
	*size = have - start;
	return RUN_OK;
}

// Encodes the piece into w.text, and returns the text's length.
static size_t
encode_piece(worker &w, size_t size)
{
	int32_t count = 0;
	uint32_t used;
	// A cut sequence was carried over already: this piece is whole.
	char *end = encode_text(w.piece, static_cast<uint32_t>(size), w.text,
	    count, utf8_mode, true, &used);

	w.count += count;
	return static_cast<size_t>(end - w.text);
}

// Records the first failure, with its code, and wakes every thread.
static void
fail(run_error error, int code)
{
	if (failure == RUN_OK) {
		failure = error;
		failure_code = code;
	}
	changed.notify_all();
}

// Waits until it is id's turn, or the run has failed.
static void
wait_turn(std::unique_lock<std::mutex> &lock, const int &turn, int id)
{
	changed.wait(lock, [&turn, id] { return turn == id || failure != RUN_OK; });
}

// One thread's part: read in turn, encode, write in turn, until the
// input ends or something fails.
static void
work(int id)
{
	worker &w = workers[id];
	int next = (id + 1) % worker_count;
	std::unique_lock<std::mutex> lock(guard);
	size_t size = 0;
	bool last = false;

	if (id != 0)
		keep_interrupts_from_thread();
	for (;;) {
		wait_turn(lock, reader, id);
		if (failure != RUN_OK || input_ended)
			break;
		lock.unlock();
		run_error error = read_piece(w, &size, &last);
		int code = last_error_code();
		lock.lock();
		if (error != RUN_OK) {
			fail(error, code);
			break;
		}
		input_ended = last;
		reader = next;
		changed.notify_all();
		lock.unlock();
		size_t length = encode_piece(w, size);
		lock.lock();
		wait_turn(lock, writer, id);
		if (failure != RUN_OK)
			break;
		lock.unlock();
		error = length > 0 ? write_output(output, w.text, length) : RUN_OK;
		code = last_error_code();
		lock.lock();
		if (error != RUN_OK) {
			fail(error, code);
			break;
		}
		writer = next;
		changed.notify_all();
		// The other thread ends when its turn to read comes.
		if (last)
			break;
	}
}

run_error
stream_input(input_file *in, output_file *out, bool utf8,
    int64_t &replaced_count)
{
	std::thread helper;

	input = in;
	output = out;
	utf8_mode = utf8;
	reader = 0;
	writer = 0;
	input_ended = false;
	failure = RUN_OK;
	carried_length = 0;
	bytes_read = 0;
	for (worker &w : workers)
		w.count = 0;
	worker_count = WORKERS;
	try {
		helper = std::thread(work, 1);
	} catch (const std::system_error &) {
		worker_count = 1;
	}
	work(0);
	if (helper.joinable())
		helper.join();
	if (failure != RUN_OK) {
		set_last_error_code(failure_code);
		return failure;
	}
	for (const worker &w : workers)
		replaced_count += w.count;
	return RUN_OK;
}
