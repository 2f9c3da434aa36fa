#include "written.h"

#include <mutex>
#include <new>
#include <set>
#include <tuple>

namespace {

using key_tuple = std::tuple<uint64_t, uint64_t, uint64_t>;

// Recursive: a thread that holds it may check names that take it too.
std::recursive_mutex guard;
std::set<key_tuple> written;

key_tuple
tuple_of(const file_key &key)
{
	return {key.volume, key.index, key.birth};
}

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
was_written(const file_key &key)
{
	return written.count(tuple_of(key)) != 0;
}

bool
note_written(const file_key &key)
{
	try {
		written.insert(tuple_of(key));
	} catch (const std::bad_alloc &) {
		return false;
	}
	return true;
}

void
forget_written(const file_key &key)
{
	written.erase(tuple_of(key));
}
