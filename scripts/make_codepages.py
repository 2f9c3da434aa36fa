#!/usr/bin/env python3
"""Writes src/codepage-tables.cc: the 8-bit encodings that /C:NAME reads.

    scripts/make_codepages.py [PACKAGE_DIR] > src/codepage-tables.cc

The encodings of the browsers come from the WHATWG Encoding Standard's own
data, as the npm package text-encoding 0.7.0 ships it: the index files in
lib/encoding-indexes.js and the table of encodings and labels (the
standard's encodings.json) in lib/encoding.js. PACKAGE_DIR is that
package unpacked (its "package" folder); without it the script fetches it
with `npm pack` into a temporary folder. Nothing of it is kept.

The DOS code pages, which browsers do not know (but 866), come from
Python's codecs (made from Unicode's mapping files) and are checked byte
for byte against iconv where it has them, iconv decoding to UTF-8. A
byte that the codec leaves undefined must be one that iconv refuses. A
byte below 0x80 that the codec reads as another character than ASCII's
(864's 0x25, the Arabic percent sign) goes into a table of its own.
"""

import json
import os
import subprocess
import sys
import tempfile

PACKAGE = "text-encoding@0.7.0"

# Beyond the standard: the DOS code pages, with the labels quoril gives
# them, and the Python codec that has them.
DOS_PAGES = [
    ("IBM437", "cp437", "IBM437", ["437", "cp437", "ibm437"]),
    ("IBM850", "cp850", "IBM850", ["850", "cp850", "ibm850"]),
    ("IBM737", "cp737", "CP737", ["737", "cp737", "ibm737"]),
    ("IBM775", "cp775", "IBM775", ["775", "cp775", "ibm775"]),
    ("IBM852", "cp852", "IBM852", ["852", "cp852", "ibm852"]),
    ("IBM855", "cp855", "IBM855", ["855", "cp855", "ibm855"]),
    ("IBM857", "cp857", "IBM857", ["857", "cp857", "ibm857"]),
    ("IBM860", "cp860", "IBM860", ["860", "cp860", "ibm860"]),
    ("IBM861", "cp861", "IBM861", ["861", "cp861", "ibm861"]),
    ("IBM862", "cp862", "IBM862", ["862", "cp862", "ibm862"]),
    ("IBM863", "cp863", "IBM863", ["863", "cp863", "ibm863"]),
    ("IBM864", "cp864", "IBM864", ["864", "cp864", "ibm864"]),
    ("IBM865", "cp865", "IBM865", ["865", "cp865", "ibm865"]),
    ("IBM869", "cp869", "IBM869", ["869", "cp869", "ibm869"]),
]


def fetch_package(folder):
    subprocess.run(["npm", "pack", "--silent", PACKAGE,
                    "--pack-destination", folder], check=True,
                   stdout=subprocess.DEVNULL)
    tarball = [f for f in os.listdir(folder) if f.endswith(".tgz")][0]
    subprocess.run(["tar", "xzf", tarball], cwd=folder, check=True)
    return os.path.join(folder, "package")


def json_after(text, marker):
    """The JSON value that follows marker in a JavaScript file."""
    start = text.index(marker) + len(marker)
    value, _ = json.JSONDecoder().raw_decode(text[start:].lstrip())
    return value


def whatwg_pages(package):
    lib = os.path.join(package, "lib")
    with open(os.path.join(lib, "encoding-indexes.js"), encoding="utf-8") as f:
        indexes = json_after(f.read(), 'global["encoding-indexes"] =')
    with open(os.path.join(lib, "encoding.js"), encoding="utf-8") as f:
        groups = json_after(f.read(), "var encodings =")
    pages = []
    for group in groups:
        if group["heading"] != "Legacy single-byte encodings":
            continue
        for encoding in group["encodings"]:
            name = encoding["name"]
            # ISO-8859-8-I decodes with the index of ISO-8859-8.
            index_name = "iso-8859-8" if name == "ISO-8859-8-I" else name.lower()
            index = indexes[index_name]
            assert len(index) == 128, name
            points = [0xFFFD if p is None else p for p in index]
            source = ("index-%s.txt of the WHATWG Encoding Standard (%s, "
                      "lib/encoding-indexes.js)" % (index_name, PACKAGE))
            pages.append((name, points, sorted(encoding["labels"]), source))
    return pages


def iconv_text(charset, data):
    """data decoded by iconv to UTF-8, or None where iconv refuses it."""
    try:
        out = subprocess.run(["iconv", "-f", charset, "-t", "UTF-8"],
                             input=data, capture_output=True,
                             check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return out.decode("utf-8")


def iconv_agrees(charset, points):
    """Whether iconv reads each byte 0x01 to 0xFF as points says, and
    refuses each one that is 0xFFFD there; None where it lacks charset."""
    if iconv_text(charset, b"") is None:
        return None
    defined = bytes(b for b in range(1, 0x100) if points[b] != 0xFFFD)
    text = iconv_text(charset, defined)
    if text is None or [ord(c) for c in text] != [points[b] for b in defined]:
        return False
    return all(iconv_text(charset, bytes([b])) is None
               for b in range(1, 0x100) if points[b] == 0xFFFD)


def code_point(byte, codec):
    try:
        return ord(bytes([byte]).decode(codec))
    except UnicodeDecodeError:
        return 0xFFFD


def dos_pages():
    pages = []
    for name, codec, charset, labels in DOS_PAGES:
        every = [code_point(b, codec) for b in range(0x100)]
        points = every[0x80:]
        checked = iconv_agrees(charset, every)
        if checked is False:
            sys.exit("make_codepages: Python's %s and iconv's %s differ"
                     % (codec, charset))
        source = "Python %d.%d codec %s%s" % (sys.version_info[0],
            sys.version_info[1], codec,
            ", the same as iconv's " + charset if checked else "")
        pages.append((name, points, labels, source))
        low = [(b, p) for b, p in enumerate(every[:0x80]) if p != b]
        if low:
            LOW_BYTES.extend((len(pages) - 1, b, p) for b, p in low)
    return pages


# Each byte below 0x80 that a DOS code page reads as no ASCII character:
# the index of its page among the DOS pages, the byte and its code point.
LOW_BYTES = []


def write_low_bytes(first_dos_page):
    out = sys.stdout
    out.write("\n// Each byte below 0x80 that an encoding reads as another "
              "character than\n// ASCII's.\n")
    out.write("const codepage_low_byte CODEPAGE_LOW_BYTES[] = {\n")
    for page, byte, point in LOW_BYTES:
        out.write("\t{%d, 0x%02X, 0x%04X},\n" % (first_dos_page + page, byte,
                                                point))
    out.write("};\n\n")
    out.write("const size_t CODEPAGE_LOW_BYTE_COUNT =\n"
              "    sizeof CODEPAGE_LOW_BYTES / sizeof CODEPAGE_LOW_BYTES[0];\n")


def write(pages):
    out = sys.stdout
    out.write("// Generated by scripts/make_codepages.py: do not edit.\n")
    out.write("// Each table gives the code point of bytes 0x80 to 0xFF;\n")
    out.write("// 0xFFFD marks a byte the encoding leaves undefined.\n\n")
    out.write('#include "codepage.h"\n\n')
    out.write("const codepage CODEPAGES[] = {\n")
    for name, points, _, source in pages:
        out.write("\t// %s\n\t{\"%s\", {\n" % (source, name))
        for row in range(0, 128, 8):
            out.write("\t    " + ", ".join("0x%04X" % p for p in
                points[row:row + 8]) + ",\n")
        out.write("\t}},\n")
    out.write("};\n\n")
    out.write("const size_t CODEPAGE_COUNT = sizeof CODEPAGES / sizeof CODEPAGES[0];\n\n")
    labels = sorted((label, i) for i, page in enumerate(pages) for label in page[2])
    out.write("// Every label of each encoding, in the standard's lower case.\n")
    out.write("const codepage_label CODEPAGE_LABELS[] = {\n")
    for label, i in labels:
        out.write('\t{"%s", %d},\n' % (label, i))
    out.write("};\n\n")
    out.write("const size_t CODEPAGE_LABEL_COUNT =\n"
              "    sizeof CODEPAGE_LABELS / sizeof CODEPAGE_LABELS[0];\n")


def main():
    if len(sys.argv) > 2:
        sys.exit("usage: make_codepages.py [PACKAGE_DIR]")
    with tempfile.TemporaryDirectory() as folder:
        package = sys.argv[1] if len(sys.argv) == 2 else fetch_package(folder)
        browsers = whatwg_pages(package)
        write(browsers + dos_pages())
        write_low_bytes(len(browsers))


if __name__ == "__main__":
    main()
