#!/usr/bin/env bash
# Whole-process benchmarks: setup-archive create/extract against tar+gzip, zip/unzip and lz4 on
# a generated tree (text, binaries, already-compressed data), with sizes and peak memory.
#
# Usage: bench/run-benchmarks.sh
# Environment: BENCH_SIZE_MB (150), BENCH_FILES (5000), BENCH_RUNS (3, best run counts),
#              BENCH_BUILD_DIR (build-bench beside this folder), BENCH_KEEP=1 keeps the folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
size_mb=${BENCH_SIZE_MB:-150}
file_count=${BENCH_FILES:-5000}
runs=${BENCH_RUNS:-3}

# --- tools -----------------------------------------------------------------------------------
need=()
command -v lz4 >/dev/null || need+=(lz4)
command -v zip >/dev/null || need+=(zip)
command -v unzip >/dev/null || need+=(unzip)
[ -x /usr/bin/time ] || need+=(time)
command -v python3 >/dev/null || need+=(python3)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run-benchmarks: missing tools: ${need[*]}; install them (or run as root)" >&2
    exit 1
  fi
  echo "run-benchmarks: installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# --- build (Release, its own folder) -----------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSETUP_BUILD_APP=OFF \
    -DSETUP_BENCH=OFF >/dev/null
fi
ninja -C "$build" setup-archive >/dev/null
tool=$build/bin/setup-archive

work=$(mktemp -d -t setup-bench-XXXXXX)
if [ "${BENCH_KEEP:-0}" != 1 ]; then
  trap 'rm -rf "$work"' EXIT
fi

# --- the tree ------------------------------------------------------------------------------------
# Deterministic (seeded): about a third each of source-like text, binary-like data (tables,
# code-like byte patterns, strings) and incompressible data, in files of log-normal sizes.
python3 - "$work/tree" "$size_mb" "$file_count" <<'PY'
import os, random, sys, zlib

out, size_mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1999)
total = size_mb * 1000 * 1000

syll = ["ka", "lo", "re", "mi", "tor", "val", "pen", "dus", "ix", "ar", "en", "set", "get",
        "buf", "len", "str", "ptr", "idx", "cnt", "max", "min", "row", "col", "err", "ok"]
words = sorted({"".join(rng.choice(syll) for _ in range(rng.randint(1, 3))) for _ in range(4000)})
weights = [1.0 / (i + 1) for i in range(len(words))]
keywords = ["if", "for", "while", "return", "int", "const", "std::string", "auto", "void",
            "static", "else", "case", "break", "bool", "true", "false", "nullptr"]

def text_pool(n):
    lines, size, depth = [], 0, 0
    while size < n:
        k = rng.random()
        ws = rng.choices(words, weights, k=rng.randint(2, 8))
        if k < 0.1:
            line = "// " + " ".join(ws)
        elif k < 0.25:
            line = rng.choice(keywords) + " (" + " < ".join(ws[:2]) + ") {"
            depth = min(depth + 1, 6)
        elif k < 0.35 and depth > 0:
            line, depth = "}", depth - 1
        else:
            line = rng.choice(keywords) + " " + ws[0] + " = " + "(".join(ws[1:]) + \
                   ")" * (len(ws) - 1) + "; // " + str(rng.randint(0, 99999))
        line = "    " * depth + line + "\n"
        lines.append(line)
        size += len(line)
    return "".join(lines).encode()

def binary_pool(n):
    parts, size = [], 0
    opcodes = [bytes([rng.randrange(256) for _ in range(rng.randint(1, 6))]) for _ in range(300)]
    while size < n:
        k = rng.random()
        if k < 0.55:   # code-like: a skewed choice of short byte patterns with operands
            p = b"".join(rng.choices(opcodes[:rng.randint(20, 300)], k=64) +
                         [rng.randrange(1 << 16).to_bytes(2, "little")])
        elif k < 0.8:  # tables of small integers
            p = b"".join(rng.randrange(1 << rng.choice((4, 8, 12))).to_bytes(4, "little")
                         for _ in range(32))
        elif k < 0.9:  # zero padding
            p = bytes(rng.choice((16, 64, 256)))
        else:          # strings
            p = " ".join(rng.choices(words, weights, k=6)).encode() + b"\0"
        parts.append(p)
        size += len(p)
    return b"".join(parts)

pool_text = text_pool(12 << 20)
pool_bin = binary_pool(12 << 20)

def content(kind, n):
    if kind == "rnd":
        return rng.randbytes(n)
    pool = pool_text if kind == "txt" else pool_bin
    at = rng.randrange(0, len(pool) - n) if n < len(pool) else 0
    return (pool[at:at + n] * (n // len(pool) + 1))[:n]

# Log-normal sizes scaled to the total.
raw = [rng.lognormvariate(9.3, 1.4) for _ in range(count)]
scale = total / sum(raw)
sizes = [max(0, int(r * scale)) for r in raw]
kinds = [rng.choice(("txt", "txt", "bin", "bin", "rnd")) for _ in range(count)]
ext = {"txt": ".cpp", "bin": ".dll", "rnd": ".cab"}
dirs = ["/".join(rng.choice(words) for _ in range(rng.randint(1, 3))) for _ in range(150)]
for i, (n, kind) in enumerate(zip(sizes, kinds)):
    d = os.path.join(out, rng.choice(dirs))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d%s" % (i, ext[kind])), "wb") as f:
        f.write(content(kind, n))
PY
tree_bytes=$(du -sb "$work/tree" | cut -f1)
tree_files=$(find "$work/tree" -type f | wc -l)

# --- measuring --------------------------------------------------------------------------------
# best NAME PREP CMD: runs CMD (after PREP, untimed) $runs times; keeps the best wall time and
# the peak memory (KiB) of that run in t_NAME and m_NAME.
declare -A t m
best() {
  local name=$1 prep=$2 cmd=$3 i wall mem
  t[$name]=; m[$name]=
  for ((i = 0; i < runs; i++)); do
    bash -c "$prep"
    sync
    /usr/bin/time -f '%e %M' -o "$work/time.txt" bash -c "$cmd" >/dev/null
    read -r wall mem <"$work/time.txt"
    if [ -z "${t[$name]}" ] || awk "BEGIN{exit !($wall < ${t[$name]})}"; then
      t[$name]=$wall
      m[$name]=$mem
    fi
  done
}

cd "$work"
a="$tool"
# The archives the extract runs read (made once, untimed).
"$a" create --method deflate --level fastest deflate.wi_ tree >/dev/null
"$a" create --method lzrw1kh lzrw.wi_ tree >/dev/null
tar -cf - tree | gzip -1 >tree.tgz
tar -cf - tree | lz4 -q -1 >tree.tar.lz4
zip -q -1 -r tree.zip tree

echo "tree: $tree_files files, $tree_bytes bytes; best of $runs runs each"
echo

fresh='rm -rf out && mkdir out'
best x_sa_deflate "$fresh" "'$a' extract --full-path deflate.wi_ out"
best x_tar_gz "$fresh" "tar -xzf tree.tgz -C out"
best x_unzip "$fresh" "unzip -q tree.zip -d out"
best x_sa_lzrw "$fresh" "'$a' extract --full-path lzrw.wi_ out"
best x_lz4_tar "$fresh" "lz4 -q -d -c tree.tar.lz4 | tar -xf - -C out"
rm -rf out

best c_sa_deflate "rm -f c.wi_" "'$a' create --method deflate --level fastest c.wi_ tree"
size_sa_deflate=$(stat -c %s c.wi_)
best c_tar_gz "rm -f c.tgz" "tar -cf - tree | gzip -1 >c.tgz"
size_tar_gz=$(stat -c %s c.tgz)
best c_sa_lzrw "rm -f c.wi_" "'$a' create --method lzrw1kh c.wi_ tree"
size_sa_lzrw=$(stat -c %s c.wi_)
best c_tar_lz4 "rm -f c.tar.lz4" "tar -cf - tree | lz4 -q -1 >c.tar.lz4"
size_tar_lz4=$(stat -c %s c.tar.lz4)
size_zip=$(stat -c %s tree.zip)

row() {
  if [ -n "$2" ]; then
    printf '%-44s %8s s %9s KiB %14s\n' "$1" "$2" "$3" "${4:-}"
  else
    printf '%-44s %10s %13s %14s\n' "$1" "-" "-" "${4:-}"
  fi
}
ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }

printf '%-44s %10s %13s %14s\n' "run" "wall" "peak memory" "archive bytes"
row "extract  setup-archive (deflate, fastest)" "${t[x_sa_deflate]}" "${m[x_sa_deflate]}"
row "extract  tar xzf (gzip -1)" "${t[x_tar_gz]}" "${m[x_tar_gz]}"
row "extract  unzip (zip -1)" "${t[x_unzip]}" "${m[x_unzip]}"
row "extract  setup-archive (lzrw1kh)" "${t[x_sa_lzrw]}" "${m[x_sa_lzrw]}"
row "extract  lz4 -d | tar x" "${t[x_lz4_tar]}" "${m[x_lz4_tar]}"
row "create   setup-archive (deflate, fastest)" "${t[c_sa_deflate]}" "${m[c_sa_deflate]}" "$size_sa_deflate"
row "create   tar czf (gzip -1)" "${t[c_tar_gz]}" "${m[c_tar_gz]}" "$size_tar_gz"
row "create   zip -1 (not timed)" "" "" "$size_zip"
row "create   setup-archive (lzrw1kh)" "${t[c_sa_lzrw]}" "${m[c_sa_lzrw]}" "$size_sa_lzrw"
row "create   tar c | lz4 -1" "${t[c_tar_lz4]}" "${m[c_tar_lz4]}" "$size_tar_lz4"
echo
echo "ratios (goal in brackets)"
echo "  extract deflate time / tar xzf time       $(ratio "${t[x_sa_deflate]}" "${t[x_tar_gz]}")  [<= 1.00]"
echo "  extract deflate time / unzip time         $(ratio "${t[x_sa_deflate]}" "${t[x_unzip]}")"
echo "  tar xzf time / extract lzrw1kh time       $(ratio "${t[x_tar_gz]}" "${t[x_sa_lzrw]}")  [>= 1.50]"
echo "  extract lzrw1kh time / lz4 | tar x time   $(ratio "${t[x_sa_lzrw]}" "${t[x_lz4_tar]}")"
echo "  create deflate time / tar czf time        $(ratio "${t[c_sa_deflate]}" "${t[c_tar_gz]}")  [<= 1.00]"
echo "  create deflate size / tar czf size        $(ratio "$size_sa_deflate" "$size_tar_gz")  [<= 1.05]"
echo "  create lzrw1kh time / tar c | lz4 time    $(ratio "${t[c_sa_lzrw]}" "${t[c_tar_lz4]}")"
echo "  create lzrw1kh size / tar c | lz4 size    $(ratio "$size_sa_lzrw" "$size_tar_lz4")"
echo "  peak memory extract deflate / lzrw1kh     ${m[x_sa_deflate]} / ${m[x_sa_lzrw]} KiB  [< 16384]"
