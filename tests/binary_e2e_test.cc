// End-to-end tests of binary files: a folder run leaves them alone, /B
// converts them, and a run of one file converts whatever it is given.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "folder_report.h"
#include "messages.h"
#include "program.h"
#include "reference.h"

namespace {

// A PE program's first 512 bytes: "MZ", at 0x3C the offset of its PE
// header, and the header there, with bytes 0x80 and up around it.
std::string
pe_program()
{
	std::string data(512, '\xE9');
	data.replace(0, 2, "MZ");
	data.replace(0x3C, 4, std::string("\x80\x00\x00\x00", 4));
	data.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
	return data;
}

// The first bytes of a file of each format, and some of its data.
const std::vector<std::pair<std::string, std::string>> BINARIES = {
    {"a.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\xE9\xE9", 18)},
    {"b.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11)},
    {"c.gif", std::string("GIF89a\x01\x00\x01\x00\x80\xFF", 12)},
    {"d.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"},
    {"e.zip", std::string("PK\x03\x04\x14\0\0\0\x08\0\xE9", 11)},
    {"f.gz", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03\xCB\x48", 12)},
    {"g.bz2", "BZh91AY&SY\xE9\xAA"},
    {"h.xz", std::string("\xFD" "7zXZ\0\0\x04\xE6\xD6", 10)},
    {"i.zst", "\x28\xB5\x2F\xFD\x24\x05\xE9"},
    {"j.elf", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\xF0", 11)},
    {"k.exe", pe_program()},
};

// Texts that look like none of them: NUL bytes padding Latin-1 text, as
// old editors left them, and a text that starts with "MZ".
const std::vector<std::pair<std::string, std::string>> TEXTS = {
    {"nul.txt", std::string("caf\xE9\0\0\0\0\0\0", 10)},
    {"only-nul.txt", std::string(600, '\0')},
    {"mz.txt", "MZ Kowalski, Gda\xF1sk: a letter of 1998 that was never "
        "sent, found in a drawer with the others.\n"},
};

class Binary : public Quoril {
protected:
	// Makes the files below folder, and returns the report of a run over
	// it: each binary file skipped, unless converted (/B), each text
	// converted.
	std::string
	make_tree(const std::string &folder, bool converted, long long *total)
	{
		std::vector<std::pair<std::string, std::string>> all = BINARIES;
		std::vector<std::pair<std::string, std::string>> lines;
		long long files = 0;

		all.insert(all.end(), TEXTS.begin(), TEXTS.end());
		std::sort(all.begin(), all.end());
		*total = 0;
		for (const auto &[name, content] : all) {
			make({{folder + "/" + name, content}});
			bool binary = name.find(".txt") == std::string::npos;
			if (binary && !converted) {
				lines.emplace_back(name, SKIPPED_BINARY_TEXT);
				continue;
			}
			Encoded e = reference(content);
			lines.emplace_back(name, folder_line(replaced(e.replaced)));
			*total += e.replaced;
			files++;
		}
		return folder_report(lines, files, 0, *total);
	}

	void
	expect_outputs(const std::string &folder, bool converted)
	{
		for (const auto &[name, content] : BINARIES) {
			if (converted)
				EXPECT_EQ(slurp(work_ / folder / name),
				    reference(content).text) << name;
			else
				EXPECT_FALSE(fs::exists(work_ / folder / name)) << name;
		}
		for (const auto &[name, content] : TEXTS)
			EXPECT_EQ(slurp(work_ / folder / name),
			    reference(content).text) << name;
	}
};

// A folder run leaves each binary format alone with a line of its own,
// counted neither as converted nor as failed, and writes no output for
// it; texts with NUL bytes or "MZ" at their start are converted. With /L
// the same is known from the first piece read.
TEST_F(Binary, FolderRunSkipsEachBinaryFormat)
{
	long long total;
	const std::string report = make_tree("in", false, &total);

	for (const char *large : {"", "/L"}) {
		const std::string out = *large != '\0' ? "out-l" : "out";
		std::vector<std::string> args = {"in", out};
		if (*large != '\0')
			args.emplace_back(large);
		Result r = run(args);
		EXPECT_EQ(r.out, report) << large;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, expected_status(replaced(total)));
		expect_outputs(out, false);
	}
}

// /B converts binary files as text, with /L too.
TEST_F(Binary, SlashBConvertsThem)
{
	long long total;
	const std::string report = make_tree("in", true, &total);

	for (const char *large : {"", "/L"}) {
		const std::string out = *large != '\0' ? "out-l" : "out";
		std::vector<std::string> args = {"in", out, "/B"};
		if (*large != '\0')
			args.emplace_back(large);
		Result r = run(args);
		EXPECT_EQ(r.out, report) << large;
		EXPECT_EQ(r.status, expected_status(replaced(total)));
		expect_outputs(out, true);
	}
}

// With /L a file larger than the first piece is known by that piece, and
// one that is not binary is converted whole, starting with it.
TEST_F(Binary, LargeFilesAreKnownByTheirFirstPiece)
{
	std::string png = BINARIES[0].second;
	std::string text = "MZ";
	while (png.size() < 200000)
		png += "\xE9\x01\x80";
	while (text.size() < 200000)
		text += "caf\xE9 ";
	make({{"in/big.png", png}, {"in/big.txt", text}});
	Encoded e = reference(text);

	Result r = run({"in", "out", "/L"});
	EXPECT_EQ(r.out, folder_report({{"big.png", SKIPPED_BINARY_TEXT},
	    {"big.txt", folder_line(replaced(e.replaced))}}, 1, 0, e.replaced));
	EXPECT_EQ(r.status, expected_status(replaced(e.replaced)));
	EXPECT_FALSE(fs::exists(work_ / "out/big.png"));
	EXPECT_TRUE(slurp(work_ / "out/big.txt") == e.text);

	r = run({"in", "out", "/L", "/B", "/O"});
	Encoded p = reference(png);
	EXPECT_EQ(r.status, expected_status(replaced(e.replaced + p.replaced)));
	EXPECT_TRUE(slurp(work_ / "out/big.png") == p.text);
}

// A run of one file converts what it is named, binary or not, with /L
// too.
TEST_F(Binary, SingleRunsConvertWhatTheyAreGiven)
{
	for (const auto &[name, content] : BINARIES) {
		make({{name, content}});
		Encoded e = reference(content);
		expect({name, name + ".htm"}, replaced(e.replaced));
		EXPECT_EQ(slurp(work_ / (name + ".htm")), e.text) << name;
	}
	const auto &[name, content] = BINARIES.back();
	expect({name, "l.htm", "/L"}, replaced(reference(content).replaced));
	EXPECT_EQ(slurp(work_ / "l.htm"), reference(content).text);
}

} // namespace
