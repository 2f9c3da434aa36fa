#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "internal.h"
#include "wtf8.h"

// A folder run's folders by their full \\?\ names, found once, so that
// the paths joined to them are used as listed, never normalized again;
// and which folder the input folder is, and how deep its final name, at
// which depth every input's final name must lead to it.
struct file_tree {
	wchar_t input[NAME_UNITS];
	wchar_t output[NAME_UNITS];
	uint64_t volume;
	uint64_t index;
	size_t depth;
	// Whether the input folder's final name leads back to it: under
	// Wine, which drops trailing dots and spaces, data.'s final name
	// ...\data may name another folder, or none.
	bool named;
};

bool
tree_path(const file_tree *tree, bool output, const char *path,
    wchar_t *full)
{
	const wchar_t *root = output ? tree->output : tree->input;
	size_t length = std::wcslen(root);

	if (length + 2 >= NAME_UNITS) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return false;
	}
	std::wmemcpy(full, root, length + 1);
	if (*path == '\0')
		return true;
	// A drive's root (\\?\C:\) ends with the separator already.
	if (full[length - 1] != L'\\')
		full[length++] = L'\\';
	if (!from_wtf8(path, full + length, NAME_UNITS - length)) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return false;
	}
	return true;
}

// How deep a full name is: its separators past \\?\, but a last one
// (\\?\C:\ is as deep as \\?\C:).
static size_t
depth_of(const wchar_t *final)
{
	size_t depth = 0;

	for (const wchar_t *c = final + 4; *c != L'\0'; c++) {
		if (*c == L'\\' && c[1] != L'\0')
			depth++;
	}
	return depth;
}

// Cuts final, a full name, to its folder that is depth deep, one with
// something below it; a drive's root keeps its separator. False where
// nothing of final lies below that depth.
static bool
cut_to_depth(wchar_t *final, size_t depth)
{
	size_t seen = 0;

	for (wchar_t *c = final + 4; *c != L'\0'; c++) {
		if (*c != L'\\')
			continue;
		if (c[1] == L'\0')
			return false;
		if (seen++ == depth) {
			c[depth == 0 ? 1 : 0] = L'\0';
			return true;
		}
	}
	return false;
}

// A final name keeps its parts, and a file below the input folder has the
// input folder itself, by identity, where its final name is as deep as
// the input folder's; a file whose final name is no deeper is not below
// it.
run_error
lies_in_tree(const file_tree *tree, HANDLE file)
{
	static thread_local wchar_t final[NAME_UNITS];
	uint64_t volume;
	uint64_t index;

	if (!final_path(file, final))
		return ERROR_OPEN_INPUT;
	if (!cut_to_depth(final, tree->depth))
		return SKIPPED_LINK_OUT;
	bool opened = identity_at(final, &volume, &index);
	if (opened && volume == tree->volume && index == tree->index)
		return RUN_OK;
	if (opened && tree->named)
		return SKIPPED_LINK_OUT;
	SetLastError(ERROR_CANT_RESOLVE_FILENAME);
	return ERROR_OPEN_INPUT;
}

// Finds the input folder's identity and the depth of its final name, and
// whether that name leads back to it.
static bool
find_input(HANDLE folder, file_tree *tree)
{
	static wchar_t final[NAME_UNITS];
	uint64_t volume;
	uint64_t index;

	if (!file_identity(folder, &tree->volume, &tree->index) ||
	    !final_path(folder, final))
		return false;
	tree->depth = depth_of(final);
	tree->named = identity_at(final, &volume, &index) &&
	    volume == tree->volume && index == tree->index;
	return true;
}

run_error
open_tree(const char *name, file_tree **tree)
{
	static file_tree the_tree;
	HANDLE folder;
	bool found;

	if (!file_path(name, the_tree.input))
		return ERROR_OPEN_INPUT;
	folder = CreateFileW(the_tree.input, FILE_READ_ATTRIBUTES,
	    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (folder == INVALID_HANDLE_VALUE)
		return ERROR_OPEN_INPUT;
	found = find_input(folder, &the_tree);
	DWORD error = GetLastError();
	(void)CloseHandle(folder);
	if (!found) {
		SetLastError(error);
		return ERROR_OPEN_INPUT;
	}
	the_tree.output[0] = L'\0';
	*tree = &the_tree;
	return RUN_OK;
}

run_error
open_tree_output(file_tree *tree, const char *name, bool *made)
{
	*made = false;
	if (!file_path(name, tree->output))
		return ERROR_CREATE_OUTPUT;
	return make_folder(tree, "", made);
}

void
close_tree(file_tree *)
{
	forget_made_folders();
}
