#pragma once

// What a folder run prints, as the end-to-end tests expect it.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "messages.h"
#include "program.h"

// A relative path as the program prints it: with the platform's separator.
inline std::string
shown(std::string path)
{
	for (char &c : path) {
		if (c == '/' && target().windows)
			c = '\\';
	}
	return path;
}

// The report of a folder run: the banner, "path: line" for each entry in
// the order given, and the total line.
inline std::string
folder_report(const std::vector<std::pair<std::string, std::string>> &lines,
    long long converted, long long failed, long long replaced)
{
	std::string text = BANNER_TEXT;
	char total[256];

	for (const auto &[path, line] : lines)
		text += shown(path) + ": " + line;
	std::snprintf(total, sizeof total, FOLDER_TOTAL_FORMAT, converted,
	    failed, replaced);
	return console(text + total);
}

// The line a run of one file prints after the banner, with line feeds
// (folder_report makes them CR LF where the platform prints those).
inline std::string
folder_line(const Outcome &o)
{
	std::string plain;

	for (char c : expected_out(o).substr(console(BANNER_TEXT).size())) {
		if (c != '\r')
			plain += c;
	}
	return plain;
}
