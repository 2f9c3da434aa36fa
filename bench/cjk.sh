#!/usr/bin/env bash
# Times the multi-byte decoders of /C:NAME with /L on 64 MiB of real prose
# in each of Shift_JIS, GBK, Big5 and EUC-KR: the text of this machine's
# translated manual pages (/usr/share/man/ja, zh_CN, zh_TW, ko; in UTF-8)
# without their roff requests, written in the encoding by Python's codecs
# and repeated to 64 MiB. In the same rounds (bench/paired, a shuffled order
# each round) it prints quoril /C:NAME / quoril's default mode on the same
# bytes, / Python (bytes.decode, then a regular expression that writes
# each character past ASCII as its reference with a function of our own:
# the same text, which the script checks), and / ICU's uconv converting
# the same bytes to UTF-8 (only converting: its escapes to references are
# not run here); then the largest resident set of a /C:shift_jis run on
# 64 KiB without /L and on 64 MiB with it.
#
#   bench/cjk.sh [BUILD_DIR]
#
# DIR=PATH puts the files in a new folder there (default /tmp; about 2 GiB);
# SIZE=BYTES another size (default 64 MiB); ROUNDS=N rounds against the
# default mode (default 10), PEER_ROUNDS=N against Python and uconv
# (default 3).
set -euo pipefail
build=${1:-build}
quoril=$(realpath "$build/quoril")
paired=$(realpath "$build/bench/paired")
dir=$(mktemp -d "${DIR:-/tmp}/quoril-cjk-XXXXXX")
trap 'rm -rf "$dir"' EXIT
size=${SIZE:-$((64 << 20))}

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"

cat >"$dir/prose.py" <<'END'
import glob, gzip, re, sys
language, codec, size, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
text = []
for path in sorted(glob.glob("/usr/share/man/%s/man*/*.gz" % language)):
    with gzip.open(path, "rb") as f:
        page = f.read().decode("utf-8", "replace")
    text += [l for l in page.splitlines() if l and l[0] not in ".'"]
text = re.sub(r"\\f[A-Z]|\\-|\\\(..|\\[e&]", " ", "\n".join(text)) + "\n"
data = text.encode(codec, "ignore")
whole = data * (size // len(data) + 1)
# Cut at a line end, so that no character is cut.
open(out, "wb").write(whole[:whole.rindex(b"\n", 0, size) + 1])
END
cat >"$dir/convert.py" <<'END'
import re, sys
# Past ASCII, a character becomes its decimal reference; a C1 control
# becomes U+FFFD's. NUL goes after decoding.
def refer(m):
    c = ord(m.group())
    return "&#%d;" % (0xFFFD if c < 0xA0 else c)
data = open(sys.argv[1], "rb").read()
text = data.decode(sys.argv[3], "replace").replace("\x00", "")
open(sys.argv[2], "wb").write(re.sub(r"[^\x00-\x7f]", refer, text).encode("ascii"))
END

for job in "ja shift_jis shift_jis" "zh_CN gbk gbk" "zh_TW big5 big5" "ko euc_kr euc-kr"; do
	set -- $job
	language=$1 codec=$2 label=$3
	in=$dir/$label.txt
	python3 "$dir/prose.py" "$language" "$codec" "$size" "$in"
	"$quoril" "$in" "$dir/$label.htm" /L "/C:$label" >/dev/null || true
	high=$(python3 -c "import sys; d=open(sys.argv[1],'rb').read(); print(round(100*sum(b>=128 for b in d)/len(d)))" "$in")
	echo
	echo "$label ($language manual pages): $(stat -c %s "$in") bytes in ($high% from 0x80 up), $(stat -c %s "$dir/$label.htm") out"
	echo "against the default mode on the same bytes: median of a run, and quoril /C / this (quartiles)"
	WARMUP=1 "$paired" "${ROUNDS:-10}" \
		/bin/sh -c 'rm -f "$2" && exec "$0" "$1" "$2" /L "$3"' "$quoril" "$in" "$dir/c.htm" "/C:$label" \
		-- /bin/sh -c 'rm -f "$2" && exec "$0" "$1" "$2" /L' "$quoril" "$in" "$dir/d.htm" |
		sed "s|$dir/||g; s|$quoril|quoril|g"
	echo "against Python and uconv (to UTF-8): median of a run, and quoril /C / this (quartiles)"
	WARMUP=0 "$paired" "${PEER_ROUNDS:-3}" \
		/bin/sh -c 'rm -f "$2" && exec "$0" "$1" "$2" /L "$3"' "$quoril" "$in" "$dir/c.htm" "/C:$label" \
		-- "$(command -v python3)" "$dir/convert.py" "$in" "$dir/py.htm" "$codec" \
		-- /bin/sh -c 'exec uconv -f "$0" -t utf-8 -o "$2" "$1"' "$label" "$in" "$dir/u.txt" |
		sed "s|$dir/||g; s|$quoril|quoril|g"
	cmp -s "$dir/$label.htm" "$dir/py.htm" && echo "Python's text is the same" ||
		echo "Python's text differs (its decoders are not the standard's)"
	rm -f "$dir/c.htm" "$dir/d.htm" "$dir/py.htm" "$dir/u.txt"
done

# The largest resident set, in KiB (GNU time).
rss() {
	/usr/bin/time -o "$dir/rss" -f %M "$quoril" "$@" >/dev/null || true
	tail -1 "$dir/rss"
}
echo
head -c 65536 "$dir/shift_jis.txt" >"$dir/small.txt"
echo "largest resident set of /C:shift_jis: 64 KiB without /L $(rss "$dir/small.txt" "$dir/small.htm" /O /C:shift_jis) KiB," \
	"$((size >> 20)) MiB with /L $(rss "$dir/shift_jis.txt" "$dir/big.htm" /O /L /C:shift_jis) KiB"
