#include <windows.h>

#include "internal.h"

// Outputs written in place, not replaced: a device, or an old text in a
// folder that refuses new files. Opening them is output.cc's; Windows
// has no kernel links to open files.

// The text written over an old one ends where the new text does.
static bool
end_in_place(output_file *out)
{
	LARGE_INTEGER end;

	end.QuadPart = static_cast<LONGLONG>(out->written);
	return !out->over_old || (SetFilePointerEx(out->file, end, nullptr,
	    FILE_BEGIN) && SetEndOfFile(out->file));
}

// Cuts the text written over an old one to its length, flushes it, and
// closes the file.
run_error
commit_in_place(output_file *out)
{
	HANDLE file = out->file;

	if (!end_in_place(out))
		return ERROR_WRITE_OUTPUT;
	// A text written over an old one is on the disk before the run says
	// so. (A device has nothing to flush.)
	if (out->over_old && !FlushFileBuffers(file))
		return ERROR_WRITE_OUTPUT;
	out->file = nullptr;
	return CloseHandle(file) ? RUN_OK : ERROR_WRITE_OUTPUT;
}
