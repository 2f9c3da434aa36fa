/*
 * Maps each run_error to the printf format of its report line. Each error's format takes the
 * last-error code as %d, while the three skipped kinds return their fixed texts, which take no
 * argument. RUN_OK returns an empty format.
 */
#include "messages.h"

const char *
error_format(run_error error)
{
	switch (error) {
	case RUN_OK:
		return "";
	case ERROR_SAME_NAMES:
		return "Error: input and output files must be different (GetLastError()=%d)\n";
	case ERROR_OUTPUT_EXISTS:
		return "Error: output file exist, specify /O if you want to overwrite it (GetLastError()=%d)\n";
	case ERROR_OPEN_INPUT:
		return "Error: unable to open input file (GetLastError()=%d)\n";
	case ERROR_INPUT_TOO_LARGE:
		return "Error: input file too large (GetLastError()=%d)\n";
	case ERROR_READ_INPUT:
		return "Error: unable to read input file (GetLastError()=%d)\n";
	case ERROR_CREATE_OUTPUT:
		return "Error: unable to create/open output file (GetLastError()=%d)\n";
	case ERROR_WRITE_OUTPUT:
		return "Error: unable to write output file (GetLastError()=%d)\n";
	case ERROR_OUTPUT_TAKEN:
		return "Error: output file already written by this run from another input, kept as it is (GetLastError()=%d)\n";
	case SKIPPED_NOT_REGULAR:
		return SKIPPED_OTHER_TEXT;
	case SKIPPED_LINK_OUT:
		return SKIPPED_LINK_OUT_TEXT;
	case SKIPPED_BINARY:
		return SKIPPED_BINARY_TEXT;
	}
	// A value outside the enum matches no case and falls through to the same empty format as
	// RUN_OK.
	return "";
}
