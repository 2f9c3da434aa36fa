// Writes a tree of small text files for timing folder runs: COUNT files of
// 0.5 to 8 KiB of Latin-1 prose (about 13% of bytes 0x80 and up), spread
// over a few subfolders, the same on every run.
//
//   build/bench/make_tree DIR COUNT

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "inputs.h"

int
main(int argc, char *argv[])
{
	if (argc != 3) {
		std::fputs("usage: make_tree DIR COUNT\n", stderr);
		return 2;
	}
	const std::filesystem::path root = argv[1];
	const long count = std::atol(argv[2]);
	const std::string text = prose_text(1 << 20);
	uint32_t state = 2024;

	for (long i = 0; i < count; i++) {
		state = state * 1103515245u + 12345u;
		size_t size = 512 + (state >> 8) % (8192 - 512 + 1);
		size_t at = (state >> 4) % (text.size() - size);
		std::filesystem::path folder = root / ("part" + std::to_string(i % 8)) /
		    ("sub" + std::to_string(i % 3));
		std::filesystem::create_directories(folder);
		std::string name = "file" + std::to_string(i) + ".txt";
		std::FILE *f = std::fopen((folder / name).c_str(), "wb");
		if (f == nullptr || std::fwrite(text.data() + at, 1, size, f) != size ||
		    std::fclose(f) != 0) {
			std::perror(name.c_str());
			return 1;
		}
	}
	return 0;
}
