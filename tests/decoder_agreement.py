#!/usr/bin/env python3
"""The program's decoders against the plain reference (reference_decoder.py)
on random bytes.

    decoder_agreement.py QUORIL [LAUNCHER...]

For each encoding with a decoder of its own (and x-user-defined), a folder
of files of random bytes, biased towards the encoding's lead and trail
bytes so that most sequences are whole, some with a byte-order mark, is
converted by one folder run with /C:NAME, and once more with /L; every
output must be the reference's, and the run's total its total. The bytes
are the same on every run (fixed seeds).
"""

import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_decoder  # noqa: E402

# The encoding's name for the reference, a label for quoril, and bytes
# that its sequences are made of.
ENCODINGS = [
    ("Shift_JIS", "shift_jis", [0x81, 0x9F, 0xE0, 0xEF, 0xF0, 0xFC, 0x40,
                                0x7F, 0x80, 0xA0, 0xA1, 0xDF, 0xFD]),
    ("EUC-JP", "euc-jp", [0x8E, 0x8F, 0xA1, 0xFE, 0xDF, 0xE0, 0xB0]),
    ("ISO-2022-JP", "iso-2022-jp", [0x1B, 0x24, 0x28, 0x40, 0x42, 0x4A,
                                    0x49, 0x21, 0x7E, 0x5C, 0x0E, 0x0A]),
    ("gb18030", "gb18030", [0x81, 0x84, 0x90, 0xE3, 0xFE, 0x30, 0x31,
                            0x35, 0x39, 0x80, 0xFF, 0x40, 0x7F]),
    ("Big5", "big5", [0x81, 0x87, 0x88, 0xA1, 0xA4, 0xC8, 0xFE, 0x40, 0x62,
                      0x64, 0x7E, 0xA3, 0xA5]),
    ("EUC-KR", "euc-kr", [0x81, 0xA1, 0xB0, 0xC8, 0xC9, 0xFE, 0x41, 0x5A,
                          0x80, 0xFF]),
    ("UTF-16LE", "utf-16le", [0xD8, 0xDB, 0xDC, 0xDF, 0x00, 0x41, 0xFE,
                              0xFF]),
    ("UTF-16BE", "utf-16be", [0xD8, 0xDB, 0xDC, 0xDF, 0x00, 0x41, 0xFE,
                              0xFF]),
    ("x-user-defined", "x-user-defined", [0x80, 0xFF]),
]

MARKS = [b"\xEF\xBB\xBF", b"\xFF\xFE", b"\xFE\xFF"]


def random_bytes(rng, favoured, size):
    out = bytearray()
    for _ in range(size):
        r = rng.random()
        if r < 0.5:
            out.append(rng.choice(favoured))
        elif r < 0.75:
            out.append(rng.randrange(0x80, 0x100))
        else:
            out.append(rng.randrange(0, 0x80))
    return bytes(out)


def run(command, folder, label, options):
    out = os.path.join(folder, "out" + "".join(o.strip("/:") for o in options))
    done = subprocess.run(command + [os.path.join(folder, "in"), out,
                                     "/C:" + label] + options,
                          capture_output=True)
    return out, done


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: decoder_agreement.py QUORIL [LAUNCHER...]")
    command = sys.argv[2:] + [sys.argv[1]]
    failed = 0
    files = 0
    for n, (encoding, label, favoured) in enumerate(ENCODINGS):
        rng = random.Random(1000 + n)
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "in"))
            expected = {}
            for k in range(60):
                size = rng.choice([0, 1, 2, 3, 5, 17, 100, 1000, 5000])
                data = random_bytes(rng, favoured, size)
                if k % 10 == 9:
                    data = rng.choice(MARKS) + data
                name = "f%02d" % k
                with open(os.path.join(folder, "in", name), "wb") as f:
                    f.write(data)
                expected[name] = reference_decoder.as_html(
                    reference_decoder.decode(data, encoding))
            # One file of several pieces for /L.
            data = random_bytes(rng, favoured, 3 * 65536 + 77)
            with open(os.path.join(folder, "in", "large"), "wb") as f:
                f.write(data)
            expected["large"] = reference_decoder.as_html(
                reference_decoder.decode(data, encoding))
            total = sum(count for _, count in expected.values())
            for options in ([], ["/L"]):
                out, done = run(command, folder, label, options)
                report = done.stdout.decode(errors="replace")
                for name, (text, _) in sorted(expected.items()):
                    if name == "large" and not options:
                        continue
                    files += 1
                    path = os.path.join(out, name)
                    got = open(path, "rb").read() if os.path.exists(path) \
                        else None
                    if got != text.encode("ascii"):
                        failed += 1
                        print("%s %s %s: differs" % (encoding, name,
                              " ".join(options)))
                want = total - (0 if options else expected["large"][1])
                if "%d character(s) replaced." % want not in report:
                    failed += 1
                    print("%s %s: the total is not %d: %s" % (
                        encoding, " ".join(options), want, report[-200:]))
        print("%s: checked" % encoding)
    print("%d files, %d differ" % (files, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
