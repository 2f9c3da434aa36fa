#pragma once

#include <string>
#include <vector>

#include "fileio.h"

// The walk of a folder run: what lies below its input folder.

// An entry below the input folder, by its path relative to it.
struct entry {
	std::string path;
	entry_kind kind;
	run_error error;  // a folder that could not be listed
	int code;
};

// The path of name in folder; either may be "".
std::string joined(const std::string &folder, const std::string &name);

// Lists every entry below the tree's input folder, through the folders
// below it but for output (the run's output folder, or nullptr while
// there is none), in the byte order of their paths. Each folder is opened
// below its parent, and must still be the folder listed there. A folder
// that cannot be listed is an entry of its own, with its error; where it
// is the input folder itself, that is the only entry, with path "".
std::vector<entry> walk_tree(const file_tree *tree, const folder_id *output);

// Whether a and b are one folder.
bool same_folder(const folder_id &a, const folder_id &b);

// Whether the folder name is outer or lies anywhere below it, whatever
// names lead to it.
bool lies_within(const char *name, const folder_id &outer);
