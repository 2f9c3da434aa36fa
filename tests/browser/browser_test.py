#!/usr/bin/env python3
"""Shows quoril's output in a real browser and compares what it shows.

    browser_test.py QUORIL TABLES [CHROMIUM]

For every 8-bit encoding the browser knows, a page of the 128 bytes 0x80 to
0xFF, and prose of that language where there is some, is declared in that
encoding, through each of two of its labels, and loaded in headless
Chromium; the same bytes converted by QUORIL /C:LABEL go into one UTF-8
page that holds every such page in a frame. The characters the browser
shows on both sides must be the same, one by one; where the encoded page
shows a C1 control or U+FFFD, quoril's side must show U+FFFD. The default
mode is checked against a windows-1252 page, /U against UTF-8 text, /U with
/C against text of two encodings mixed, and the DOS code pages (but 866),
which browsers do not know, against Python's codecs and iconv: every byte
from 0x80 that the page defines, and "%", which IBM864 reads as the Arabic
percent sign.

TABLES is src/codepage-tables.cc: every encoding in it must be checked.
Exits 77 (skipped) where no browser is installed. One browser start.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata

import multibyte_pages

SKIP = 77

POLISH = "Zażółć gęślą jaźń. Łódź leży nad rzeką; Świętokrzyskie Żubry."
RUSSIAN = "Съешь же ещё этих мягких французских булок, да выпей чаю. Ёлка."
UKRAINIAN = "Гей, їжачку, ґудзик знайшов? Європа, Київ і Львів. Ґанок."
GREEK = "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Άλφα, Ώρα, ΐ."
HEBREW = "דג סקרן שט בים מאוכזב ולפתע מצא חברה. שָׁלוֹם"
ARABIC = "نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر؛ ؟"
THAI = "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า กว่าบรรดาฝูงสัตว์เดรัจฉาน ๑๒๓"
TURKISH = "Pijamalı hasta yağız şoföre çabucak güvendi. İstanbul, Ğ."
LITHUANIAN = "Įlinkdama fechtuotojo špaga sublykčiojusi pragręžė apvalų arbūzą."
LATVIAN = "Glāžšķūņa rūķīši dzērumā čiepj Baha koncertflīģeļu vākus."
VIETNAMESE = "Tiếng Việt có dấu: Hà Nội, Đà Nẵng, Sài Gòn, ưu đãi."
MALTESE = "Il-Malti: ħafna nies ġewwa Għawdex; ċirku, żmien. Ĉu Eĥo ŝanĝas?"
NORDIC = "Þú ert góður maður; Ŋŧ Sámi, Ŧ, đ, Ø, å, Æ."
WELSH = "Mae ŵyr ŷd yn y ffrâm; Ẁ Ẃ Ẅ ẁ, Ỳ ỳ, Ḃ ḃ."
FRENCH = "Œuvre d’été à 5 €, naïve façon, ŒUF, Ÿ, Š, Ž."
ROMANIAN = "Știința și țara își înșiră în ață; Ș Ț, Ă Â Î."
WESTERN = "Größe, naïve café — “quotes” … ß Ñ ¿¡ ©®™"
DOS = "Grüße aus Köln, Señor Müller ½ ¼ ░▒▓ │┤╣║╗╝ ÆØå"

# Each encoding the browser knows: the two labels it is reached by (the
# second given to quoril in upper case), the Python codec that writes the
# prose, and the prose.
BROWSER_PAGES = [
    ("IBM866", "ibm866", "cp866", "cp866", RUSSIAN),
    ("ISO-8859-2", "iso-8859-2", "latin2", "iso8859_2", POLISH),
    ("ISO-8859-3", "iso-8859-3", "iso_8859-3:1988", "iso8859_3", MALTESE),
    ("ISO-8859-4", "iso-8859-4", "l4", "iso8859_4", LATVIAN),
    ("ISO-8859-5", "iso-8859-5", "cyrillic", "iso8859_5", RUSSIAN),
    ("ISO-8859-6", "iso-8859-6", "arabic", "iso8859_6", ARABIC),
    ("ISO-8859-7", "iso-8859-7", "greek", "iso8859_7", GREEK),
    ("ISO-8859-8", "iso-8859-8", "visual", "iso8859_8", HEBREW),
    ("ISO-8859-8-I", "iso-8859-8-i", "logical", "iso8859_8", HEBREW),
    ("ISO-8859-10", "iso-8859-10", "latin6", "iso8859_10", NORDIC),
    ("ISO-8859-13", "iso-8859-13", "iso885913", "iso8859_13", LITHUANIAN),
    ("ISO-8859-14", "iso-8859-14", "iso8859-14", "iso8859_14", WELSH),
    ("ISO-8859-15", "iso-8859-15", "l9", "iso8859_15", FRENCH),
    ("ISO-8859-16", "iso-8859-16", None, "iso8859_16", ROMANIAN),
    ("KOI8-R", "koi8-r", "koi8", "koi8_r", RUSSIAN),
    ("KOI8-U", "koi8-u", "koi8-ru", "koi8_u", UKRAINIAN),
    ("macintosh", "macintosh", "x-mac-roman", "mac_roman", WESTERN),
    ("windows-874", "windows-874", "tis-620", "cp874", THAI),
    ("windows-1250", "windows-1250", "cp1250", "cp1250", POLISH),
    ("windows-1251", "windows-1251", "x-cp1251", "cp1251", RUSSIAN),
    ("windows-1252", "windows-1252", "latin1", "cp1252", WESTERN),
    ("windows-1253", "windows-1253", "cp1253", "cp1253", GREEK),
    ("windows-1254", "windows-1254", "iso-8859-9", "cp1254", TURKISH),
    ("windows-1255", "windows-1255", "cp1255", "cp1255", HEBREW),
    ("windows-1256", "windows-1256", "cp1256", "cp1256", ARABIC),
    ("windows-1257", "windows-1257", "cp1257", "cp1257", LITHUANIAN),
    ("windows-1258", "windows-1258", "cp1258", "cp1258", VIETNAMESE),
    ("x-mac-cyrillic", "x-mac-cyrillic", "x-mac-ukrainian", "mac_cyrillic",
     RUSSIAN),
]

# Browsers know these labels as windows-1252 too: each is checked there.
LATIN1_LABELS = ["iso-8859-1", "ascii", "us-ascii"]

# The DOS code pages: their labels, Python's codec and iconv's name.
DOS_PAGES = [
    ("IBM437", ["437", "cp437", "ibm437"], "cp437", "IBM437"),
    ("IBM850", ["850", "cp850", "ibm850"], "cp850", "IBM850"),
    ("IBM737", ["737", "cp737", "ibm737"], "cp737", "CP737"),
    ("IBM775", ["775", "cp775", "ibm775"], "cp775", "IBM775"),
    ("IBM852", ["852", "cp852", "ibm852"], "cp852", "IBM852"),
    ("IBM855", ["855", "cp855", "ibm855"], "cp855", "IBM855"),
    ("IBM857", ["857", "cp857", "ibm857"], "cp857", "IBM857"),
    ("IBM860", ["860", "cp860", "ibm860"], "cp860", "IBM860"),
    ("IBM861", ["861", "cp861", "ibm861"], "cp861", "IBM861"),
    ("IBM862", ["862", "cp862", "ibm862"], "cp862", "IBM862"),
    ("IBM863", ["863", "cp863", "ibm863"], "cp863", "IBM863"),
    ("IBM864", ["864", "cp864", "ibm864"], "cp864", "IBM864"),
    ("IBM865", ["865", "cp865", "ibm865"], "cp865", "IBM865"),
    ("IBM869", ["869", "cp869", "ibm869"], "cp869", "IBM869"),
]

HIGH_BYTES = bytes(range(0x80, 0x100))


def defines(codec, byte):
    """Whether codec has a character for byte."""
    try:
        bytes([byte]).decode(codec)
    except UnicodeDecodeError:
        return False
    return True


def encoded(text, codec):
    """text in codec, each character that it cannot write left out; a
    character it cannot write whole is tried as its decomposition."""
    out = b""
    for c in text:
        for form in (c, unicodedata.normalize("NFD", c)):
            try:
                out += form.encode(codec)
                break
            except UnicodeEncodeError:
                continue
    return out


class Run:
    def __init__(self, quoril, folder):
        self.quoril = quoril
        self.folder = folder
        self.count = 0

    def convert(self, data, options):
        """quoril's output for data, run with options."""
        self.count += 1
        src = os.path.join(self.folder, "in%d.txt" % self.count)
        dst = os.path.join(self.folder, "out%d.htm" % self.count)
        with open(src, "wb") as f:
            f.write(data)
        done = subprocess.run([self.quoril, src, dst] + options,
                              capture_output=True)
        if done.returncode == 255 or not os.path.exists(dst):
            sys.exit("quoril %s failed: %s" % (" ".join(options),
                     done.stdout.decode(errors="replace")))
        with open(dst, "rb") as f:
            text = f.read().decode("ascii")
        assert "<" not in text, "quoril's output would be markup"
        return text


def frame_page(folder, name, label, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(b'<!doctype html><meta charset="' + label.encode() +
                b'"><title>t</title><p id="t">' + data + b"</p>")
    return name


# The UTF-8 page: every check's quoril side in a div, every encoded page in
# a frame. Once everything has loaded it writes, into #result, for each
# check the code points of both sides and the frame's character set.
SCRIPT = """
window.onload = () => {
  const points = (s) => [...s].map((c) => c.codePointAt(0));
  const out = {};
  for (const div of document.querySelectorAll('div[data-check]')) {
    const id = div.dataset.check;
    const r = {quoril: points(div.textContent)};
    const frame = document.getElementById('f' + id);
    if (div.dataset.bytes !== undefined) {
      const bytes = Uint8Array.from(atob(div.dataset.bytes),
                                    (c) => c.charCodeAt(0));
      const decoder = new TextDecoder(div.dataset.label);
      r.charset = decoder.encoding;
      r.shown = points(decoder.decode(bytes));
    } else if (frame) {
      const doc = frame.contentDocument;
      r.charset = doc.characterSet;
      r.shown = points(doc.getElementById('t').textContent);
    }
    out[id] = r;
  }
  document.getElementById('result').textContent = JSON.stringify(out);
};
"""


def main_page(checks):
    parts = ['<!doctype html><meta charset="utf-8"><title>checks</title>']
    for i, check in enumerate(checks):
        if "decode" in check:
            parts.append('<div data-check="%d" data-label="%s" '
                         'data-bytes="%s">%s</div>' % (
                             i, check["label"], check["decode"],
                             check["quoril"]))
        else:
            parts.append('<div data-check="%d">%s</div>'
                         % (i, check["quoril"]))
        if "frame" in check:
            parts.append('<iframe id="f%d" src="%s"></iframe>'
                         % (i, check["frame"]))
    parts.append('<pre id="result"></pre><script>%s</script>' % SCRIPT)
    return "\n".join(parts)


def show(chromium, folder, checks):
    """Loads every check in one browser start: what it shows of each. The
    virtual time budget holds the dump until the page and its frames have
    loaded and nothing is left to run, the onload script included."""
    with open(os.path.join(folder, "main.html"), "w", encoding="utf-8") as f:
        f.write(main_page(checks))
    done = subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu",
         "--no-first-run", "--allow-file-access-from-files",
         "--virtual-time-budget=30000",
         "--user-data-dir=" + os.path.join(folder, "profile"),
         "--dump-dom", "file://" + os.path.join(folder, "main.html")],
        capture_output=True, timeout=300)
    found = re.search(r'<pre id="result">(.*?)</pre>',
                      done.stdout.decode("utf-8"), re.S)
    if done.returncode != 0 or found is None or not found.group(1):
        sys.exit("the browser showed no result (status %d): %s"
                 % (done.returncode, done.stderr.decode(errors="replace")[-2000:]))
    text = found.group(1).replace("&quot;", '"').replace("&amp;", "&")
    return json.loads(text)


def no_character(c):
    return 0x80 <= c <= 0x9F or c == 0xFFFD


def compare(check, result):
    """Every difference between the two sides, as text; empty if none."""
    quoril = result["quoril"]
    if "standard" in check:
        # A known departure: quoril writes what the standard gives, the
        # browser shows what it is known to show.
        problems = []
        if quoril != [ord(c) for c in check["standard"]]:
            problems.append("quoril wrote %s, not the standard's %s" % (
                quoril, [ord(c) for c in check["standard"]]))
        if result["shown"] != [ord(c) for c in check["browser"]]:
            problems.append("the browser now shows %s" % result["shown"])
        return problems
    if "frame" in check or "decode" in check:
        expected = result["shown"]
        if result["charset"].lower() != check["charset"].lower():
            return ["the browser read %s as %s" % (check["label"],
                    result["charset"])]
    else:
        expected = [ord(c) for c in check["text"]]
    problems = []
    if len(quoril) != len(expected):
        problems.append("%d characters against %d" % (len(quoril),
                        len(expected)))
    for i, (q, e) in enumerate(zip(quoril, expected)):
        want = 0xFFFD if check.get("c1_replaced") and no_character(e) else e
        if q != want:
            problems.append("character %d: U+%04X, expected U+%04X"
                            % (i, q, want))
    return problems[:5]


def checks_of(run, folder):
    checks = []

    def add(name, check):
        check["name"] = name
        checks.append(check)

    for n, (charset, first, second, codec, prose) in enumerate(BROWSER_PAGES):
        data = HIGH_BYTES + b" " + encoded(prose, codec)
        prose_bytes = len(data) - len(HIGH_BYTES) - 1
        labels = [first] + ([second] if second else [])
        if charset == "windows-1252":
            labels += LATIN1_LABELS
        for k, label in enumerate(labels):
            given = label.upper() if k % 2 == 1 else label
            add("%s as /C:%s, 128 bytes and %d of prose" % (charset, given,
                prose_bytes), {
                "quoril": run.convert(data, ["/C:" + given]),
                "frame": frame_page(folder, "p%d-%d.html" % (n, k), label,
                                    data),
                "label": label, "charset": charset, "c1_replaced": True})
    data = HIGH_BYTES + b" " + encoded(WESTERN, "cp1252")
    add("default mode against windows-1252", {
        "quoril": run.convert(data, []),
        "frame": frame_page(folder, "default.html", "windows-1252", data),
        "label": "windows-1252", "charset": "windows-1252"})
    every = "".join(chr(c) for c in range(0xA0, 0x800)) + "".join(
        p for p in (POLISH, RUSSIAN, GREEK, HEBREW, ARABIC, THAI, FRENCH)) + \
        "\u20ac\u4e2d\u6587\U0001F600\U00010348\uFFFD"
    data = "\ufeff".encode() + every.encode()
    add("/U against UTF-8", {
        "quoril": run.convert(data, ["/U"]),
        "frame": frame_page(folder, "utf8.html", "utf-8", every.encode()),
        "label": "utf-8", "charset": "UTF-8"})
    mixed = (POLISH.encode() + encoded(POLISH, "cp1250")) * 2
    add("/U /C:windows-1250 on UTF-8 and windows-1250 mixed", {
        "quoril": run.convert(mixed, ["/U", "/C:windows-1250"]),
        "text": POLISH * 4})
    for charset, labels, codec, iconv_name in DOS_PAGES:
        defined = bytes(b for b in HIGH_BYTES if defines(codec, b))
        data = defined + b" 100% " + encoded(DOS, codec)
        python_text = data.decode(codec)
        iconv_text = subprocess.run(["iconv", "-f", iconv_name, "-t", "UTF-8"],
                                    input=data, capture_output=True,
                                    check=True).stdout.decode()
        for label in labels:
            quoril = run.convert(data, ["/C:" + label])
            add("%s as /C:%s against Python's %s" % (charset, label, codec),
                {"quoril": quoril, "text": python_text})
            add("%s as /C:%s against iconv's %s" % (charset, label,
                iconv_name), {"quoril": quoril, "text": iconv_text})
    multibyte_pages.checks(run, folder, add, encoded)
    return checks


def checked_everywhere(tables):
    """Every encoding in the tables, less those checked here."""
    with open(tables, encoding="utf-8") as f:
        names = set(re.findall(r'^\t\{"([^"]+)", \{$', f.read(), re.M))
    names |= multibyte_pages.names_in(
        os.path.join(os.path.dirname(tables), "decode-tables.cc"))
    return names - {page[0] for page in BROWSER_PAGES} - {
        page[0] for page in DOS_PAGES} - {
        page[0] for page in multibyte_pages.MULTI_BYTE_PAGES}


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: browser_test.py QUORIL TABLES [CHROMIUM]")
    quoril, tables = sys.argv[1], sys.argv[2]
    missing = checked_everywhere(tables)
    if missing:
        sys.exit("not checked: " + ", ".join(sorted(missing)))
    chromium = sys.argv[3] if len(sys.argv) == 4 else (
        shutil.which("chromium") or shutil.which("chromium-browser"))
    if not chromium:
        print("browser check skipped: no chromium installed")
        return SKIP
    start = time.monotonic()
    with tempfile.TemporaryDirectory() as folder:
        run = Run(quoril, folder)
        checks = checks_of(run, folder)
        results = show(chromium, folder, checks)
    failed = 0
    for i, check in enumerate(checks):
        problems = compare(check, results[str(i)])
        print("%s: %s" % (check["name"], "; ".join(problems) or "same"))
        failed += 1 if problems else 0
    print("%d checks, %d failed, %d runs of quoril, one browser start, "
          "%.1f s" % (len(checks), failed, run.count,
                      time.monotonic() - start))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
