#include "stream.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "encode.h"
#include "hints.h"
#include "reading.h"
#include "text-piece.h"

constexpr int WORKERS = 2;

// The bytes read at a time: as many as a default run's whole input, so
// that a piece costs its threads' turns as little.
constexpr size_t PIECE_BYTES = 65536;

// What was read before the stream began fits in its first piece.
static_assert(MAX_INPUT_BYTES <= PIECE_BYTES);

// The most bytes a piece's end carries over to the next: the start of a
// UTF-8 sequence that it cuts (3), or what follows the last byte where a
// decoder may be cut (see next_stream_piece).
constexpr size_t CARRY_BYTES = CUT_SEARCH_BYTES;

// What each thread works on: its piece of input, with room before it for
// the bytes carried over, and the piece's encoded text.
struct worker {
	unsigned char piece[CARRY_BYTES + PIECE_BYTES];
	char text[LONGEST_REFERENCE * (CARRY_BYTES + PIECE_BYTES) +
	    DECODER_SLACK + 1];
	int64_t count;
	size_t length;       // of the text, once the piece is converted
	bool alone;          // decoded apart from the others (next_stream_piece)
};

// One stream of one input into one output.
struct stream {
	worker workers[WORKERS];
	int worker_count;
	input_file *input;
	output_file *output;
	text_mode mode;

	// The turns, and how the run stands; all only with guard held.
	std::mutex guard;
	std::condition_variable changed;
	int reader;               // whose turn it is to read
	int writer;               // whose turn it is to write
	bool input_ended;
	run_error failure;
	int failure_code;

	// Only for whoever has the turn to read. A decoder carries its
	// state from piece to piece, so the piece is decoded in that turn.
	text_reader input_text;
	stream_head head;           // what was read before the stream began
	bool started;               // the first piece has been read
	unsigned char carried[CARRY_BYTES];
	size_t carried_length;
	uint64_t bytes_read;
};

// A stream for each thread that may convert a file at the same time as
// others: their buffers are made once, and a stream is only taken while
// it is free.
static stream streams[MOST_STREAMS];
static bool streams_taken[MOST_STREAMS];
static std::mutex streams_guard;
static std::condition_variable stream_freed;

// Takes a free stream, waiting for one where all are taken (never, while
// no more than MOST_STREAMS threads convert).
static stream &
take_stream()
{
	std::unique_lock<std::mutex> lock(streams_guard);

	for (;;) {
		for (int i = 0; i < MOST_STREAMS; i++) {
			if (!streams_taken[i]) {
				streams_taken[i] = true;
				return streams[i];
			}
		}
		stream_freed.wait(lock);
	}
}

static void
give_back(stream &s)
{
	std::lock_guard<std::mutex> lock(streams_guard);

	streams_taken[&s - streams] = false;
	stream_freed.notify_one();
}

// Reads the next piece into w, after what the last piece carried over
// (the first one after what was read before the stream). Sets *size, and
// *last at the end of the input. Keeps only the text in the piece (see
// next_stream_piece), and carries over what begins the next.
static run_error
read_piece(stream &s, worker &w, size_t *size, bool *last)
{
	size_t have = s.carried_length;
	bool first = !s.started;
	run_error error;

	std::memcpy(w.piece, s.carried, s.carried_length);
	if (first) {
		std::memcpy(w.piece + have, s.head.data, s.head.size);
		have += s.head.size;
	}
	s.started = true;
	// An input that ended with what was read before is not read again.
	*last = first && s.head.end;
	error = *last ? RUN_OK : read_fully(s.input, w.piece,
	    CARRY_BYTES + PIECE_BYTES, &have, s.bytes_read, last);
	if (error != RUN_OK)
		return error;
	if (first)
		look_for_hint(s.mode, w.piece, have, *last);
	piece_text t = next_stream_piece(s.input_text, w.piece,
	    static_cast<uint32_t>(have), *last, &w.alone);
	s.carried_length = have - t.start - t.length;
	std::memcpy(s.carried, w.piece + t.start + t.length, s.carried_length);
	std::memmove(w.piece, w.piece + t.start, t.length);
	*size = t.length;
	return RUN_OK;
}

// Converts the piece into w.text, and sets w.length to the text's
// length. last: the piece is the input's last. Where the reader's decoder
// reads the piece, only whoever has the turn to read may call this;
// otherwise both threads at once, each with its own piece and, for a
// piece decoded alone, its own decoder, as the reader is then only read.
static void
encode_piece(stream &s, worker &w, size_t size, bool last)
{
	int32_t count = 0;
	uint32_t used;
	char *end;

	if (w.alone) {
		decoder d = start_decoder(s.input_text.d.kind);
		end = decode_text(d, w.piece, static_cast<uint32_t>(size),
		    w.text, count, last);
	} else {
		// A cut sequence was carried over already: this piece is
		// whole.
		end = convert_text(s.input_text, w.piece,
		    static_cast<uint32_t>(size), w.text, count, true, last,
		    &used);
	}

	w.count += count;
	w.length = static_cast<size_t>(end - w.text);
}

// Records the first failure, with its code, and wakes every thread.
static void
fail(stream &s, run_error error, int code)
{
	if (s.failure == RUN_OK) {
		s.failure = error;
		s.failure_code = code;
	}
	s.changed.notify_all();
}

// Waits until it is id's turn, or the run has failed.
static void
wait_turn(stream &s, std::unique_lock<std::mutex> &lock, const int &turn,
    int id)
{
	s.changed.wait(lock, [&s, &turn, id] {
		return turn == id || s.failure != RUN_OK;
	});
}

// One thread's part: read in turn, encode, write in turn, until the
// input ends or something fails.
static void
work(stream &s, int id)
{
	worker &w = s.workers[id];
	int next = (id + 1) % s.worker_count;
	std::unique_lock<std::mutex> lock(s.guard);
	size_t size = 0;
	bool last = false;

	if (id != 0)
		keep_interrupts_from_thread();
	for (;;) {
		wait_turn(s, lock, s.reader, id);
		if (s.failure != RUN_OK || s.input_ended)
			break;
		lock.unlock();
		run_error error = read_piece(s, w, &size, &last);
		int code = last_error_code();
		bool decoded = error == RUN_OK && decoding(s.input_text) &&
		    !w.alone;
		if (decoded)
			encode_piece(s, w, size, last);
		lock.lock();
		if (error != RUN_OK) {
			fail(s, error, code);
			break;
		}
		s.input_ended = last;
		s.reader = next;
		s.changed.notify_all();
		lock.unlock();
		if (!decoded)
			encode_piece(s, w, size, last);
		lock.lock();
		wait_turn(s, lock, s.writer, id);
		if (s.failure != RUN_OK)
			break;
		lock.unlock();
		error = w.length > 0 ? write_output(s.output, w.text,
		    w.length) : RUN_OK;
		code = last_error_code();
		lock.lock();
		if (error != RUN_OK) {
			fail(s, error, code);
			break;
		}
		s.writer = next;
		s.changed.notify_all();
		// The other thread ends when its turn to read comes.
		if (last)
			break;
	}
}

// Runs the stream s, set up for its input and output, to its end.
static run_error
run_stream(stream &s, bool paired, int64_t &replaced_count)
{
	std::thread helper;

	s.reader = 0;
	s.writer = 0;
	s.input_ended = false;
	s.failure = RUN_OK;
	s.input_text = start_text(s.mode);
	s.carried_length = 0;
	s.started = false;
	for (worker &w : s.workers)
		w.count = 0;
	s.worker_count = paired ? WORKERS : 1;
	try {
		if (paired)
			helper = std::thread(work, std::ref(s), 1);
	} catch (const std::system_error &) {
		s.worker_count = 1;
	}
	work(s, 0);
	if (helper.joinable())
		helper.join();
	if (s.failure != RUN_OK) {
		set_last_error_code(s.failure_code);
		return s.failure;
	}
	for (const worker &w : s.workers)
		replaced_count += w.count;
	return RUN_OK;
}

run_error
stream_input(input_file *in, stream_head head, output_file *out,
    text_mode text, bool paired, int64_t &replaced_count)
{
	stream &s = take_stream();

	s.head = head;
	s.bytes_read = head.size;
	s.input = in;
	s.output = out;
	s.mode = text;
	run_error error = run_stream(s, paired, replaced_count);
	give_back(s);
	return error;
}
