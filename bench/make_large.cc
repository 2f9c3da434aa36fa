// Writes a large benchmark input: Latin-1 prose with about 13% of its
// bytes 0x80 and up (a 16 MiB stretch of it over and over), or every byte
// from 0x80 to 0xFF over and over.
//
//   build/bench/make_large prose|high BYTES FILE

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "inputs.h"

int
main(int argc, char *argv[])
{
	if (argc != 4 || (std::strcmp(argv[1], "prose") != 0 &&
	    std::strcmp(argv[1], "high") != 0)) {
		std::fputs("usage: make_large prose|high BYTES FILE\n", stderr);
		return 2;
	}
	unsigned long long size = std::strtoull(argv[2], nullptr, 10);
	std::string piece;
	if (std::strcmp(argv[1], "prose") == 0) {
		piece = prose_text(16 << 20);
	} else {
		for (int b = 0x80; b <= 0xFF; b++)
			piece += static_cast<char>(b);
	}
	std::FILE *f = std::fopen(argv[3], "wb");
	if (f == nullptr) {
		std::perror(argv[3]);
		return 1;
	}
	for (unsigned long long done = 0; done < size; done += piece.size()) {
		size_t n = size - done < piece.size() ? size - done : piece.size();
		if (std::fwrite(piece.data(), 1, n, f) != n) {
			std::perror(argv[3]);
			return 1;
		}
	}
	if (std::fclose(f) != 0) {
		std::perror(argv[3]);
		return 1;
	}
	return 0;
}
