// Writes a tree of small text files for timing folder runs: COUNT files of
// 0.5 to 8 KiB of Latin-1 prose (about 13% of bytes 0x80 and up), spread
// over a few subfolders, the same on every run; with LARGE, that many
// files more of 2 to 8 MiB, which only a run with /L converts.
//
//   build/bench/make_tree DIR COUNT [LARGE]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "inputs.h"

// Writes size bytes of text, from at on and round again, into path.
static bool
write_file(const std::filesystem::path &path, const std::string &text,
    size_t at, size_t size)
{
	std::FILE *f = std::fopen(path.c_str(), "wb");
	bool ok = f != nullptr;

	while (ok && size > 0) {
		size_t n = std::min(size, text.size() - at);
		ok = std::fwrite(text.data() + at, 1, n, f) == n;
		size -= n;
		at = 0;
	}
	if (f != nullptr && std::fclose(f) != 0)
		ok = false;
	if (!ok)
		std::perror(path.c_str());
	return ok;
}

int
main(int argc, char *argv[])
{
	if (argc != 3 && argc != 4) {
		std::fputs("usage: make_tree DIR COUNT [LARGE]\n", stderr);
		return 2;
	}
	const std::filesystem::path root = argv[1];
	const long count = std::atol(argv[2]);
	const long large = argc == 4 ? std::atol(argv[3]) : 0;
	const std::string text = prose_text(1 << 20);
	uint32_t state = 2024;

	for (long i = 0; i < count + large; i++) {
		state = state * 1103515245u + 12345u;
		size_t size = i < count ? 512 + (state >> 8) % (8192 - 512 + 1) :
		    (2u << 20) + (state >> 8) % (6u << 20);
		size_t at = (state >> 4) % (text.size() - (i < count ? size : 0));
		std::filesystem::path folder = root / ("part" + std::to_string(i % 8)) /
		    ("sub" + std::to_string(i % 3));
		std::filesystem::create_directories(folder);
		std::string name = (i < count ? "file" : "large") +
		    std::to_string(i) + ".txt";
		if (!write_file(folder / name, text, at, size))
			return 1;
	}
	return 0;
}
