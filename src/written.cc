#include "written.h"

#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace {

// Recursive: a thread that holds it may check names that take it too.
std::recursive_mutex guard;
std::set<std::pair<uint64_t, uint64_t>> written;

} // namespace

void
hold_written()
{
	guard.lock();
}

void
release_written()
{
	guard.unlock();
}

bool
was_written(uint64_t volume, uint64_t index)
{
	return written.count({volume, index}) != 0;
}

bool
note_written(uint64_t volume, uint64_t index)
{
	try {
		written.insert({volume, index});
	} catch (const std::bad_alloc &) {
		return false;
	}
	return true;
}

void
forget_written(uint64_t volume, uint64_t index)
{
	written.erase({volume, index});
}
