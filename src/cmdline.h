#pragma once

#include <cstddef>

struct named_encoding;

// True when any option argument, argv[3] onward, asks to overwrite: one
// that begins with "/", has no other "/" in it, and holds "/O" once its
// letters are upper-cased. /O, /o and /Overwrite count; x/oy, -O and a
// path such as docs/overview.txt or /opt/x.txt do not.
bool overwrite_requested(int argc, const char *const argv[]);

// True when any option argument, argv[3] onward, is exactly /U or /u:
// the input is read as UTF-8. /UO is not /U.
bool utf8_requested(int argc, const char *const argv[]);

// True when any option argument, argv[3] onward, is exactly /L or /l:
// the input may be of any size. /LU is not /L.
bool large_requested(int argc, const char *const argv[]);

// True when any option argument, argv[3] onward, is exactly /B or /b: a
// folder run converts binary files too. /BO is not /B.
bool binary_requested(int argc, const char *const argv[]);

// Sets *named to the encoding that the option arguments, argv[3] onward,
// name with /C:NAME or /c:NAME (NAME: everything after the first colon, as
// find_encoding reads it), or to none (no page, no decoder) where none
// does. False where a name is no such encoding, or two name different
// ones. /C and /Cx, with no colon, are not this option.
bool codepage_requested(int argc, const char *const argv[],
    named_encoding *named);

// True when arg is exactly one of the option words, in either case (/O,
// /U, /L, /B), or a /C:NAME. As the output name it is a forgotten name, not a
// file to create.
bool is_option_word(const char *arg);

// True when name, as a run's input or output name, stands for its
// standard input or output: exactly "-". A file of that name is "./-".
bool is_standard_stream(const char *name);

// True when the two names are the same text, ignoring the case of the
// ASCII letters A to Z only. Nothing else is folded or resolved.
bool same_name(const char *a, const char *b);

// True when the only argument asks for the usage screen: --help, -h or
// /?. Nothing else is read then.
bool help_requested(int argc, const char *const argv[]);

// True when the only argument is --version.
bool version_requested(int argc, const char *const argv[]);

// True when the only argument, or any option argument (argv[3] onward),
// is /C:? or /c:?: the encodings are listed, and nothing converted.
bool encodings_requested(int argc, const char *const argv[]);

// The NAME of the first /C:NAME among the option arguments that names no
// encoding, or nullptr.
const char *unknown_encoding_name(int argc, const char *const argv[]);

// True when arg, an option argument, does nothing: it is none of the
// words above, nor a /C:NAME, nor a word that asks to overwrite. Then
// hint, of capacity bytes, gets the option it most likely meant ("/O" for
// -O and --overwrite, "/C:latin2" for /C=latin2), or "" where none.
bool ignored_option(const char *arg, char *hint, size_t capacity);
