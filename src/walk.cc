#include "walk.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace {

// The walk's state: where it is, and what it found so far.
struct walk {
	const file_tree *tree;
	const folder_id *output;      // never walked: the run's own outputs,
	                              // or nullptr while there are none
	std::string prefix;           // the listed folder's relative path, or ""
	std::vector<entry> found;
	std::vector<std::pair<std::string, folder_id>> folders;
};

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
walk_folder(walk &w, const std::string &prefix, const folder_id *id)
{
	size_t first = w.folders.size();

	w.prefix = prefix;
	run_error error = list_folder(w.tree, prefix.c_str(), id, take, &w);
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
		walk_folder(w, path, &folder);
}

} // namespace

std::string
joined(const std::string &folder, const std::string &name)
{
	if (folder.empty() || name.empty())
		return folder + name;
	return folder + path_separator() + name;
}

std::vector<entry>
walk_tree(const file_tree *tree, const folder_id *output)
{
	walk w{tree, output, {}, {}, {}};

	walk_folder(w, "", nullptr);
	std::sort(w.found.begin(), w.found.end(),
	    [](const entry &a, const entry &b) { return a.path < b.path; });
	return std::move(w.found);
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
