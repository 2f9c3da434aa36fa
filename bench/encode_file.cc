// Times the encoder over a whole text, in pieces of 64 KiB as a run with
// /L encodes them, best of several passes: unlike encode_bench, whose
// 64 KiB input comes round again and again, no branch predictor can learn
// the text by heart.
//
//   build/bench/encode_file FILE [/C:NAME]
//       FILE, read into memory first, in the default mode or in the
//       8-bit encoding NAME.
//   build/bench/encode_file --side-by-side [MIB]
//       Latin-1, Polish (windows-1250) and Russian (KOI8-R) prose, MIB
//       MiB of each (default 16), each in the default mode, /C:windows-1250
//       and /C:koi8-r, the nine timings of each pass taken in turn;
//       prints the best speeds, and the time of /C:windows-1250 on the
//       Polish prose against the default mode on the Latin-1 prose, best
//       against best and as the median of each pass's own ratio.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codepage.h"
#include "encode.h"
#include "inputs.h"
#include "prose.h"

namespace {

// Passes over each text, all nine timings of a pass taken in turn.
constexpr int PASSES = 31;

char out[LONGEST_REFERENCE * MAX_INPUT_BYTES + 1];

struct timing {
	double best;
	uint64_t written;
	int32_t replaced;
};

// One pass over the text, in 64 KiB pieces; page nullptr: default mode.
void
encode_pass(const std::string &text, const byte_pieces *page, timing &t)
{
	auto data = reinterpret_cast<const unsigned char *>(text.data());
	auto start = std::chrono::steady_clock::now();
	uint32_t used;

	t.written = 0;
	t.replaced = 0;
	for (size_t i = 0; i < text.size(); i += MAX_INPUT_BYTES) {
		size_t n = std::min<size_t>(text.size() - i, MAX_INPUT_BYTES);
		char *end = encode_text(data + i, static_cast<uint32_t>(n), out,
		    t.replaced, {false, page, 0}, true, &used);
		t.written += static_cast<uint64_t>(end - out);
	}
	std::chrono::duration<double> took =
	    std::chrono::steady_clock::now() - start;
	if (t.best == 0 || took.count() < t.best)
		t.best = took.count();
}

double
speed(size_t size, const timing &t)
{
	return static_cast<double>(size) / t.best / 1e9;
}

std::string
processor()
{
	std::ifstream info("/proc/cpuinfo");
	std::string line;

	while (std::getline(info, line)) {
		if (line.rfind("model name", 0) == 0)
			return line.substr(line.find(':') + 2);
	}
	return "unknown processor";
}

double
high_share(const std::string &text)
{
	size_t high = 0;

	for (char c : text)
		high += static_cast<unsigned char>(c) >= 0x80;
	return 100.0 * static_cast<double>(high) / static_cast<double>(text.size());
}

int
side_by_side(size_t mib)
{
	const size_t size = mib << 20;
	const char *const labels[] = {nullptr, "windows-1250", "koi8-r"};
	const struct {
		const char *name;
		std::string text;
	} texts[] = {
		{"Latin-1 prose", prose_text(size)},
		{"Polish prose, windows-1250", polish_text(size)},
		{"Russian prose, KOI8-R", russian_text(size)},
	};
	byte_pieces pieces[3];
	timing times[3][3] = {};
	std::vector<double> ratios;

	for (int m = 1; m < 3; m++)
		make_codepage_pieces(*find_codepage(labels[m]), &pieces[m]);
	for (int pass = 0; pass < PASSES; pass++) {
		double took[3][3];
		for (int t = 0; t < 3; t++) {
			for (int m = 0; m < 3; m++) {
				timing once = {};
				encode_pass(texts[t].text, m == 0 ? nullptr
				    : &pieces[m], once);
				took[t][m] = once.best;
				if (times[t][m].best == 0 || once.best < times[t][m].best)
					times[t][m] = once;
			}
		}
		ratios.push_back(took[1][1] / took[0][0]);
	}
	std::sort(ratios.begin(), ratios.end());
	std::printf("%s; %zu MiB of each text in 64 KiB pieces, best of %d "
	    "passes, GB/s of input\n\n", processor().c_str(), mib, PASSES);
	std::printf("%-28s %6s %9s %18s %11s\n", "text", "high", "default",
	    "/C:windows-1250", "/C:koi8-r");
	for (int t = 0; t < 3; t++) {
		std::printf("%-28s %5.1f%% %9.2f %18.2f %11.2f\n", texts[t].name,
		    high_share(texts[t].text), speed(size, times[t][0]),
		    speed(size, times[t][1]), speed(size, times[t][2]));
	}
	std::printf("\n/C:windows-1250 on Polish prose / default on Latin-1 "
	    "prose, time (target <= 1.5):\n  best against best %.2f; median of "
	    "the passes' own ratios %.2f (quartiles %.2f-%.2f)\n",
	    times[1][1].best / times[0][0].best, ratios[PASSES / 2],
	    ratios[PASSES / 4], ratios[3 * PASSES / 4]);
	return 0;
}

int
one_file(const char *name, const char *option)
{
	const codepage *page = nullptr;
	byte_pieces pieces;
	timing t = {};

	if (option != nullptr) {
		if (std::strncmp(option, "/C:", 3) != 0 ||
		    (page = find_codepage(option + 3)) == nullptr) {
			std::fprintf(stderr, "encode_file: unknown %s\n", option);
			return 2;
		}
		make_codepage_pieces(*page, &pieces);
	}
	std::ifstream file(name, std::ios::binary);
	std::string all((std::istreambuf_iterator<char>(file)),
	    std::istreambuf_iterator<char>());
	for (int pass = 0; pass < 3; pass++)
		encode_pass(all, page != nullptr ? &pieces : nullptr, t);
	std::printf("%zu bytes in, %llu out: %.3f s, %.2f GB/s of input\n",
	    all.size(), static_cast<unsigned long long>(t.written), t.best,
	    speed(all.size(), t));
	return 0;
}

} // namespace

int
main(int argc, char *argv[])
{
	if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--side-by-side") == 0)
		return side_by_side(argc == 3 ? std::strtoul(argv[2], nullptr, 10)
		    : 16);
	if (argc == 2 || argc == 3)
		return one_file(argv[1], argc == 3 ? argv[2] : nullptr);
	std::fputs("usage: encode_file FILE [/C:NAME]\n"
	    "       encode_file --side-by-side [MIB]\n", stderr);
	return 2;
}
