/*
 * Fills the caller's buffer by repeated reads. It stops when the buffer is full, when a read
 * returns zero bytes, or at the first read error.
 */
#include "reading.h"

#include "progress.h"

run_error
read_fully(input_file *in, unsigned char *data, size_t capacity,
    size_t *have, uint64_t &read, bool *end)
{
	size_t got;
	run_error error;

	*end = false;
	while (*have < capacity) {
		error = read_input(in, data + *have, capacity - *have, &got);
		if (error != RUN_OK)
			return error;
		if (got == 0) {
			*end = true;
			break;
		}
		*have += got;
		read += got;
		progress_update(read);
	}
	return RUN_OK;
}
