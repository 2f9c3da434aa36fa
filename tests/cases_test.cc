// End-to-end tests, the table of cases: runs of every kind, each judged by
// its exact standard output, an empty standard error, its exit status and
// the files it leaves; and the exit status and report of a run as such.
//
// The same tests run against the Linux build and, under Wine, the Windows
// build (see end_to_end.h).

#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "end_to_end.h"
#include "messages.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

struct Case {
	const char *name;
	Files before;
	std::vector<std::string> args;
	Outcome outcome;
	Files changed; // what the run adds or rewrites; the rest stays
	bool posix_only = false;
};

void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

std::vector<Case>
cases()
{
	const std::string cafe = "caf\xE9";
	const std::string cafe_html = "caf&#233;";
	const std::string e9 = "\xE9";
	const std::string ref = "&#233;";
	// Every byte value in turn, 256 times over: the output's writes end
	// inside references, ASCII runs and dropped NULs alike.
	std::string every_byte, every_byte_html;
	for (int i = 0; i < 65536; i++) {
		auto c = static_cast<unsigned char>(i);
		every_byte += static_cast<char>(c);
		if (c >= 0x80)
			every_byte_html += "&#" + std::to_string(c) + ";";
		else if (c != 0)
			every_byte_html += static_cast<char>(c);
	}

	return {
	    {"no arguments", {}, {}, usage(), {}},
	    {"one argument", {{"a.txt", "x"}}, {"a.txt"}, usage(), {}},
	    {"converts", {{"a.txt", cafe}}, {"a.txt", "a.htm"}, replaced(1),
		{{"a.htm", cafe_html}}},
	    {"drops NUL and keeps the rest",
		{{"a.txt", std::string("A\0B&<\r\n\n\r", 9)}}, {"a.txt", "a.htm"},
		replaced(0), {{"a.htm", "AB&<\r\n\n\r"}}},
	    {"empty input", {{"a.txt", ""}}, {"a.txt", "a.htm"}, replaced(0),
		{{"a.htm", ""}}},
	    {"names differ only in case", {{"A.HTM", cafe}}, {"A.HTM", "a.htm"},
		failed(ERROR_SAME_NAMES, NO_CODE), {}},
	    {"output exists", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"output exists is checked before the input", {{"a.htm", "old"}},
		{"missing.txt", "a.htm"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"/O overwrites", {{"a.txt", cafe}, {"a.htm", "a much longer old text"}},
		{"a.txt", "a.htm", "/O"}, replaced(1), {{"a.htm", cafe_html}}},
	    {"/o overwrites", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/o"}, replaced(1), {{"a.htm", cafe_html}}},
	    {"/Overwrite overwrites", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/Overwrite"}, replaced(1), {{"a.htm", cafe_html}}},
	    // An option argument begins with its only slash: a path is
	    // never one, so a shell's docs/*.txt cannot turn on /O.
	    {"x/oy is no option", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "junk", "x/oy"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"a path is no option",
		{{"a.txt", cafe}, {"b.txt", "only copy"}, {"docs", DIR}},
		{"a.txt", "b.txt", "docs/overview.txt"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"an absolute path is no option", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/opt/x.txt"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    // An option word where the output name belongs: the name was
	    // left out, and nothing is created.
	    {"/O as the output name", {{"a.txt", cafe}}, {"a.txt", "/O"}, usage(),
		{}},
	    {"/o as the output name, a name after it", {{"a.txt", cafe}},
		{"a.txt", "/o", "a.htm"}, usage(), {}},
	    {"/U as the output name", {{"a.txt", cafe}}, {"a.txt", "/U"}, usage(),
		{}},
	    {"O is no option", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "O"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"dash O is no option", {{"a.txt", cafe}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "-O"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"/O first is the input name", {{"a.htm", "old"}}, {"/O", "a.htm"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"/O first, missing input", {}, {"/O", "a.htm"},
		failed(ERROR_OPEN_INPUT, NOT_FOUND), {}},
	    {"in place with /O", {{"a.htm", cafe}}, {"./a.htm", "a.htm", "/O"},
		replaced(1), {{"a.htm", cafe_html}}},
	    {"in place without /O", {{"a.htm", cafe}}, {"./a.htm", "a.htm"},
		failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"missing input", {}, {"missing.txt", "a.htm"},
		failed(ERROR_OPEN_INPUT, NOT_FOUND), {}},
	    {"directory as output", {{"a.txt", cafe}, {"d", DIR}}, {"a.txt", "d"},
		failed(ERROR_CREATE_OUTPUT, ALREADY_EXISTS), {}},
	    {"directory as output with /O", {{"a.txt", cafe}, {"d", DIR}},
		{"a.txt", "d", "/O"}, failed(ERROR_CREATE_OUTPUT, IS_DIRECTORY), {}},
	    {"output in a missing folder", {{"a.txt", cafe}}, {"a.txt", "no/a.htm"},
		failed(ERROR_CREATE_OUTPUT, PATH_NOT_FOUND), {}},
	    {"full disk", {{"a.txt", cafe}}, {"a.txt", "/dev/full", "/O"},
		failed(ERROR_WRITE_OUTPUT, DISK_FULL), {}},
	    {"largest input", {{"a.txt", repeat("a", 65536)}}, {"a.txt", "a.htm"},
		replaced(0), {{"a.htm", repeat("a", 65536)}}},
	    {"largest input, all replaced", {{"a.txt", repeat("\xFF", 65536)}},
		{"a.txt", "a.htm"}, replaced(65536),
		{{"a.htm", repeat("&#255;", 65536)}}},
	    {"largest input, every byte value", {{"a.txt", every_byte}},
		{"a.txt", "a.htm"}, replaced(32768), {{"a.htm", every_byte_html}}},
	    {"input one byte too large", {{"a.txt", repeat("a", 65537)}},
		{"a.txt", "a.htm"}, failed(ERROR_INPUT_TOO_LARGE, TOO_LARGE), {}},
	    {"253 replaced", {{"a.txt", repeat(e9, 253)}}, {"a.txt", "a.htm"},
		replaced(253), {{"a.htm", repeat(ref, 253)}}},
	    {"254 replaced", {{"a.txt", repeat(e9, 254)}}, {"a.txt", "a.htm"},
		replaced(254), {{"a.htm", repeat(ref, 254)}}},
	    {"255 replaced", {{"a.txt", repeat(e9, 255)}}, {"a.txt", "a.htm"},
		replaced(255), {{"a.htm", repeat(ref, 255)}}},
	    {"256 replaced", {{"a.txt", repeat(e9, 256)}}, {"a.txt", "a.htm"},
		replaced(256), {{"a.htm", repeat(ref, 256)}}},
	    // UTF-8 mode.
	    {"/U decodes UTF-8", {{"a.txt", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"}},
		{"a.txt", "a.htm", "/U"}, replaced(3),
		{{"a.htm", "caf&#233; &#8364; &#128512;"}}},
	    {"/u keeps Latin-1 right", {{"a.txt", cafe}}, {"a.txt", "a.htm", "/u"},
		replaced(1), {{"a.htm", cafe_html}}},
	    {"/U drops a byte-order mark at the start only",
		{{"a.txt", "\xEF\xBB\xBF" "a\xEF\xBB\xBF"}}, {"a.txt", "a.htm", "/U"},
		replaced(1), {{"a.htm", "a&#65279;"}}},
	    {"/U then /O", {{"a.txt", "caf\xC3\xA9"}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/U", "/O"}, replaced(1), {{"a.htm", cafe_html}}},
	    {"/O then /U", {{"a.txt", "caf\xC3\xA9"}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/O", "/U"}, replaced(1), {{"a.htm", cafe_html}}},
	    // "/UO" holds no "/O" and is not "/U": it is ignored.
	    {"/UO is no UTF-8", {{"a.txt", "caf\xC3\xA9"}},
		{"a.txt", "a.htm", "/UO"}, replaced(2),
		{{"a.htm", "caf&#195;&#169;"}}},
	    {"/UO is no overwrite", {{"a.txt", "caf\xC3\xA9"}, {"a.htm", "old"}},
		{"a.txt", "a.htm", "/UO"}, failed(ERROR_OUTPUT_EXISTS, NO_CODE), {}},
	    {"/U 300 characters", {{"a.txt", repeat("\xC3\xA9", 300)}},
		{"a.txt", "a.htm", "/U"}, replaced(300), {{"a.htm", repeat(ref, 300)}}},
	    {"/U largest input of three-byte characters",
		{{"a.txt", repeat("\xE2\x82\xAC", 21845) + "a"}},
		{"a.txt", "a.htm", "/U"}, replaced(21845),
		{{"a.htm", repeat("&#8364;", 21845) + "a"}}},
	    // Reading process memory at address 0 fails with EIO.
	    {"unreadable input", {}, {"/proc/self/mem", "a.htm"},
		failed(ERROR_READ_INPUT, IO_ERROR), {}, true},
	};
}

class QuorilCase : public Quoril, public ::testing::WithParamInterface<Case> {
};

TEST_P(QuorilCase, Runs)
{
	const Case &c = GetParam();
	if (c.posix_only)
		POSIX_ONLY();
	make(c.before);
	// Nor anything at the root, where an option word taken for a name
	// would land (on Windows too: Wine's drive Z: is the root).
	const char *const at_root[] = {"/O", "/o", "/U"};
	std::vector<bool> there;
	for (const char *name : at_root)
		there.push_back(fs::exists(name));

	expect_files(c.args, c.outcome, c.before, c.changed);
	for (size_t i = 0; i < std::size(at_root); i++)
		EXPECT_EQ(fs::exists(at_root[i]), there[i]) << at_root[i];
}

std::string
case_name(const ::testing::TestParamInfo<Case> &info)
{
	std::string name;

	for (const char *p = info.param.name; *p != '\0'; p++)
		name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	return name;
}

INSTANTIATE_TEST_SUITE_P(Table, QuorilCase, ::testing::ValuesIn(cases()), case_name);

// Wine hands Linux only the low 8 bits of an exit code; cmd reads the
// whole code through Windows itself.
TEST_F(Quoril, FullExitCodeOnWindows)
{
	WINDOWS_ONLY();
	std::string program = "Z:" + target().program;
	for (char &c : program)
		c = c == '/' ? '\\' : c;
	make({{"a.txt", repeat("\xE9", 1000)},
	    {"status.bat", "@" + program + " a.txt a.htm > NUL\r\n"
		"@echo %ERRORLEVEL%\r\n"
		"@" + program + " a.txt a.htm > NUL\r\n"
		"@echo %ERRORLEVEL%\r\n"}});

	std::vector<std::string> command = launch("cmd");
	command.insert(command.end(), {"/c", "status.bat"});
	Result r = run_program(command, work_, root_);
	EXPECT_EQ(r.out, "1000\r\n-1\r\n");
	EXPECT_EQ(slurp(work_ / "a.htm"), repeat("&#233;", 1000));
}

// A report that cannot be written is a failed run: the file work stands,
// the exit status says error.
TEST_F(Quoril, UnwritableStandardOutputIsAnError)
{
	make({{"a.txt", "caf\xE9"}});
	std::vector<std::string> command = launch(target().program);
	command.insert(command.end(), {"a.txt", "a.htm", "/O"});
	int in = open("/dev/null", O_RDONLY | O_CLOEXEC);

	pid_t pid = start_program(command, work_, in, "/dev/full", root_ / "err");
	EXPECT_EQ(wait_program(pid), expected_status(failed(ERROR_WRITE_OUTPUT, NO_CODE)));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
	fs::remove(work_ / "a.htm");

	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	close(fds[0]);
	pid = start_program(command, work_, in, fds[1], root_ / "err");
	close(fds[1]);
	EXPECT_EQ(wait_program(pid), expected_status(failed(ERROR_WRITE_OUTPUT, NO_CODE)));
	EXPECT_EQ(slurp(work_ / "a.htm"), "caf&#233;");
	close(in);
}

} // namespace
