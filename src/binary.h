#pragma once

#include <cstddef>

// Whether a folder run leaves a file alone as binary: true when the
// first size bytes of the file, data (the first piece the run reads),
// start with the mark of a format that is never text. Images and
// documents: PNG, JPEG, GIF, PDF; archives: ZIP, gzip, bzip2, xz, zstd;
// programs: ELF, and PE, known by its header (MZ, then at the offset that
// MZ header gives, within data, "PE" and two NUL bytes), never by "MZ"
// alone. Nothing else makes a file binary: NUL bytes are dropped from
// text, not taken for a mark.
bool starts_binary(const unsigned char *data, size_t size);
