#pragma once

#include <cstddef>
#include <string>

// Prose that does not repeat: words drawn at random, in a fixed sequence,
// from a list of a language's common words, with spaces, commas and full
// stops between them; size bytes of it in an 8-bit encoding.

// Polish in windows-1250: about 7% of its bytes 0x80 and up.
std::string polish_text(size_t size);

// Russian in KOI8-R: every letter 0x80 and up.
std::string russian_text(size_t size);
