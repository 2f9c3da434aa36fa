// Fuzzes encode_utf8 against the tests' plain reference decoder, written
// from Unicode's table of well-formed byte sequences, whole and in two
// slices.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encode.h"
#include "reference.h"

static void
check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "utf8_fuzz: %s\n", what);
		std::abort();
	}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > MAX_INPUT_BYTES)
		return -1;

	Encoded want = reference_utf8(
	    std::string(reinterpret_cast<const char *>(data), size));
	const std::string &expected = want.text;
	int64_t references = want.replaced;

	// Exactly the room the encoder asks for, on the heap.
	std::vector<char> out(6 * size + 1);
	int32_t replaced = 0;
	uint32_t used = encode_utf8(data, static_cast<uint32_t>(size), out.data(),
	    replaced, true);
	check(used == size, "a last call did not use every byte");
	check(replaced == references, "count differs from the reference");
	check(expected == out.data(), "output differs from the reference");

	// Cut in two where the first byte says; the second call starts where
	// the first one stopped.
	size_t cut = size == 0 ? 0 : data[0] * size / 256;
	std::vector<char> first(6 * cut + 1);
	int32_t sliced = 0;
	used = encode_utf8(data, static_cast<uint32_t>(cut), first.data(), sliced,
	    cut == size);
	check(used <= cut && cut - used <= 3, "a slice stopped too early");
	std::vector<char> second(6 * (size - used) + 1);
	encode_utf8(data + used, static_cast<uint32_t>(size - used),
	    second.data(), sliced, true);
	check(sliced == references, "sliced count differs");
	check(expected == std::string(first.data()) + second.data(),
	    "sliced output differs from the reference");
	return 0;
}
