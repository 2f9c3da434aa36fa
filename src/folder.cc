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
#include "quote.h"
#include "stream.h"

namespace {

// The most threads that convert files side by side. Each has its own
// input and output in the file layer, which has room for them and the
// run's own thread, and with /L a stream of its own.
constexpr size_t MOST_HELPERS = MOST_THREADS - 1;
static_assert(MOST_HELPERS + 1 <= MOST_STREAMS);

// An entry below the input folder, by its path relative to it.
struct entry {
	std::string path;
	entry_kind kind;
	run_error error;  // a folder that could not be listed
	int code;
};

// The walk's state: where it is, and what it found so far.
struct walk {
	const folder_id *output;      // never walked: the run's own outputs,
	                              // or nullptr while there are none
	std::string prefix;           // the listed folder's relative path, or ""
	std::vector<entry> found;
	std::vector<std::pair<std::string, folder_id>> folders;
};

// The path of name in folder; either may be "".
std::string
joined(const std::string &folder, const std::string &name)
{
	if (folder.empty() || name.empty())
		return folder + name;
	return folder + path_separator() + name;
}

void
take(void *context, const char *name, entry_kind kind, const folder_id &id)
{
	auto *w = static_cast<walk *>(context);
	std::string path = joined(w->prefix, name);

	if (kind == ENTRY_FOLDER) {
		if (w->output == nullptr || id.volume != w->output->volume ||
		    id.index != w->output->index)
			w->folders.emplace_back(path, id);
		return;
	}
	w->found.push_back({path, kind, RUN_OK, 0});
}

// Lists the folder at relative path prefix, and the folders below it,
// into w.found. A folder that cannot be listed is an entry of its own.
void
walk_folder(walk &w, const std::string &root, const std::string &prefix,
    const folder_id *id)
{
	size_t first = w.folders.size();

	w.prefix = prefix;
	run_error error = list_folder(joined(root, prefix).c_str(), id, take, &w);
	if (error != RUN_OK) {
		w.found.push_back({prefix, ENTRY_FOLDER, error, last_error_code()});
		w.folders.resize(first);
		return;
	}
	// Each list_folder closes its folder before the next one opens, so
	// a deep tree holds one folder open at a time.
	std::vector<std::pair<std::string, folder_id>> below(
	    w.folders.begin() + static_cast<ptrdiff_t>(first), w.folders.end());
	w.folders.resize(first);
	for (const auto &[path, folder] : below)
		walk_folder(w, root, path, &folder);
}

// What became of an entry: its line, and how it counts.
struct result {
	std::string line;
	int outcome;       // 0 converted, 1 refused or failed, 2 left alone
	int64_t count;
	bool done;
};

// The entries and what became of them, shared by the threads of a run,
// and the output folders that the run made for them.
struct job {
	const std::vector<entry> &found;
	const std::string &input;
	const std::string &output;
	options opts;
	std::vector<result> results;
	std::atomic<size_t> next{0};
	int parked;                    // each helper's most parked outputs
	std::mutex guard;
	std::condition_variable finished;
	std::vector<std::string> &made;
};

// Makes the folders above path below the output folder, where missing,
// each like its input folder, and adds those it made to j.made; last
// holds the last folder this thread made, which the next path often
// shares.
run_error
make_parents(job &j, const std::string &path, std::string &last)
{
	size_t end = path.rfind(path_separator());
	if (end == std::string::npos ||
	    (last.size() == end && path.compare(0, end, last) == 0))
		return RUN_OK;
	for (size_t at = path.find(path_separator()); at != std::string::npos &&
	    at <= end; at = path.find(path_separator(), at + 1)) {
		bool made;
		run_error error = make_folder(joined(j.output,
		    path.substr(0, at)).c_str(),
		    joined(j.input, path.substr(0, at)).c_str(), &made);
		if (made) {
			std::lock_guard<std::mutex> lock(j.guard);
			j.made.push_back(path.substr(0, at));
		}
		if (error != RUN_OK)
			return error;
	}
	last = path.substr(0, end);
	return RUN_OK;
}

// Sets the line and the outcome of the entry at path with error.
void
set_result(result &r, const std::string &path, run_error error)
{
	char line[256];

	result_line(error, r.count, line, sizeof line);
	r.line = quoted_path(path) + ": " + line;
	r.outcome = error == RUN_OK ? 0 : error == SKIPPED_NOT_REGULAR ? 2 : 1;
}

// Converts the entry, or tells why it is left alone, into r. last holds
// the last output folder this thread made.
void
convert_entry(job &j, const entry &e, std::string &last, result &r)
{
	run_error error = e.error;

	r.count = 0;
	if (e.kind == ENTRY_BAD_NAME) {
		r.line = quoted_path(e.path) + ": " + REFUSED_NAME_TEXT;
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
		error = make_parents(j, e.path, last);
	if (error == RUN_OK)
		error = convert_file(joined(j.input, e.path).c_str(),
		    joined(j.output, e.path).c_str(), j.opts, r.count);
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

// A helper thread's part: the next entry no thread has taken, until none
// is left. A converted file may wait parked for a flush with others: the
// thread flushes them when it has as many as it may park, and when it
// takes no more entries. The printer, which waits for the entries in
// their order, thus waits for a parked one at most while its thread
// converts a batch: no thread ever waits for the printer or another.
void
work(job &j)
{
	std::vector<std::pair<size_t, result>> parked;
	std::vector<std::pair<size_t, result>> done;
	std::string last;
	result r;

	keep_interrupts_from_thread();
	park_outputs(j.parked);
	for (size_t i; (i = j.next++) < j.found.size();) {
		int before = parked_outputs();
		convert_entry(j, j.found[i], last, r);
		if (parked_outputs() > before)
			parked.emplace_back(i, std::move(r));
		else
			done.emplace_back(i, std::move(r));
		if (!done.empty())
			publish(j, done);
		if (!parked.empty() && parked_outputs() >= j.parked)
			commit_entries(j, parked);
	}
	if (!parked.empty())
		commit_entries(j, parked);
}

// Prints the result and adds it to the counts.
void
tell(const result &r, void (*print)(const char *, size_t), int64_t counts[3])
{
	print(r.line.data(), r.line.size());
	if (r.outcome < 2)
		counts[r.outcome]++;
	counts[2] += r.count;
}

// Converts the entries found, on every core where there are several:
// helper threads take the entries in turn, each with its own buffers
// (with /L its own stream), while this thread prints their lines in the
// entries' order. Adds to the counts of converted and failed files, and
// of references written, and to made the output folders it made.
void
convert_entries(const std::vector<entry> &found, const std::string &input,
    const std::string &output, options opts,
    void (*print)(const char *, size_t), int64_t counts[3],
    std::vector<std::string> &made)
{
	job j{found, input, output, opts, {}, {}, 0, {}, {}, made};
	std::vector<std::thread> helpers;
	// As many threads as may be, not one per core: each spends most of
	// its time waiting for its flushes, and the disk commits the flushes
	// of several threads together. Under a low limit on open files,
	// fewer, or this one alone.
	size_t room = static_cast<size_t>(std::max(files_at_once(), 0));
	size_t wanted = std::min<size_t>({found.size(), MOST_HELPERS, room});
	std::string last;

	// What the descriptors leave beside each helper's own file, up to
	// MOST_PARKED: none under a low limit, where each file is flushed
	// on its own.
	if (wanted > 0)
		j.parked = static_cast<int>(std::min<size_t>(MOST_PARKED,
		    room / wanted - 1));
	j.results.resize(found.size());
	try {
		while (helpers.size() < wanted)
			helpers.emplace_back(work, std::ref(j));
	} catch (const std::system_error &) {
		// Fewer threads, or none: this one converts what is left.
	}
	for (size_t i = 0; i < found.size(); i++) {
		if (helpers.empty()) {
			convert_entry(j, found[i], last, j.results[i]);
		} else {
			std::unique_lock<std::mutex> lock(j.guard);
			j.finished.wait(lock, [&j, i] { return j.results[i].done; });
		}
		tell(j.results[i], print, counts);
		j.results[i].line.clear();
	}
	for (std::thread &t : helpers)
		t.join();
}

// Removes again each folder that the run made below the output folder
// and left empty, as it was made only for files that all failed; the
// deepest first, so that a parent empties after its children. One that
// holds anything, whoever put it there, stays.
void
remove_empty_folders(const std::string &output, std::vector<std::string> &made)
{
	std::sort(made.begin(), made.end(), std::greater<>());
	for (const std::string &path : made)
		(void)remove_folder(joined(output, path).c_str());
}

// The exact name of the folder name (exact_folder_name), or "" where it
// has none, with the last error code saying why.
std::string
exact_name(const char *name)
{
	// Windows: a name of up to 32,767 units, each at most 3 bytes.
	std::string full(3 * 32768 + 1, '\0');

	if (!exact_folder_name(name, full.data(), full.size()))
		return "";
	full.resize(std::strlen(full.c_str()));
	return full;
}

} // namespace

bool
is_folder(const char *name)
{
	return folder_identity(name, nullptr);
}

bool
same_folder(const folder_id &a, const folder_id &b)
{
	return a.volume == b.volume && a.index == b.index;
}

// Whether the folder name is outer or lies anywhere below it. Its parents
// are found through "..", which the system takes from where the folder
// really is, whatever names led to it; the climb ends at the top, where
// ".." is the folder itself.
bool
lies_within(const char *name, const folder_id &outer)
{
	std::string path = name;
	folder_id here;
	folder_id parent;

	if (!folder_identity(name, &here))
		return false;
	while (!same_folder(here, outer)) {
		path = path + path_separator() + "..";
		if (!folder_identity(path.c_str(), &parent) ||
		    same_folder(parent, here))
			return false;
		here = parent;
	}
	return true;
}

run_error
convert_folder(const char *input_name, const char *output_name, options opts,
    void (*print)(const char *, size_t), int64_t *result)
{
	folder_id output_id;
	std::vector<std::string> made;
	bool made_output;
	walk w;
	// Files converted, files refused or failed, references written.
	int64_t counts[3] = {0, 0, 0};
	char line[256];

	clear_last_error();
	if (same_name(input_name, output_name))
		return ERROR_SAME_NAMES;
	// An output that is the input, or holds it, would be written over
	// the files still to be read.
	// An output folder that is missing holds nothing to walk past; it is
	// made only once the input is listed, so that a run that cannot list
	// it leaves nothing behind.
	w.output = nullptr;
	if (folder_identity(output_name, &output_id)) {
		if (lies_within(input_name, output_id))
			return ERROR_SAME_NAMES;
		w.output = &output_id;
	}
	// Each entry is joined below these as listed, never rewritten.
	std::string input = exact_name(input_name);
	std::string output = exact_name(output_name);
	if (input.empty())
		return ERROR_OPEN_INPUT;
	if (output.empty())
		return ERROR_CREATE_OUTPUT;
	walk_folder(w, input, "", nullptr);
	// The input folder itself could not be listed.
	if (w.found.size() == 1 && w.found[0].path.empty()) {
		set_last_error_code(w.found[0].code);
		return w.found[0].error;
	}
	run_error error = make_folder(output.c_str(), input.c_str(), &made_output);
	if (error != RUN_OK) {
		if (made_output)
			(void)remove_folder(output.c_str());
		return error;
	}
	std::sort(w.found.begin(), w.found.end(),
	    [](const entry &a, const entry &b) { return a.path < b.path; });

	opts.in_tree = true;
	print(BANNER_TEXT, sizeof BANNER_TEXT - 1);
	convert_entries(w.found, input, output, opts, print, counts, made);
	// The output folder itself stays where it mirrors an input with no
	// file to convert, or holds a converted one.
	if (made_output && counts[1] > 0 && counts[0] == 0)
		made.emplace_back("");
	remove_empty_folders(output, made);
	(void)std::snprintf(line, sizeof line, FOLDER_TOTAL_FORMAT,
	    static_cast<long long>(counts[0]), static_cast<long long>(counts[1]),
	    static_cast<long long>(counts[2]));
	print(line, std::strlen(line));
	*result = counts[1] > 0 ? -1 : counts[2];
	return RUN_OK;
}
