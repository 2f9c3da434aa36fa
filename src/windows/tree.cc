#include <windows.h>

#include <cwchar>

#include "internal.h"
#include "wtf8.h"

// A folder run's folders by their full \\?\ names, found once, so that
// the paths joined to them are used as listed, never normalized again;
// and the input folder's final name, below which every input must lie.
struct file_tree {
	wchar_t input[NAME_UNITS];
	wchar_t output[NAME_UNITS];
	wchar_t input_final[NAME_UNITS];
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

// Sets final, of NAME_UNITS, to the name of what file is, links and
// junctions followed.
static bool
final_name(HANDLE file, wchar_t *final)
{
	DWORD length = GetFinalPathNameByHandleW(file, final, NAME_UNITS, 0);

	if (length == 0)
		return false;
	if (length >= NAME_UNITS) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return false;
	}
	return true;
}

bool
lies_in_tree(const file_tree *tree, HANDLE file)
{
	static thread_local wchar_t final[NAME_UNITS];
	size_t length = std::wcslen(tree->input_final);

	if (!final_name(file, final))
		return false;
	return std::wcsncmp(final, tree->input_final, length) == 0 &&
	    (final[length] == L'\\' || tree->input_final[length - 1] == L'\\');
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
	found = final_name(folder, the_tree.input_final);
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
