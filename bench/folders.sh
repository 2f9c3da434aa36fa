#!/usr/bin/env bash
# Times folder runs on a tree that it makes itself: 10,000 files of 0.5 to
# 8 KiB of Latin-1 prose in a few subfolders (bench/make_tree). In the
# same rounds (bench/paired, commands in a shuffled order each round) it
# prints files per second of `quoril IN OUT` against a one-process Python
# loop doing the same conversion (read, a table of our own applied
# through a regular expression, write), both
# making new outputs, and against the same quoril without its flushes
# (bench/quoril_no_flush), to show what flushing costs; and against
# quoril run once per file through `xargs
# -P` on every core, making new outputs and replacing them (/O). Then the
# system calls per file (strace -c) of a run making new outputs and of
# one replacing them. Last, on a mixed tree, the same small files and a
# few of 2 to 8 MiB, as real trees hold: a run with /L, which converts
# them all, against one without, which refuses the large files. With
# BEFORE=BUILD_DIR that build's quoril runs in the same rounds too, on
# new outputs and in the mixed tree. Then the tree floor: on the made tree
# and on a real one, in the same rounds, `quoril IN OUT /L` against
# bench/tree_floor (the least a durable run can do: unnamed files made
# durable in batches with one syncfs each), against `cp -r IN OUT && sync
# -f OUT` and against the Python loop, which flushes nothing; each checked
# first to give quoril /L /B's tree. Their outputs are removed before each
# run, and that is not counted. The real tree is a copy of REAL, or
# by default of /usr/share/doc and /usr/share/man/man1, every .gz file in
# it unpacked so that it is text, and its links, FIFOs and devices left
# out, which the floor skips. Last, the system calls per file (strace
# -c) of quoril /L and of the floor on the real tree.
#
#   bench/folders.sh [BUILD_DIR]
#
# DIR=PATH puts the files in a new folder there (default /tmp); FILES=N
# files (default 10000), LARGE=N large ones in the mixed tree (default
# 10); ROUNDS=N rounds against Python and in the mixed tree (default 10),
# XARGS_ROUNDS=N against xargs (default 3; 0 leaves them out); REAL=DIR
# the real tree's folder; SECTIONS the parts to run, of "python xargs
# calls mixed tree" (default all of them: SECTIONS=tree runs the tree
# floor alone).
set -euo pipefail
build=${1:-build}
quoril=$(realpath "$build/quoril")
no_flush=$(realpath "$build/bench/quoril_no_flush")
paired=$(realpath "$build/bench/paired")
tree_floor=$(realpath "$build/bench/tree_floor")
sections=" ${SECTIONS:-python xargs calls mixed tree} "
dir=$(mktemp -d "${DIR:-/tmp}/quoril-folders-XXXXXX")
trap 'rm -rf "$dir"' EXIT
files=${FILES:-10000}
cores=$(nproc)

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $cores cores"
fs=$(findmnt -n -o FSTYPE -T "$dir" 2>/dev/null | head -1 || stat -f -c %T "$dir")
echo "file system of $dir: $fs"
"$build/bench/make_tree" "$dir/in" "$files"

cat >"$dir/convert.py" <<'END'
import os, re, sys
# Each byte from 0x80 up becomes its decimal reference, NUL goes: a table
# of our own, applied where a regular expression finds such a byte.
REFS = [b"" if b == 0 else b"&#%d;" % b for b in range(256)]
SPECIAL = re.compile(rb"[\x00\x80-\xff]")
def refer(m):
    return REFS[m.group()[0]]
src, dst = sys.argv[1], sys.argv[2]
for folder, subs, files in os.walk(src):
    out = os.path.join(dst, os.path.relpath(folder, src))
    os.makedirs(out, exist_ok=True)
    for name in files:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        with open(os.path.join(out, name), "wb") as f:
            f.write(SPECIAL.sub(refer, data))
END
"$quoril" "$dir/in" "$dir/check" >/dev/null || true
python3 "$dir/convert.py" "$dir/in" "$dir/py"
diff -r "$dir/check" "$dir/py" >/dev/null || echo "Python's tree differs"

# Whether SECTIONS holds the part named.
want() {
	[[ $sections == *" $1 "* ]]
}

# Files per second from a median run time in milliseconds, of FILES files
# (default $files).
per_second() {
	awk -v files="${1:-$files}" '/ ms/ { printf "%s  %.0f files/s\n", $0, files / ($1 / 1000) }'
}

# System calls of $dir/calls (strace -c) per file: the total, and each
# call made half a time per file or more.
calls_per_file() {
	# The total's calls are its fourth field, with a count of errors or
	# without.
	awk -v files="$2" -v run="$1" '$NF == "total" {
		printf "system calls, %s: %d, %.1f per file\n", run, $4, $4 / files }' "$dir/calls"
	sort -k4 -n -r "$dir/calls" | awk -v files="$2" 'NR > 1 && $NF != "total" && $1 ~ /^[0-9]/ {
		calls = ($4 ~ /^[0-9]+$/ && NF >= 5) ? $4 : 0
		if (calls >= files / 2) printf "  %-12s %.1f\n", $NF, calls / files }'
}

if want python; then
echo
echo "new outputs: median of a run, and quoril / this (quartiles)"
fresh=(/bin/sh -c 'rm -rf "$2" && exec "$0" "$1" "$2"')
runs=("${fresh[@]}" "$quoril" "$dir/in" "$dir/out"
	-- "${fresh[@]}" "$no_flush" "$dir/in" "$dir/nf"
	-- /bin/sh -c 'rm -rf "$2" && exec python3 "$0" "$1" "$2"' "$dir/convert.py" "$dir/in" "$dir/py")
if [[ -n ${BEFORE:-} ]]; then
	before=$(realpath "$BEFORE/quoril")
	runs+=(-- "${fresh[@]}" "$before" "$dir/in" "$dir/bf")
fi
WARMUP=1 "$paired" "${ROUNDS:-10}" "${runs[@]}" |
	sed "s|$dir/||g; s|$no_flush|quoril_no_flush|g; s|$quoril|quoril|g; s|${before:-$quoril}|before|g" | per_second
fi

# quoril once per file, on every core. Each file's folder must exist for a
# run of that file alone; new outputs go into a fresh copy of the folders.
(cd "$dir/in" && find . -type d) >"$dir/folders"
cat >"$dir/each.sh" <<'END'
# each.sh QUORIL IN OUT CORES [/O]: quoril once per file below IN.
quoril=$1 in=$2 out=$3 cores=$4
shift 4
[ "$#" -eq 0 ] && rm -rf "$out"
mkdir -p "$out" && (cd "$out" && xargs mkdir -p) <"$(dirname "$0")/folders"
# xargs says 123 when a run exits with other than 0, as quoril does with
# its count.
cd "$in" && find . -type f -print0 |
	xargs -0 -P "$cores" -I{} "$quoril" {} "$out/{}" "$@" >/dev/null ||
	[ "$?" -eq 123 ]
END
for run in new replacing; do
	{ [[ ${XARGS_ROUNDS:-3} == 0 ]] || ! want xargs; } && break
	echo
	option=()
	[[ $run == replacing ]] && option=(/O)
	echo "$run outputs, one run against one per file: median of a run, and quoril / this (quartiles)"
	sh "$dir/each.sh" "$quoril" "$dir/in" "$dir/x" "$cores" /O
	WARMUP=0 "$paired" "${XARGS_ROUNDS:-3}" \
		/bin/sh -c '[ "$#" -eq 2 ] && rm -rf "$2"; exec "$0" "$@"' "$quoril" "$dir/in" "$dir/out" "${option[@]}" \
		-- /bin/sh "$dir/each.sh" "$quoril" "$dir/in" "$dir/x" "$cores" "${option[@]}" |
		sed "s|$dir/||g; s|$quoril|quoril|g" | per_second
done

if want calls; then
echo
for run in new replacing; do
	[[ $run == new ]] && rm -rf "$dir/out"
	args=("$dir/in" "$dir/out")
	[[ $run == replacing ]] && args+=(/O)
	strace -f -c -o "$dir/calls" "$quoril" "${args[@]}" >/dev/null || true
	calls_per_file "$run outputs" "$files"
done
fi

if want mixed; then
echo
"$build/bench/make_tree" "$dir/mixed" "$files" "${LARGE:-10}"
echo "mixed tree: $files small files and ${LARGE:-10} of 2 to 8 MiB, $(du -sm "$dir/mixed" | cut -f1) MiB"
echo "new outputs: median of a run, and quoril /L / this (quartiles)"
mixed=(/bin/sh -c 'rm -rf "$2" && exec "$0" "$@"')
runs=("${mixed[@]}" "$quoril" "$dir/mixed" "$dir/out" /L -- "${mixed[@]}" "$quoril" "$dir/mixed" "$dir/out")
if [[ -n ${BEFORE:-} ]]; then
	before=$(realpath "$BEFORE/quoril")
	runs+=(-- "${mixed[@]}" "$before" "$dir/mixed" "$dir/out" /L -- "${mixed[@]}" "$before" "$dir/mixed" "$dir/out")
fi
WARMUP=1 "$paired" "${ROUNDS:-10}" "${runs[@]}" |
	sed "s|$dir/||g; s|$quoril|quoril|g; s|${before:-$quoril}|before|g"
fi

want tree || exit 0
[[ -x $tree_floor ]] || { echo "no $tree_floor: build the target tree_floor" >&2; exit 1; }
echo
echo "tree floor"
real=$dir/real
if [[ -n ${REAL:-} ]]; then
	cp -r "$REAL" "$real"
else
	mkdir -p "$real/man"
	cp -r /usr/share/doc "$real/doc"
	cp -r /usr/share/man/man1 "$real/man/man1"
	# A .gz file that is no gzip stays as it is.
	find "$real" -type f -name '*.gz' -exec gunzip -f -q {} + 2>/dev/null || true
fi
# The floor skips links, which quoril converts where they lead to a file.
find "$real" ! -type f ! -type d -delete
real_files=$(find "$real" -type f | wc -l)
for tree in in real; do
	rm -rf "$dir/out" "$dir/tf"
	"$quoril" "$dir/$tree" "$dir/out" /L /B >/dev/null 2>&1 || true
	"$tree_floor" "$dir/$tree" "$dir/tf"
	same=is
	diff -r "$dir/out" "$dir/tf" >/dev/null || same="differs from"
	echo "tree_floor's tree $same quoril /L /B's on $tree"
done
echo "made tree: $files files, $(du -sm "$dir/in" | cut -f1) MiB; real tree: $real_files files, $(du -sm "$real" | cut -f1) MiB"
for tree in in real; do
	echo
	count=$files name=made
	[[ $tree == real ]] && count=$real_files name=real
	echo "$name tree, new outputs: median of a run, and quoril /L / this (quartiles)"
	floor_runs=("$quoril" "$dir/$tree" "$dir/out" /L
		-- "$tree_floor" "$dir/$tree" "$dir/tf"
		-- /bin/sh -c 'cp -r "$0" "$1" && exec sync -f "$1"' "$dir/$tree" "$dir/cp"
		-- "$(command -v python3)" "$dir/convert.py" "$dir/$tree" "$dir/py")
	# Removing a large tree's outputs can take longer than making them:
	# it is done, and put on the disk, before each run and not counted.
	UNTIMED="rm -rf '$dir/out' '$dir/tf' '$dir/cp' '$dir/py' && sync -f '$dir'" \
		WARMUP=1 "$paired" "${ROUNDS:-10}" "${floor_runs[@]}" |
		sed "s|$dir/||g; s|$tree_floor|tree_floor|g; s|$quoril|quoril|g" | per_second "$count"
done
echo
for run in quoril tree_floor; do
	rm -rf "$dir/out"
	args=("$quoril" "$dir/real" "$dir/out" /L)
	[[ $run == tree_floor ]] && args=("$tree_floor" "$dir/real" "$dir/out")
	label=$run
	[[ $run == quoril ]] && label="quoril /L"
	strace -f -c -o "$dir/calls" "${args[@]}" >/dev/null 2>&1 || true
	calls_per_file "real tree, $label" "$real_files"
done
