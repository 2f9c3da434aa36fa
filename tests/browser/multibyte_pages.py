"""The browser checks of the encodings with a decoder of their own: for
each, through two of its labels, prose of its language (the translated
manual pages of this machine, in UTF-8, written in the encoding by
Python's codecs), the bytes of every pointer of its indexes, and byte-order
marks under an 8-bit and a multi-byte name. Used by browser_test.py.
"""

import base64
import glob
import gzip
import os
import re

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                    "data", "whatwg-encoding")


def index(name):
    table = {}
    with open(os.path.join(DATA, "index-%s.txt" % name), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            pointer, code_point = line.split("\t")[:2]
            table[int(pointer)] = int(code_point, 16)
    return table


def manual_prose(language, size=3000):
    """Text of the manual pages in /usr/share/man/LANGUAGE, without the
    characters that would be markup in a page, or None."""
    text = ""
    for path in sorted(glob.glob("/usr/share/man/%s/man*/*.gz" % language)):
        with gzip.open(path, "rb") as f:
            try:
                page = f.read().decode("utf-8")
            except UnicodeDecodeError:
                continue
        lines = [l for l in page.splitlines() if l and not l.startswith(".")
                 and not l.startswith("'")]
        text += re.sub(r"\\f[A-Z]|\\-|\\\(..|\\[e&]|[<>&\\\x00-\x1F]", " ",
                       " ".join(lines))
        if len(text) >= size:
            break
    return text[:size] if text else None


def sjis_pointer(p):
    lead, trail = divmod(p, 188)
    return bytes([lead + (0x81 if lead < 0x1F else 0xC1),
                  trail + (0x40 if trail < 0x3F else 0x41)])


def gb_pointer(p):
    lead, trail = divmod(p, 190)
    return bytes([lead + 0x81, trail + (0x40 if trail < 0x3F else 0x41)])


def gb_four(p):
    b1, rest = divmod(p, 12600)
    b2, rest = divmod(rest, 1260)
    b3, b4 = divmod(rest, 10)
    return bytes([b1 + 0x81, b2 + 0x30, b3 + 0x81, b4 + 0x30])


def big5_pointer(p):
    lead, trail = divmod(p, 157)
    return bytes([lead + 0x81, trail + (0x40 if trail < 0x3F else 0x62)])


def euc_kr_pointer(p):
    lead, trail = divmod(p, 190)
    return bytes([lead + 0x81, trail + 0x41])


def every_pointer(encoding):
    """The bytes of every pointer of the encoding's indexes."""
    if encoding == "Shift_JIS":
        pointers = sorted(set(index("jis0208")) | set(range(8836, 10716)))
        return (bytes(range(0xA1, 0xE0)) +
                b"".join(sjis_pointer(p) for p in pointers))
    if encoding == "EUC-JP":
        jis0208 = [p for p in index("jis0208") if p < 94 * 94]
        return (b"".join(bytes([0x8E, b]) for b in range(0xA1, 0xE0)) +
                b"".join(bytes([p // 94 + 0xA1, p % 94 + 0xA1])
                         for p in jis0208) +
                b"".join(bytes([0x8F, p // 94 + 0xA1, p % 94 + 0xA1])
                         for p in sorted(index("jis0212"))))
    if encoding == "ISO-2022-JP":
        jis0208 = [p for p in index("jis0208") if p < 94 * 94]
        return (b"\x1b(I" + bytes(range(0x21, 0x60)) + b"\x1b$B" +
                b"".join(bytes([p // 94 + 0x21, p % 94 + 0x21])
                         for p in jis0208) + b"\x1b(J\\~\x1b(B")
    if encoding in ("GBK", "gb18030"):
        ranges = sorted(index("gb18030-ranges"))
        fours = sorted(set(ranges) | {p + 1 for p in ranges} | {7457} |
                       set(range(189000, 189000 + 1000)) |
                       {p for p in range(0, 39420, 37)})
        return (b"\x80" + b"".join(gb_pointer(p) for p in
                                   sorted(index("gb18030"))) +
                b"".join(gb_four(p) for p in fours))
    if encoding == "Big5":
        return b"".join(big5_pointer(p) for p in sorted(index("big5")))
    if encoding == "EUC-KR":
        return b"".join(euc_kr_pointer(p) for p in sorted(index("euc-kr")))
    if encoding == "x-user-defined":
        return bytes(range(0x80, 0x100))
    # UTF-16: every code unit but the surrogates, then pairs and lone ones.
    units = [u for u in range(0x80, 0x10000) if not 0xD800 <= u <= 0xDFFF]
    codec = "utf-16-le" if encoding == "UTF-16LE" else "utf-16-be"
    order = "little" if encoding == "UTF-16LE" else "big"
    return ("".join(chr(u) for u in units) +
            "\U00010000\U0010FFFF\U0001F600").encode(codec) + b"".join(
        u.to_bytes(2, order) for u in (0xD800, 0x41, 0xDC00, 0x42, 0xDBFF))


# Each encoding: its two labels (the second given to quoril in upper
# case), the language of its prose and the Python codec that writes it.
MULTI_BYTE_PAGES = [
    ("Shift_JIS", "shift_jis", "windows-31j", "ja", "shift_jis"),
    ("EUC-JP", "euc-jp", "x-euc-jp", "ja", "euc_jp"),
    ("ISO-2022-JP", "iso-2022-jp", "csiso2022jp", "ja", "iso2022_jp"),
    ("GBK", "gbk", "gb2312", "zh_CN", "gbk"),
    ("gb18030", "gb18030", None, "zh_CN", "gb18030"),
    ("Big5", "big5", "big5-hkscs", "zh_TW", "big5"),
    ("EUC-KR", "euc-kr", "windows-949", "ko", "euc_kr"),
    ("UTF-16LE", "utf-16le", "utf-16", "ja", "utf-16-le"),
    ("UTF-16BE", "utf-16be", "unicodefffe", "zh_CN", "utf-16-be"),
    ("x-user-defined", "x-user-defined", None, None, None),
]


def error_bytes(encoding, size=6000):
    """Bytes that make many sequences of the encoding, good and bad, the
    same each run; no byte that would be markup in a page (<, &, >), no
    NUL or CR (which the page's parser changes)."""
    seed = sum(encoding.encode())
    escape = [0x1B, 0x24, 0x28, 0x42, 0x40, 0x4A, 0x49, 0x21, 0x30, 0x5C,
              0x7E, 0x0A, 0x0E, 0x41, 0x7F, 0x80, 0x31]
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) % 2 ** 32
        r = (x >> 16) & 0xFF
        if encoding == "ISO-2022-JP":
            b = escape[r % len(escape)]
        elif r % 3 == 0:
            b = 0x30 + r % 75
        else:
            b = r
        # Leave out the paths where the browser departs (DEPARTURES).
        if encoding == "EUC-JP" and out[-2:-1] == b"\x8f" and \
                0xA1 <= out[-1] <= 0xFE:
            b = 0xA1 + r % 94
        if encoding == "ISO-2022-JP" and out[-2:] in (b"\x1b$", b"\x1b("):
            b = 0x42
        if encoding == "Big5" and out[-1:] == b"\x88" and \
                b in (0x62, 0x64, 0xA3, 0xA5):
            b = 0x40
        if b not in (0x00, 0x0D, 0x26, 0x3C, 0x3E):
            out.append(b)
    # ISO-2022-JP: back to ASCII, as the page goes on after the text.
    return bytes(out) + (b"\x1b(B" if encoding == "ISO-2022-JP" else b"")


# Where Chromium departs from the standard: the label, the bytes, what the
# standard gives, what Chromium shows, and how they differ. Quoril must
# write what the standard gives.
DEPARTURES = [
    ("big5", "41886242886443", "A\u00ca\u0304B\u00ca\u030cC",
     "A\u0093\udf04B\u0093\udf0cC",
     "Big5 pointers 1133 and 1135 (and 1164, 1166), which give two code "
     "points each, come out garbled"),
    ("euc-jp", "8FA475A4C1", "\ufffdu\u3061", "\ufffdu\ufffd",
     "EUC-JP: after 8F and a lead byte that an ASCII byte ends, the next "
     "character is still read in JIS X 0212"),
    ("iso-2022-jp", "1B244230301B2480303021211B2842",
     "\u65ed\ufffd\ufffd\u65ed\u3000", "\u65ed\ufffd\u65ed\u3000",
     "ISO-2022-JP: an escape cut short (ESC $ or ESC ( and a byte that "
     "ends none) in the JIS X 0208 state gives back its $ or ( as a lead "
     "byte, which makes one error more than Chromium shows"),
]


def page_bytes(label, data, codec):
    """A page declared in label that holds data; for UTF-16 the markup is
    in UTF-16 too."""
    head = '<!doctype html><meta charset="%s"><title>t</title><p id="t">' \
        % label
    # HTML reads a UTF-16 label in a page as UTF-8: only a mark declares
    # UTF-16 there, and it leads to the same decoder.
    if codec == "utf-16-le":
        return b"\xff\xfe" + head.encode(codec) + data + "</p>".encode(codec)
    if codec == "utf-16-be":
        return b"\xfe\xff" + head.encode(codec) + data + "</p>".encode(codec)
    return head.encode() + data + b"</p>"


def checks(run, folder, add, encoded):
    """Adds the checks; encoded(text, codec) writes prose."""
    for n, (charset, first, second, language, codec) in enumerate(
            MULTI_BYTE_PAGES):
        prose = manual_prose(language) if language else None
        samples = [("every pointer", every_pointer(charset)),
                   ("errors", error_bytes(charset))]
        if prose:
            samples.append(("%s manual prose" % language,
                            encoded(prose, codec)))
        labels = [first] + ([second] if second else [])
        for k, label in enumerate(labels):
            given = label.upper() if k % 2 == 1 else label
            for s, (what, data) in enumerate(samples):
                check = {"quoril": run.convert(data, ["/L", "/C:" + given]),
                         "label": label, "charset": charset,
                         "c1_replaced": True}
                if charset == "x-user-defined":
                    # HTML reads this label in a page as windows-1252: the
                    # browser's TextDecoder shows its decoder instead.
                    check["decode"] = base64.b64encode(data).decode()
                else:
                    check["frame"] = "mb%d-%d-%d.html" % (n, k, s)
                    with open(os.path.join(folder, check["frame"]), "wb") as f:
                        f.write(page_bytes(label, data, codec))
                add("%s as /C:%s, %s, %d bytes" % (charset, given, what,
                                                   len(data)), check)
    for d, (label, hexs, standard, browser, what) in enumerate(DEPARTURES):
        data = bytes.fromhex(hexs)
        name = "departure%d.html" % d
        with open(os.path.join(folder, name), "wb") as f:
            f.write(page_bytes(label, data, None))
        add("known departure, %s" % what, {
            "quoril": run.convert(data, ["/C:" + label]), "frame": name,
            "label": label, "charset": label, "standard": standard,
            "browser": browser})
    text = "Notepad 日本語 中文 한국어 \U0001F600 é"
    marks = [
        ("UTF-16LE", b"\xff\xfe", "utf-16-le"),
        ("UTF-16BE", b"\xfe\xff", "utf-16-be"),
        ("UTF-8", b"\xef\xbb\xbf", "utf-8"),
    ]
    for m, (charset, mark, codec) in enumerate(marks):
        for label in ("windows-1252", "shift_jis"):
            name = "mark%d-%s.html" % (m, label)
            page = ('<!doctype html><meta charset="%s"><title>t</title>'
                    '<p id="t">%s</p>' % (label, text))
            with open(os.path.join(folder, name), "wb") as f:
                f.write(mark + page.encode(codec))
            add("%s mark under /C:%s" % (charset, label), {
                "quoril": run.convert(mark + text.encode(codec),
                                      ["/C:" + label]),
                "frame": name, "label": label, "charset": charset,
                "c1_replaced": True})


def names_in(tables):
    """The encodings of src/decode-tables.cc's labels."""
    with open(tables, encoding="utf-8") as f:
        return set(re.findall(r'^\t\{"[^"]+", DECODE_\w+, "([^"]+)"\},$',
                              f.read(), re.M)) | {"x-user-defined"}
