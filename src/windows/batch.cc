#include "internal.h"

// Windows flushes each file of a folder run as it is committed
// (FlushFileBuffers, then a write-through move): nothing is parked.

void
park_outputs(int)
{
}

int
parked_outputs()
{
	return 0;
}

bool
batch_due()
{
	return false;
}

void
commit_parked(parked_result *)
{
}
