#include "folder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cmdline.h"
#include "fileio.h"
#include "messages.h"
#include "progress.h"
#include "quote.h"
#include "stream.h"
#include "walk.h"

namespace {

// The most threads that convert files side by side. Each has its own
// input and output in the file layer, which has room for them and the
// run's own thread, and with /L a stream of its own.
constexpr size_t MOST_HELPERS = MOST_THREADS - 1;
static_assert(MOST_HELPERS + 1 <= MOST_STREAMS);

// The most bytes of report lines that wait to be printed together.
constexpr size_t TOLD_BYTES = 16384;

// The most entries side by side that a helper takes at a time.
constexpr size_t MOST_CHUNK = 16;

// What became of an entry: its line, and how it counts.
struct result {
	std::string line;
	int outcome;       // 0 converted, 1 refused or failed, 2 left alone
	int64_t count;
	bool done;
};

// The entries and what became of them, shared by the threads of a run.
struct job {
	const std::vector<entry> &found;
	options opts;
	std::vector<result> results;
	std::atomic<size_t> next{0};
	size_t chunk;                  // entries a helper takes at a time
	int parked;                    // each helper's most parked outputs
	std::mutex guard;
	std::condition_variable finished;
};

// How much of the folder at the first end bytes of path is last or lies
// on the way to it, in whole parts: the length of that folder's path.
size_t
shared_folder(const std::string &path, size_t end, const std::string &last)
{
	size_t same = 0;

	while (same < end && same < last.size() && path[same] == last[same])
		same++;
	if (same == last.size() && (same == end || path[same] == path_separator()))
		return same;
	size_t part = same == 0 ? std::string::npos
	    : path.rfind(path_separator(), same - 1);
	return part == std::string::npos ? 0 : part;
}

// Makes the folders above path below the output folder, where missing,
// each like its input folder, and adds those it made to made; last holds
// the last folder made or found, whose folders the next path often
// shares: those are not made again, so that a deep tree costs a step per
// folder, never one per folder above each file.
run_error
make_parents(const file_tree *tree, const std::string &path,
    std::string &last, std::vector<std::string> &made)
{
	size_t end = path.rfind(path_separator());
	if (end == std::string::npos ||
	    (last.size() == end && path.compare(0, end, last) == 0))
		return RUN_OK;
	size_t shared = shared_folder(path, end, last);
	for (size_t at = path.find(path_separator(), shared == 0 ? 0 : shared + 1);
	    at != std::string::npos && at <= end;
	    at = path.find(path_separator(), at + 1)) {
		bool was_made;
		run_error error = make_folder(tree, path.substr(0, at).c_str(),
		    &was_made);
		if (was_made)
			made.push_back(path.substr(0, at));
		if (error != RUN_OK)
			return error;
	}
	last = path.substr(0, end);
	return RUN_OK;
}

// Makes the output folders of every file found, in the walk's order,
// before any file is converted: a folder's name is then on the disk
// before any temporary file is made beside it, whichever thread makes
// what. A file whose folder cannot be made takes that error as its own.
void
make_all_parents(const file_tree *tree, std::vector<entry> &found,
    std::vector<std::string> &made)
{
	std::string last;

	for (entry &e : found) {
		if (e.kind != ENTRY_FILE || e.error != RUN_OK)
			continue;
		e.error = make_parents(tree, e.path, last, made);
		e.code = e.error != RUN_OK ? last_error_code() : 0;
	}
}

// Sets the line and the outcome of the entry at path with error.
void
set_result(result &r, const std::string &path, run_error error)
{
	char line[256];

	result_line(error, r.count, line, sizeof line);
	r.line = quoted_path(path) + ": " + line;
	r.outcome = error == RUN_OK ? 0 : error == SKIPPED_NOT_REGULAR ||
	    error == SKIPPED_LINK_OUT || error == SKIPPED_BINARY ? 2 : 1;
}

// Converts the entry, or tells why it is left alone, into r.
void
convert_entry(job &j, const entry &e, result &r)
{
	run_error error = e.error;

	r.count = 0;
	if (e.kind == ENTRY_BAD_NAME || e.kind == ENTRY_SHARED_NAME) {
		r.line = quoted_path(e.path) + ": " + (e.kind == ENTRY_BAD_NAME ?
		    REFUSED_NAME_TEXT : SHARED_NAME_TEXT);
		r.outcome = 1;
		return;
	}
	if (e.kind == ENTRY_OTHER || e.kind == ENTRY_LINKED_FOLDER) {
		r.line = quoted_path(e.path) + ": " + (e.kind == ENTRY_OTHER ?
		    SKIPPED_OTHER_TEXT : SKIPPED_LINK_TEXT);
		r.outcome = 2;
		return;
	}
	if (error != RUN_OK)
		set_last_error_code(e.code);
	else
		error = convert_file(e.path.c_str(), e.path.c_str(), j.opts,
		    r.count);
	set_result(r, e.path, error);
}

// Hands the results of entries to the printer.
void
publish(job &j, std::vector<std::pair<size_t, result>> &done)
{
	std::lock_guard<std::mutex> lock(j.guard);
	for (auto &[i, r] : done) {
		j.results[i] = std::move(r);
		j.results[i].done = true;
	}
	done.clear();
	j.finished.notify_all();
}

// Flushes the outputs this thread parked, for the entries in parked, in
// the same order, and hands their results to the printer: only now may
// their lines say that they are done.
void
commit_entries(job &j, std::vector<std::pair<size_t, result>> &parked)
{
	parked_result flushed[MOST_PARKED];

	commit_parked(flushed);
	for (size_t k = 0; k < parked.size(); k++) {
		result &r = parked[k].second;
		if (flushed[k].error == RUN_OK)
			continue;
		set_last_error_code(flushed[k].code);
		r.count = 0;
		set_result(r, j.found[parked[k].first].path, flushed[k].error);
	}
	publish(j, parked);
}

// A helper thread's part: the next entries no thread has taken, until
// none is left. A converted file may wait parked for a flush with others:
// the thread flushes them when its batch is due (batch_due), and when it
// takes no more entries. The printer, which waits for the entries in
// their order, thus waits for a parked one at most while its thread
// converts a batch: no thread ever waits for the printer or another.
void
work(job &j)
{
	std::vector<std::pair<size_t, result>> parked;
	std::vector<std::pair<size_t, result>> done;
	result r;

	keep_interrupts_from_thread();
	park_outputs(j.parked);
	for (size_t start; (start = j.next.fetch_add(j.chunk)) < j.found.size();) {
		size_t end = std::min(start + j.chunk, j.found.size());
		for (size_t i = start; i < end; i++) {
			int before = parked_outputs();
			convert_entry(j, j.found[i], r);
			if (parked_outputs() > before)
				parked.emplace_back(i, std::move(r));
			else
				done.emplace_back(i, std::move(r));
			if (!done.empty())
				publish(j, done);
			if (!parked.empty() && batch_due())
				commit_entries(j, parked);
		}
	}
	if (!parked.empty())
		commit_entries(j, parked);
	park_outputs(0);
}

// Report lines told but not yet printed, which go out together.
struct told_lines {
	void (*print)(const char *, size_t);
	std::string text;
	long long entries;
};

// Prints the lines told so far with one write.
void
print_told(told_lines &told)
{
	if (told.entries == 0)
		return;
	progress_run_lines(told.print, told.text.data(), told.text.size(),
	    told.entries);
	told.text.clear();
	told.entries = 0;
}

// Tells the result, and adds it to the counts. Its line is printed with
// those told after it, up to TOLD_BYTES, and before the printer waits.
void
tell(const result &r, told_lines &told, int64_t counts[3])
{
	told.text += r.line;
	told.entries++;
	if (told.text.size() >= TOLD_BYTES)
		print_told(told);
	if (r.outcome < 2)
		counts[r.outcome]++;
	counts[2] += r.count;
}

// Converts the entries found, on every core where there are several:
// helper threads take the entries in turn, each with its own buffers
// (with /L its own stream), while this thread prints their lines in the
// entries' order. Adds to the counts of converted and failed files, and
// of references written.
void
convert_entries(const std::vector<entry> &found, options opts,
    void (*print)(const char *, size_t), int64_t counts[3])
{
	job j{found, opts, {}, {}, 1, 0, {}, {}};
	std::vector<std::thread> helpers;
	// As many threads as may be, not one per core: each spends most of
	// its time waiting for its flushes, and the disk commits the flushes
	// of several threads together. Under a low limit on open files,
	// fewer, or this one alone.
	size_t room = static_cast<size_t>(std::max(files_at_once(), 0));
	size_t wanted = std::min<size_t>({found.size(), MOST_HELPERS, room});

	// What the descriptors leave beside each helper's own file, up to
	// MOST_PARKED: none under a low limit, where each file is flushed
	// on its own.
	if (wanted > 0)
		j.parked = static_cast<int>(std::min<size_t>(MOST_PARKED,
		    room / wanted - 1));
	// Entries side by side in the walk's order share their folder most
	// often: a helper takes a few of them at a time, so that it flushes
	// that folder once for them all; as many as leave every helper
	// plenty to take.
	if (wanted > 0)
		j.chunk = std::clamp<size_t>(found.size() / (wanted * 16), 1,
		    MOST_CHUNK);
	j.results.resize(found.size());
	try {
		while (helpers.size() < wanted)
			helpers.emplace_back(work, std::ref(j));
	} catch (const std::system_error &) {
		// Fewer threads, or none: this one converts what is left.
	}
	told_lines told = {print, {}, 0};
	for (size_t i = 0; i < found.size(); i++) {
		if (helpers.empty()) {
			print_told(told);
			convert_entry(j, found[i], j.results[i]);
		} else {
			std::unique_lock<std::mutex> lock(j.guard);
			if (!j.results[i].done && told.entries > 0) {
				lock.unlock();
				print_told(told);
				lock.lock();
			}
			j.finished.wait(lock, [&j, i] { return j.results[i].done; });
		}
		tell(j.results[i], told, counts);
		j.results[i].line.clear();
	}
	print_told(told);
	for (std::thread &t : helpers)
		t.join();
}

// Removes again each folder that the run made below the output folder
// and left empty, as it was made only for files that all failed; the
// deepest first, so that a parent empties after its children. One that
// holds anything, whoever put it there, stays.
void
remove_empty_folders(const file_tree *tree, std::vector<std::string> &made)
{
	std::sort(made.begin(), made.end(), std::greater<>());
	for (const std::string &path : made)
		(void)remove_folder(tree, path.c_str());
}

} // namespace

bool
is_folder(const char *name)
{
	return folder_identity(name, nullptr);
}

namespace {

// Walks the tree, makes its output folder, and converts the entries
// found; the run so far as convert_folder says.
run_error
convert_tree(file_tree *tree, const char *output_name,
    const folder_id *output_id, options opts,
    void (*print)(const char *, size_t), int64_t *result)
{
	std::vector<std::string> made;
	bool made_output;
	// Files converted, files refused or failed, references written.
	int64_t counts[3] = {0, 0, 0};
	char line[256];

	std::vector<entry> found = walk_tree(tree, output_id);
	// The input folder itself could not be listed.
	if (found.size() == 1 && found[0].path.empty()) {
		set_last_error_code(found[0].code);
		return found[0].error;
	}
	run_error error = open_tree_output(tree, output_name, &made_output);
	if (error != RUN_OK)
		return error;

	opts.tree = tree;
	print(BANNER_TEXT, sizeof BANNER_TEXT - 1);
	make_all_parents(tree, found, made);
	progress_run_start(static_cast<long long>(found.size()));
	convert_entries(found, opts, print, counts);
	progress_run_end();
	// The output folder itself stays where it mirrors an input with no
	// file to convert, or holds a converted one.
	if (made_output && counts[1] > 0 && counts[0] == 0)
		made.emplace_back("");
	remove_empty_folders(tree, made);
	(void)std::snprintf(line, sizeof line, FOLDER_TOTAL_FORMAT,
	    static_cast<long long>(counts[0]), static_cast<long long>(counts[1]),
	    static_cast<long long>(counts[2]));
	print(line, std::strlen(line));
	*result = counts[1] > 0 ? -1 : counts[2];
	return RUN_OK;
}

} // namespace

run_error
convert_folder(const char *input_name, const char *output_name, options opts,
    void (*print)(const char *, size_t), int64_t *result)
{
	folder_id output_id;
	const folder_id *output = nullptr;
	file_tree *tree;

	clear_last_error();
	if (same_name(input_name, output_name))
		return ERROR_SAME_NAMES;
	// An output that is the input, or holds it, would be written over
	// the files still to be read.
	// An output folder that is missing holds nothing to walk past; it is
	// made only once the input is listed, so that a run that cannot list
	// it leaves nothing behind.
	if (folder_identity(output_name, &output_id)) {
		if (lies_within(input_name, output_id))
			return ERROR_SAME_NAMES;
		output = &output_id;
	}
	run_error error = open_tree(input_name, &tree);
	if (error != RUN_OK)
		return error;
	error = convert_tree(tree, output_name, output, opts, print, result);
	close_tree(tree);
	return error;
}
