#!/usr/bin/env python3
"""A second, plain decoder of the multi-byte encodings, for the tests.

Written from the WHATWG Encoding Standard's text (encoding.bs) on its own:
an I/O queue of bytes with end-of-queue, each decoder's handler step for
step, the indexes read from the standard's index files (as the project
keeps them in data/whatwg-encoding), and "decode" with its byte-order mark
sniffing. Slow and literal on purpose; it shares nothing with src/.

    reference_decoder.py ENCODING FILE   prints the text quoril must write
                                         and, on stderr, its count

ENCODING is the encoding's name in encodings.json (Shift_JIS, gb18030,
UTF-16LE, ...).
"""

import os
import sys

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                    "whatwg-encoding")

END = "end-of-queue"
CONTINUE = "continue"
FINISHED = "finished"
ERROR = "error"

_indexes = {}


def index(name):
    """The index as {pointer: code point}."""
    if name not in _indexes:
        table = {}
        with open(os.path.join(DATA, "index-%s.txt" % name),
                  encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                pointer, code_point = line.split("\t")[:2]
                table[int(pointer)] = int(code_point, 16)
        _indexes[name] = table
    return _indexes[name]


def index_code_point(pointer, name):
    return None if pointer is None else index(name).get(pointer)


def gb18030_ranges_code_point(pointer):
    if (39419 < pointer < 189000) or pointer > 1237575:
        return None
    if pointer == 7457:
        return 0xE7C7
    ranges = index("gb18030-ranges")
    offset = max(p for p in ranges if p <= pointer)
    return ranges[offset] + pointer - offset


class Queue:
    """An I/O queue of bytes that ends in end-of-queue."""

    def __init__(self, data):
        self.items = list(data) + [END]
        self.at = 0

    def read(self):
        item = self.items[self.at]
        if item is not END:
            self.at += 1
        return item

    def restore(self, items):
        self.items[self.at:self.at] = list(items)


def is_ascii(b):
    return b is not END and b <= 0x7F


def in_range(b, low, high):
    return b is not END and low <= b <= high


class UTF8:
    def __init__(self):
        self.code_point = self.seen = self.needed = 0
        self.lower, self.upper = 0x80, 0xBF

    def handle(self, queue, b):
        if b is END and self.needed != 0:
            self.needed = 0
            return ERROR
        if b is END:
            return FINISHED
        if self.needed == 0:
            if b <= 0x7F:
                return b
            if 0xC2 <= b <= 0xDF:
                self.needed = 1
                self.code_point = b & 0x1F
            elif 0xE0 <= b <= 0xEF:
                if b == 0xE0:
                    self.lower = 0xA0
                if b == 0xED:
                    self.upper = 0x9F
                self.needed = 2
                self.code_point = b & 0xF
            elif 0xF0 <= b <= 0xF4:
                if b == 0xF0:
                    self.lower = 0x90
                if b == 0xF4:
                    self.upper = 0x8F
                self.needed = 3
                self.code_point = b & 0x7
            else:
                return ERROR
            return CONTINUE
        if not self.lower <= b <= self.upper:
            self.code_point = self.needed = self.seen = 0
            self.lower, self.upper = 0x80, 0xBF
            queue.restore([b])
            return ERROR
        self.lower, self.upper = 0x80, 0xBF
        self.code_point = (self.code_point << 6) | (b & 0x3F)
        self.seen += 1
        if self.seen != self.needed:
            return CONTINUE
        c = self.code_point
        self.code_point = self.needed = self.seen = 0
        return c


class UTF16:
    def __init__(self, big_endian):
        self.lead_byte = None
        self.lead_surrogate = None
        self.big_endian = big_endian

    def handle(self, queue, b):
        if b is END and (self.lead_byte is not None or
                         self.lead_surrogate is not None):
            self.lead_byte = self.lead_surrogate = None
            return ERROR
        if b is END:
            return FINISHED
        if self.lead_byte is None:
            self.lead_byte = b
            return CONTINUE
        if self.big_endian:
            unit = (self.lead_byte << 8) + b
        else:
            unit = (b << 8) + self.lead_byte
        self.lead_byte = None
        if self.lead_surrogate is not None:
            lead = self.lead_surrogate
            self.lead_surrogate = None
            if 0xDC00 <= unit <= 0xDFFF:
                return 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00)
            byte1, byte2 = unit >> 8, unit & 0xFF
            queue.restore([byte1, byte2] if self.big_endian
                          else [byte2, byte1])
            return ERROR
        if 0xD800 <= unit <= 0xDBFF:
            self.lead_surrogate = unit
            return CONTINUE
        if 0xDC00 <= unit <= 0xDFFF:
            return ERROR
        return unit


class GB18030:
    def __init__(self):
        self.first = self.second = self.third = 0

    def handle(self, queue, b):
        if b is END and self.first == self.second == self.third == 0:
            return FINISHED
        if b is END:
            self.first = self.second = self.third = 0
            return ERROR
        if self.third != 0:
            if not 0x30 <= b <= 0x39:
                queue.restore([self.second, self.third, b])
                self.first = self.second = self.third = 0
                return ERROR
            c = gb18030_ranges_code_point(
                (self.first - 0x81) * (10 * 126 * 10) +
                (self.second - 0x30) * (10 * 126) +
                (self.third - 0x81) * 10 + b - 0x30)
            self.first = self.second = self.third = 0
            return ERROR if c is None else c
        if self.second != 0:
            if 0x81 <= b <= 0xFE:
                self.third = b
                return CONTINUE
            queue.restore([self.second, b])
            self.first = self.second = 0
            return ERROR
        if self.first != 0:
            if 0x30 <= b <= 0x39:
                self.second = b
                return CONTINUE
            lead = self.first
            self.first = 0
            pointer = None
            offset = 0x40 if b < 0x7F else 0x41
            if 0x40 <= b <= 0x7E or 0x80 <= b <= 0xFE:
                pointer = (lead - 0x81) * 190 + (b - offset)
            c = index_code_point(pointer, "gb18030")
            if c is not None:
                return c
            if is_ascii(b):
                queue.restore([b])
            return ERROR
        if is_ascii(b):
            return b
        if b == 0x80:
            return 0x20AC
        if 0x81 <= b <= 0xFE:
            self.first = b
            return CONTINUE
        return ERROR


class Big5:
    PAIRS = {1133: (0x00CA, 0x0304), 1135: (0x00CA, 0x030C),
             1164: (0x00EA, 0x0304), 1166: (0x00EA, 0x030C)}

    def __init__(self):
        self.lead = 0

    def handle(self, queue, b):
        if b is END and self.lead != 0:
            self.lead = 0
            return ERROR
        if b is END:
            return FINISHED
        if self.lead != 0:
            lead = self.lead
            self.lead = 0
            pointer = None
            offset = 0x40 if b < 0x7F else 0x62
            if 0x40 <= b <= 0x7E or 0xA1 <= b <= 0xFE:
                pointer = (lead - 0x81) * 157 + (b - offset)
            if pointer in self.PAIRS:
                return self.PAIRS[pointer]
            c = index_code_point(pointer, "big5")
            if c is not None:
                return c
            if is_ascii(b):
                queue.restore([b])
            return ERROR
        if is_ascii(b):
            return b
        if 0x81 <= b <= 0xFE:
            self.lead = b
            return CONTINUE
        return ERROR


class EUCJP:
    def __init__(self):
        self.jis0212 = False
        self.lead = 0

    def handle(self, queue, b):
        if b is END and self.lead != 0:
            self.lead = 0
            return ERROR
        if b is END:
            return FINISHED
        if self.lead == 0x8E and 0xA1 <= b <= 0xDF:
            self.lead = 0
            return 0xFF61 - 0xA1 + b
        if self.lead == 0x8F and 0xA1 <= b <= 0xFE:
            self.jis0212 = True
            self.lead = b
            return CONTINUE
        if self.lead != 0:
            lead = self.lead
            self.lead = 0
            c = None
            if 0xA1 <= lead <= 0xFE and 0xA1 <= b <= 0xFE:
                c = index_code_point((lead - 0xA1) * 94 + b - 0xA1,
                                     "jis0212" if self.jis0212 else "jis0208")
            self.jis0212 = False
            if c is not None:
                return c
            if is_ascii(b):
                queue.restore([b])
            return ERROR
        if is_ascii(b):
            return b
        if b in (0x8E, 0x8F) or 0xA1 <= b <= 0xFE:
            self.lead = b
            return CONTINUE
        return ERROR


class ISO2022JP:
    def __init__(self):
        self.state = self.output_state = "ASCII"
        self.lead = 0
        self.output = False

    def handle(self, queue, b):
        s = self.state
        if s in ("ASCII", "Roman", "katakana", "leading byte"):
            if b == 0x1B:
                self.state = "escape start"
                return CONTINUE
            if b is END:
                return FINISHED
            self.output = False
            if s == "ASCII" and b <= 0x7F and b not in (0x0E, 0x0F):
                return b
            if s == "Roman":
                if b == 0x5C:
                    return 0xA5
                if b == 0x7E:
                    return 0x203E
                if b <= 0x7F and b not in (0x0E, 0x0F):
                    return b
            if s == "katakana" and 0x21 <= b <= 0x5F:
                return 0xFF61 - 0x21 + b
            if s == "leading byte" and 0x21 <= b <= 0x7E:
                self.lead = b
                self.state = "trailing byte"
                return CONTINUE
            return ERROR
        if s == "trailing byte":
            if b == 0x1B:
                self.state = "escape start"
                return ERROR
            self.state = "leading byte"
            if in_range(b, 0x21, 0x7E):
                c = index_code_point((self.lead - 0x21) * 94 + b - 0x21,
                                     "jis0208")
                return ERROR if c is None else c
            return ERROR
        if s == "escape start":
            if b in (0x24, 0x28):
                self.lead = b
                self.state = "escape"
                return CONTINUE
            if b is not END:
                queue.restore([b])
            self.output = False
            self.state = self.output_state
            return ERROR
        lead = self.lead
        self.lead = 0
        state = None
        if lead == 0x28 and b == 0x42:
            state = "ASCII"
        if lead == 0x28 and b == 0x4A:
            state = "Roman"
        if lead == 0x28 and b == 0x49:
            state = "katakana"
        if lead == 0x24 and b in (0x40, 0x42):
            state = "leading byte"
        if state is not None:
            self.state = self.output_state = state
            output = self.output
            self.output = True
            return CONTINUE if not output else ERROR
        queue.restore([lead] if b is END else [lead, b])
        self.output = False
        self.state = self.output_state
        return ERROR


class ShiftJIS:
    def __init__(self):
        self.lead = 0

    def handle(self, queue, b):
        if b is END and self.lead != 0:
            self.lead = 0
            return ERROR
        if b is END:
            return FINISHED
        if self.lead != 0:
            lead = self.lead
            self.lead = 0
            pointer = None
            offset = 0x40 if b < 0x7F else 0x41
            lead_offset = 0x81 if lead < 0xA0 else 0xC1
            if 0x40 <= b <= 0x7E or 0x80 <= b <= 0xFC:
                pointer = (lead - lead_offset) * 188 + b - offset
            if pointer is not None and 8836 <= pointer <= 10715:
                return 0xE000 - 8836 + pointer
            c = index_code_point(pointer, "jis0208")
            if c is not None:
                return c
            if is_ascii(b):
                queue.restore([b])
            return ERROR
        if is_ascii(b) or b == 0x80:
            return b
        if 0xA1 <= b <= 0xDF:
            return 0xFF61 - 0xA1 + b
        if 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC:
            self.lead = b
            return CONTINUE
        return ERROR


class EUCKR:
    def __init__(self):
        self.lead = 0

    def handle(self, queue, b):
        if b is END and self.lead != 0:
            self.lead = 0
            return ERROR
        if b is END:
            return FINISHED
        if self.lead != 0:
            lead = self.lead
            self.lead = 0
            pointer = None
            if 0x41 <= b <= 0xFE:
                pointer = (lead - 0x81) * 190 + (b - 0x41)
            c = index_code_point(pointer, "euc-kr")
            if c is not None:
                return c
            if is_ascii(b):
                queue.restore([b])
            return ERROR
        if is_ascii(b):
            return b
        if 0x81 <= b <= 0xFE:
            self.lead = b
            return CONTINUE
        return ERROR


class SingleByte:
    """x-user-defined, or an 8-bit table given as {byte: code point}."""

    def __init__(self, table=None):
        self.table = table

    def handle(self, queue, b):
        if b is END:
            return FINISHED
        if is_ascii(b):
            return b
        if self.table is None:
            return 0xF780 + b - 0x80
        c = self.table.get(b)
        return ERROR if c is None else c


DECODERS = {
    "UTF-8": UTF8,
    "UTF-16LE": lambda: UTF16(False),
    "UTF-16BE": lambda: UTF16(True),
    "GBK": GB18030,
    "gb18030": GB18030,
    "Big5": Big5,
    "EUC-JP": EUCJP,
    "ISO-2022-JP": ISO2022JP,
    "Shift_JIS": ShiftJIS,
    "EUC-KR": EUCKR,
    "x-user-defined": SingleByte,
}


def decode(data, encoding, table=None):
    """The standard's "decode": a byte-order mark wins over encoding. The
    code points, with None for each error."""
    if data[:3] == b"\xEF\xBB\xBF":
        encoding, data = "UTF-8", data[3:]
    elif data[:2] == b"\xFE\xFF":
        encoding, data = "UTF-16BE", data[2:]
    elif data[:2] == b"\xFF\xFE":
        encoding, data = "UTF-16LE", data[2:]
    if encoding in DECODERS:
        decoder = DECODERS[encoding]()
    else:
        decoder = SingleByte(table)
    queue = Queue(data)
    out = []
    while True:
        result = decoder.handle(queue, queue.read())
        if result == FINISHED:
            return out
        if result == CONTINUE:
            continue
        if result == ERROR:
            out.append(None)
        elif isinstance(result, tuple):
            out.extend(result)
        else:
            out.append(result)


def as_html(code_points):
    """What quoril writes of the code points, and its count."""
    text = []
    count = 0
    for c in code_points:
        if c == 0:
            continue
        if c is not None and c < 0x80:
            text.append(chr(c))
            continue
        count += 1
        if c is None or 0x80 <= c <= 0x9F:
            c = 0xFFFD
        text.append("&#%d;" % c)
    return "".join(text), count


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: reference_decoder.py ENCODING FILE")
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    text, count = as_html(decode(data, sys.argv[1]))
    sys.stdout.write(text)
    sys.stderr.write("%d\n" % count)


if __name__ == "__main__":
    main()
