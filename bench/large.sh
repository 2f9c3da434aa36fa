#!/usr/bin/env bash
# Times quoril /L on large inputs that it makes itself: 1 GiB of Latin-1
# prose with about 13% of its bytes 0x80 and up, as dense as French or
# German, and 256 MiB of such bytes only. In the same rounds (bench/paired,
# commands in a shuffled order each round) it prints quoril / cat, where
# cat copies a file of the output's size (GNU cat copies inside the
# kernel, copy_file_range, so it reads and writes no more than quoril
# writes), to a new file and over an existing one, and quoril / Python's
# str.translate with a table of our own doing the same conversion; then the largest
# resident set of a run on 64 KiB without /L, and on 64 MiB and 1 GiB
# with it.
#
#   bench/large.sh [BUILD_DIR]
#
# DIR=PATH puts the files in a new folder there (default /tmp; they take
# about 8 GiB, and Python about 5 GiB of memory); ROUNDS=N rounds against
# cat (default 10), PYTHON_ROUNDS=N against Python (default 1).
set -euo pipefail
build=${1:-build}
quoril=$(realpath "$build/quoril")
paired=$(realpath "$build/bench/paired")
make_large=$(realpath "$build/bench/make_large")
dir=$(mktemp -d "${DIR:-/tmp}/quoril-large-XXXXXX")
trap 'rm -rf "$dir"' EXIT

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
fs=$(findmnt -n -o FSTYPE -T "$dir" 2>/dev/null | head -1 || stat -f -c %T "$dir")
echo "file system of $dir: $fs"

"$make_large" prose $((1 << 30)) "$dir/prose.txt"
"$make_large" high $((256 << 20)) "$dir/high.txt"

# The same conversion in Python: NULs dropped, every other byte from 0x80
# up as its decimal reference.
cat >"$dir/convert.py" <<'END'
import sys
TABLE = {b: "&#%d;" % b for b in range(0x80, 0x100)}
TABLE[0] = None
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data.decode("latin-1").translate(TABLE).encode("ascii"))
END

for input in prose high; do
	in=$dir/$input.txt
	"$quoril" "$in" "$dir/$input.htm" /L >/dev/null || true
	echo
	echo "$input: $(stat -c %s "$in") bytes in, $(stat -c %s "$dir/$input.htm") out"
	# A new output: each command first removes the file it makes.
	echo "new output: median of a run, and quoril / this (quartiles)"
	WARMUP=1 "$paired" "${ROUNDS:-10}" \
		/bin/sh -c 'rm -f "$2" && exec "$0" "$1" "$2" /L' "$quoril" "$in" "$dir/$input.new" \
		-- /bin/sh -c 'rm -f "$1" && exec cat "$0" > "$1"' "$dir/$input.htm" "$dir/$input.cat" |
		sed "s|$dir/||g; s|$quoril|quoril|g"
	# Replacing an output: the old one stays until the new one is whole,
	# where cat empties it first.
	echo "replacing an output: median of a run, and quoril / this (quartiles)"
	WARMUP=1 "$paired" "${ROUNDS:-10}" "$quoril" "$in" "$dir/$input.new" /O /L \
		-- /bin/sh -c 'exec cat "$0" > "$1"' "$dir/$input.htm" "$dir/$input.cat" |
		sed "s|$dir/||g; s|$quoril|quoril|g"
	rm "$dir/$input.cat" "$dir/$input.new"
	if command -v python3 >/dev/null; then
		echo "against Python, new output"
		WARMUP=0 "$paired" "${PYTHON_ROUNDS:-1}" \
			/bin/sh -c 'rm -f "$2" && exec "$0" "$1" "$2" /L' "$quoril" "$in" "$dir/$input.new" \
			-- "$(command -v python3)" "$dir/convert.py" "$in" "$dir/$input.py" |
			sed "s|$dir/||g; s|$quoril|quoril|g"
		cmp "$dir/$input.htm" "$dir/$input.py" || echo "Python's text differs"
		rm "$dir/$input.py" "$dir/$input.new"
	fi
done

# The largest resident set, in KiB (GNU time).
rss() {
	/usr/bin/time -o "$dir/rss" -f %M "$quoril" "$@" >/dev/null || true
	tail -1 "$dir/rss"
}
echo
head -c 65536 "$dir/prose.txt" >"$dir/small.txt"
head -c $((64 << 20)) "$dir/prose.txt" >"$dir/prose64.txt"
echo "largest resident set: 64 KiB without /L $(rss "$dir/small.txt" "$dir/small.htm" /O) KiB," \
	"64 MiB $(rss "$dir/prose64.txt" "$dir/prose64.htm" /O /L) KiB," \
	"1 GiB $(rss "$dir/prose.txt" "$dir/prose.htm" /O /L) KiB"
