// Times the encoder over a whole file, in pieces of 64 KiB as a run with
// /L encodes them, best of 3 passes: unlike encode_bench, whose 64 KiB
// input comes round again and again, no branch predictor can learn the
// text by heart. Reads the file into memory first.
//
//   build/bench/encode_file FILE

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "encode.h"

int
main(int argc, char *argv[])
{
	static char out[6 * MAX_INPUT_BYTES + 1];

	if (argc != 2) {
		std::fputs("usage: encode_file FILE\n", stderr);
		return 2;
	}
	std::ifstream file(argv[1], std::ios::binary);
	std::vector<unsigned char> all((std::istreambuf_iterator<char>(file)),
	    std::istreambuf_iterator<char>());
	double best = 0;
	uint64_t written = 0;
	for (int pass = 0; pass < 3; pass++) {
		auto start = std::chrono::steady_clock::now();
		int32_t replaced = 0;
		written = 0;
		for (size_t i = 0; i < all.size(); i += MAX_INPUT_BYTES) {
			size_t n = std::min<size_t>(all.size() - i, MAX_INPUT_BYTES);
			char *end = encode_high_bytes_to(all.data() + i,
			    static_cast<uint32_t>(n), out, replaced);
			written += static_cast<uint64_t>(end - out);
		}
		std::chrono::duration<double> took =
		    std::chrono::steady_clock::now() - start;
		if (pass == 0 || took.count() < best)
			best = took.count();
	}
	std::printf("%zu bytes in, %llu out: %.3f s, %.2f GB/s of input\n",
	    all.size(), static_cast<unsigned long long>(written), best,
	    static_cast<double>(all.size()) / best / 1e9);
	return 0;
}
