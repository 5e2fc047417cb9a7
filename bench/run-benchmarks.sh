#!/usr/bin/env bash
# Whole-process benchmarks: setup-archive create/extract against tar with pigz and lz4, and
# against plain tar as the floor, on a generated tree; wall time (median of alternated runs),
# peak memory of every run, and a line per goal saying met or missed.
#
# Usage: bench/run-benchmarks.sh
# Environment: BENCH_SIZE_MB (150), BENCH_FILES (5000), BENCH_RUNS (5; the runs of all commands
#              alternate, the median counts), BENCH_BUILD_DIR (build-bench beside this folder),
#              BENCH_JOBS (setup-archive --jobs; default its own, one per core),
#              BENCH_BASELINE (another setup-archive whose deflate archive size is "today's"),
#              BENCH_GAP_CMD (the wizard event-loop gap probe, see below), BENCH_KEEP=1 keeps
#              the folder with the tree and archives for profiling; for the restore and goal
#              sections BENCH_SECTIONS (all | restore | goals), BENCH_CPUS (0,1: the two cores
#              every timed command runs on), BENCH_SMALL_FILES (20000), BENCH_BIG_MB (256) or
#              BENCH_BIG=1 (the goal's 1 GiB file), BENCH_TINY_FILES (100000),
#              BENCH_RESTORE_BEFORE (an older setup-archive for before-and-after figures).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
size_mb=${BENCH_SIZE_MB:-150}
file_count=${BENCH_FILES:-5000}
runs=${BENCH_RUNS:-5}
jobs=${BENCH_JOBS:+--jobs $BENCH_JOBS}

# --- tools -----------------------------------------------------------------------------------
need=()
command -v lz4 >/dev/null || need+=(lz4)
command -v pigz >/dev/null || need+=(pigz)
[ -x /usr/bin/time ] || need+=(time)
command -v python3 >/dev/null || need+=(python3)
command -v strace >/dev/null || need+=(strace)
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
    -DSETUP_BENCH=ON >/dev/null
fi
ninja -C "$build" setup-archive >/dev/null
tool=$build/bin/setup-archive
# The event-loop gap probe (bench/restore_gap.cpp) needs Qt 6 Core; without it the goal line
# says "not measured".
if [ -z "${BENCH_GAP_CMD:-}" ] && [ "${BENCH_SECTIONS:-all}" = all ] &&
  ninja -C "$build" restore_gap >/dev/null 2>&1; then
  BENCH_GAP_CMD=$build/bin/restore_gap
fi

# The restore and goal sections run every timed command on two cores (BENCH_CPUS), as the
# goals are set; tar runs there too, so the ratios compare like with like.
pin="taskset -c ${BENCH_CPUS:-0,1}"
command -v taskset >/dev/null || pin=
# The largest peak memory of any extract run of the restore and goal sections (KiB).
extract_peak=0

work=$(mktemp -d -t setup-bench-XXXXXX)
if [ "${BENCH_KEEP:-0}" != 1 ]; then
  trap 'rm -rf "$work"' EXIT
fi

# --- restore: many small files in deep folders ---------------------------------------------------
# extract against tar xf on disk and in a memory file system (/dev/shm), where writing is cheap
# and decoding and system calls show; system calls per restored file (strace -c, every thread),
# voluntary context switches per run and peak memory. BENCH_RESTORE_BEFORE names another
# setup-archive to time on the same tree and archives (before and after a change, in one run).
# BENCH_SECTIONS=restore runs this section only.
restore_section() {
  local tree=$work/small before=${BENCH_RESTORE_BEFORE:-} shm
  python3 - "$tree" "${BENCH_SMALL_FILES:-20000}" <<'PY'
import os, random, sys

out, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(2718)
syll = ["doc", "api", "ref", "ka", "lo", "mi", "tor", "val", "pen", "img", "lib", "x86"]
words = ["".join(rng.choice(syll) for _ in range(rng.randint(1, 2))) for _ in range(300)]
# Folders four to eight deep below a few roots, as a documentation tree.
dirs = []
for _ in range(max(40, count // 12)):
    dirs.append("/".join(rng.choice(words) for _ in range(rng.randint(4, 8))))
text = " ".join(rng.choice(words) for _ in range(400000)).encode()
for i in range(count):
    d = os.path.join(out, rng.choice(dirs))
    os.makedirs(d, exist_ok=True)
    n = min(int(rng.lognormvariate(8.3, 1.0)), 400000)
    at = rng.randrange(0, len(text) - n)
    data = text[at:at + n] if rng.random() < 0.8 else rng.randbytes(n)
    with open(os.path.join(d, "p%05d.htm" % i), "wb") as f:
        f.write(data)
# A few large files: libraries and incompressible data.
os.makedirs(os.path.join(out, "bin"), exist_ok=True)
for i in range(6):
    with open(os.path.join(out, "bin", "lib%d.so" % i), "wb") as f:
        f.write((text[i * 1000:] * 4)[:6 << 20])
with open(os.path.join(out, "bin", "data.cab"), "wb") as f:
    f.write(rng.randbytes(20 << 20))
PY
  local files bytes
  files=$(find "$tree" -type f | wc -l)
  bytes=$(du -sb "$tree" | cut -f1)
  (cd "$work" && "$tool" create --method lzrw1kh r_lzrw.wi_ small >/dev/null &&
    "$tool" create --method deflate --level fastest r_defl.wi_ small >/dev/null &&
    tar -cf r.tar small)
  shm=$(mktemp -d /dev/shm/setup-bench-XXXXXX)
  # Both archives and the tar are read from the same place as the output goes to.
  cp "$work"/r_lzrw.wi_ "$work"/r_defl.wi_ "$work"/r.tar "$shm"/

  local rnames=() rcmds=() rdirs=() rpreps=()
  # rb NAME DIR COMMAND [PREPARATION]: the preparation (untimed) runs in a fresh, empty out/.
  rb() { rnames+=("$1"); rdirs+=("$2"); rcmds+=("$3"); rpreps+=("${4:-true}"); }
  local where
  for where in disk shm; do
    local dir=$work
    [ "$where" = shm ] && dir=$shm
    rb "${where}_lzrw" "$dir" "'$tool' extract --full-path r_lzrw.wi_ out"
    rb "${where}_defl" "$dir" "'$tool' extract --full-path r_defl.wi_ out"
    rb "${where}_tar" "$dir" "tar -xf r.tar -C out"
    # Over the installed tree: every file exists, so no-overwrite writes nothing.
    local m
    for m in lzrw defl; do
      rb "${where}_skip_$m" "$dir" "'$tool' extract --full-path --mode no-overwrite r_$m.wi_ out" \
        "'$tool' extract --full-path r_$m.wi_ out >/dev/null"
    done
    if [ -n "$before" ]; then
      rb "${where}_lzrw_before" "$dir" "'$before' extract --full-path r_lzrw.wi_ out"
      rb "${where}_defl_before" "$dir" "'$before' extract --full-path r_defl.wi_ out"
      for m in lzrw defl; do
        rb "${where}_skip_${m}_before" "$dir" \
          "'$before' extract --full-path --mode no-overwrite r_$m.wi_ out" \
          "'$before' extract --full-path r_$m.wi_ out >/dev/null"
      done
    fi
  done
  declare -A rw rp rc
  local r i
  for ((r = 0; r < runs; r++)); do
    for i in "${!rnames[@]}"; do
      (cd "${rdirs[$i]}" && rm -rf out && mkdir out && bash -c "${rpreps[$i]}" && sync &&
        /usr/bin/time -v -o "$work/rtime.txt" $pin bash -c "${rcmds[$i]}" >/dev/null)
      rw[${rnames[$i]}]+=" $(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":");
        s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s}' "$work/rtime.txt")"
      rc[${rnames[$i]}]+=" $(awk -F': ' '/Voluntary context switches/ {print $2}' "$work/rtime.txt")"
      local mem
      mem=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/rtime.txt")
      if [ -z "${rp[${rnames[$i]}]:-}" ] || [ "$mem" -gt "${rp[${rnames[$i]}]}" ]; then
        rp[${rnames[$i]}]=$mem
      fi
    done
  done
  median() { printf '%s\n' "$@" | sort -g |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
  declare -A rt rv
  for name in "${rnames[@]}"; do
    rt[$name]=$(median ${rw[$name]})
    rv[$name]=$(median ${rc[$name]})
    case $name in
    *_tar*) ;;
    *) [ "${rp[$name]}" -gt "$extract_peak" ] && extract_peak=${rp[$name]} ;;
    esac
  done

  # System calls of one extract each, every thread counted.
  declare -A calls
  local strace_ok=1
  syscalls() { # DIR COMMAND: total calls, then the four largest "name=count"
    (cd "$1" && rm -rf out && mkdir out &&
      strace -f -c -o "$work/strace.txt" bash -c "exec $2" >/dev/null 2>&1)
    local total top
    total=$(awk '$NF == "total" {print $4}' "$work/strace.txt")
    top=$(awk '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {print $4, $NF}' "$work/strace.txt" |
      sort -rn | head -5 | awk '{printf " %s=%s", $2, $1}')
    echo "$total$top"
  }
  if [ "$strace_ok" = 1 ]; then
    for name in lzrw defl; do
      calls[$name]=$(syscalls "$shm" "'$tool' extract --full-path r_${name}.wi_ out")
      if [ -n "$before" ]; then
        calls[${name}_before]=$(syscalls "$shm" "'$before' extract --full-path r_${name}.wi_ out")
      fi
    done
    calls[tar]=$(syscalls "$shm" "tar -xf r.tar -C out")
  fi
  rm -rf "$shm"

  echo "restore tree: $files files, $bytes bytes, folders 4 to 8 deep; on cores" \
    "${BENCH_CPUS:-0,1} of $(nproc); median of $runs alternated runs;" \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-34s %9s %12s %12s\n' "run" "wall" "peak memory" "vol. cs"
  for name in "${rnames[@]}"; do
    printf '%-34s %7.3f s %8s KiB %12s\n' "$name" "${rt[$name]}" "${rp[$name]}" "${rv[$name]}"
  done
  if [ "$strace_ok" = 1 ]; then
    echo "system calls of one extract into /dev/shm (strace -f -c): total, per file, largest"
    for name in "${!calls[@]}"; do
      set -- ${calls[$name]}
      printf '  %-14s %8s  %6s/file  %s\n' "$name" "$1" "$(awk "BEGIN{printf \"%.2f\", $1 / $files}")" \
        "${*:2}"
    done
  fi
  rratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
  rgoal() {
    printf '  %-58s %8s  [<= %s]  %s\n' "$1" "$2" "$3" \
      "$(awk "BEGIN{print ($2 <= $3) ? \"met\" : \"MISSED\"}")"
  }
  echo "restore goals"
  rgoal "extract lzrw1kh / tar xf, on disk" "$(rratio "${rt[disk_lzrw]}" "${rt[disk_tar]}")" 1.0
  rgoal "extract deflate / tar xf, on disk" "$(rratio "${rt[disk_defl]}" "${rt[disk_tar]}")" 1.1
  rgoal "extract lzrw1kh / tar xf, in /dev/shm" "$(rratio "${rt[shm_lzrw]}" "${rt[shm_tar]}")" 1.5
  rgoal "extract deflate / tar xf, in /dev/shm" "$(rratio "${rt[shm_defl]}" "${rt[shm_tar]}")" 2.0
  if [ "$strace_ok" = 1 ]; then
    rgoal "system calls per restored file, lzrw1kh" \
      "$(awk "BEGIN{split(\"${calls[lzrw]}\", a, \" \"); printf \"%.2f\", a[1] / $files}")" 5
  fi
  rgoal "extract peak memory, lzrw1kh (MiB)" "$(rratio "${rp[disk_lzrw]}" 1024)" 16
  rgoal "extract peak memory, deflate (MiB)" "$(rratio "${rp[disk_defl]}" 1024)" 16
  echo "goals of the extract work (two cores)"
  for where in disk shm; do
    local label="on disk"
    [ "$where" = shm ] && label="in /dev/shm"
    rgoal "extract lzrw1kh / tar xf, small files, $label" \
      "$(rratio "${rt[${where}_lzrw]}" "${rt[${where}_tar]}")" 0.6
    rgoal "extract deflate / tar xf, small files, $label" \
      "$(rratio "${rt[${where}_defl]}" "${rt[${where}_tar]}")" 0.6
    rgoal "no-overwrite over the installed tree / full extract, lzrw1kh, $label" \
      "$(rratio "${rt[${where}_skip_lzrw]}" "${rt[${where}_lzrw]}")" 0.5
    rgoal "no-overwrite over the installed tree / full extract, deflate, $label" \
      "$(rratio "${rt[${where}_skip_defl]}" "${rt[${where}_defl]}")" 0.5
  done
  if [ -n "$before" ]; then
    echo "  before -> after: lzrw1kh on disk $(rratio "${rt[disk_lzrw]}" "${rt[disk_lzrw_before]}")×," \
      "deflate on disk $(rratio "${rt[disk_defl]}" "${rt[disk_defl_before]}")×," \
      "lzrw1kh in /dev/shm $(rratio "${rt[shm_lzrw]}" "${rt[shm_lzrw_before]}")×," \
      "deflate in /dev/shm $(rratio "${rt[shm_defl]}" "${rt[shm_defl_before]}")×;" \
      "no-overwrite lzrw1kh in /dev/shm $(rratio "${rt[shm_skip_lzrw]}" "${rt[shm_skip_lzrw_before]}")×," \
      "deflate $(rratio "${rt[shm_skip_defl]}" "${rt[shm_skip_defl_before]}")×"
  fi
  echo
}
# --- goals: one big file, 100,000 tiny files -------------------------------------------------------
# Extract of one big file (BENCH_BIG_MB, 256; BENCH_BIG=1 for the goal's 1 GiB) in /dev/shm against
# tar xf; on a tree of BENCH_TINY_FILES (100,000) tiny files: create's peak memory, create with its
# default --jobs against --jobs 2 on the same two cores, extract's system calls per restored file.
# Everything timed runs on two cores (BENCH_CPUS). BENCH_SECTIONS=goals runs this section and the
# restore section alone.
goals_section() {
  local big_mb=${BENCH_BIG_MB:-256} tiny_files=${BENCH_TINY_FILES:-100000} shm before=${BENCH_RESTORE_BEFORE:-}
  [ "${BENCH_BIG:-0}" = 1 ] && big_mb=1024
  shm=$(mktemp -d /dev/shm/setup-bench-XXXXXX)
  # The big file: runs of text and of program-like bytes, about 3:1 under deflate, as an installer's
  # one large library or data file.
  python3 - "$shm/big" "$big_mb" <<'PY'
import os, random, sys

out, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(4242)
syll = ["ka", "lo", "re", "mi", "tor", "val", "pen", "dus", "ix", "ar", "get", "set", "buf"]
words = ["".join(rng.choice(syll) for _ in range(rng.randint(1, 3))) for _ in range(2000)]
text = " ".join(rng.choice(words) + ("\n" if rng.random() < 0.1 else "")
                for _ in range(600000)).encode()
ops = [bytes(rng.randrange(256) for _ in range(rng.randint(1, 6))) for _ in range(400)]
code = b"".join(rng.choice(ops[:rng.randint(30, 400)]) for _ in range(700000))
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "data.bin"), "wb") as f:
    left = mb << 20
    while left > 0:
        pool = text if rng.random() < 0.5 else code
        n = min(left, rng.randint(1 << 16, 1 << 20))
        at = rng.randrange(0, len(pool) - n) if n < len(pool) else 0
        f.write((pool[at:at + n] * (n // len(pool) + 1))[:n])
        left -= n
PY
  python3 - "$shm/tiny" "$tiny_files" <<'PY'
import os, random, sys

out, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(100000)
dirs = ["/".join("d%02d" % rng.randrange(40) for _ in range(rng.randint(2, 6)))
        for _ in range(max(10, count // 50))]
for i in range(count):
    d = os.path.join(out, rng.choice(dirs))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
        f.write(("%d " % i).encode() * rng.randrange(0, 40))
PY
  local tiny_count
  tiny_count=$(find "$shm/tiny" -type f | wc -l)
  (cd "$shm" && "$tool" create --method deflate --level fastest b_defl.wi_ big >/dev/null &&
    "$tool" create --method lzrw1kh b_lzrw.wi_ big >/dev/null && tar -cf b.tar big &&
    "$tool" create --method deflate --level fastest t_defl.wi_ tiny >/dev/null)

  local gnames=() gcmds=() gpreps=()
  gb() { gnames+=("$1"); gcmds+=("$2"); gpreps+=("${3:-rm -rf out && mkdir out}"); }
  gb big_defl "'$tool' extract --full-path b_defl.wi_ out"
  gb big_lzrw "'$tool' extract --full-path b_lzrw.wi_ out"
  gb big_tar "tar -xf b.tar -C out"
  gb tiny_x "'$tool' extract --full-path t_defl.wi_ out"
  gb tiny_c_default "'$tool' create --method deflate c.wi_ tiny" "rm -f c.wi_"
  gb tiny_c_jobs2 "'$tool' create --method deflate --jobs 2 c.wi_ tiny" "rm -f c.wi_"
  gb tiny_c_lzrw "'$tool' create --method lzrw1kh c.wi_ tiny" "rm -f c.wi_"
  if [ -n "$before" ]; then
    gb big_defl_before "'$before' extract --full-path b_defl.wi_ out"
    gb big_lzrw_before "'$before' extract --full-path b_lzrw.wi_ out"
    gb tiny_c_default_before "'$before' create --method deflate c.wi_ tiny" "rm -f c.wi_"
    gb tiny_c_jobs2_before "'$before' create --method deflate --jobs 2 c.wi_ tiny" "rm -f c.wi_"
  fi
  declare -A gw gp gt
  local r i
  for ((r = 0; r < runs; r++)); do
    for i in "${!gnames[@]}"; do
      (cd "$shm" && bash -c "${gpreps[$i]}" && sync &&
        /usr/bin/time -v -o "$work/gtime.txt" $pin bash -c "${gcmds[$i]}" >/dev/null)
      gw[${gnames[$i]}]+=" $(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":");
        s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s}' "$work/gtime.txt")"
      local mem
      mem=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/gtime.txt")
      if [ -z "${gp[${gnames[$i]}]:-}" ] || [ "$mem" -gt "${gp[${gnames[$i]}]}" ]; then
        gp[${gnames[$i]}]=$mem
      fi
    done
  done
  local name
  for name in "${gnames[@]}"; do
    gt[$name]=$(printf '%s\n' ${gw[$name]} | sort -g |
      awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
    case $name in
    big_defl | big_lzrw | tiny_x) [ "${gp[$name]}" -gt "$extract_peak" ] && extract_peak=${gp[$name]} ;;
    esac
  done
  # System calls of one extract of the tiny tree, every thread counted.
  (cd "$shm" && rm -rf out && mkdir out &&
    $pin strace -f -c -o "$work/gstrace.txt" "$tool" extract --full-path t_defl.wi_ out >/dev/null 2>&1)
  local calls
  calls=$(awk '$NF == "total" {print $4}' "$work/gstrace.txt")
  rm -rf "$shm"

  echo "goal trees: one file of $big_mb MiB; $tiny_count tiny files; on cores ${BENCH_CPUS:-0,1}" \
    "of $(nproc); median of $runs alternated runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-34s %9s %12s\n' "run" "wall" "peak memory"
  for name in "${gnames[@]}"; do
    printf '%-34s %7.3f s %8s KiB\n' "$name" "${gt[$name]}" "${gp[$name]}"
  done
  gratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
  ggoal() {
    printf '  %-58s %8s  [<= %s]  %s\n' "$1" "$2" "$3" \
      "$(awk "BEGIN{print ($2 <= $3) ? \"met\" : \"MISSED\"}")"
  }
  echo "goals of the extract and create work (two cores)"
  ggoal "extract deflate / tar xf, one $big_mb MiB file, /dev/shm" \
    "$(gratio "${gt[big_defl]}" "${gt[big_tar]}")" 0.9
  ggoal "extract lzrw1kh / tar xf, one $big_mb MiB file, /dev/shm" \
    "$(gratio "${gt[big_lzrw]}" "${gt[big_tar]}")" 0.6
  ggoal "create peak memory at $tiny_count files, deflate (MiB)" "$(gratio "${gp[tiny_c_default]}" 1024)" 16
  ggoal "create peak memory at $tiny_count files, lzrw1kh (MiB)" "$(gratio "${gp[tiny_c_lzrw]}" 1024)" 16
  ggoal "create default --jobs / --jobs 2, on two cores" \
    "$(gratio "${gt[tiny_c_default]}" "${gt[tiny_c_jobs2]}")" 1.05
  ggoal "extract peak memory, every extract of these sections (MiB)" "$(gratio "$extract_peak" 1024)" 16
  ggoal "system calls per restored file, $tiny_count tiny files" "$(gratio "$calls" "$tiny_count")" 5
  if [ -n "$before" ]; then
    echo "  before -> after: big deflate $(gratio "${gt[big_defl]}" "${gt[big_defl_before]}")×," \
      "big lzrw1kh $(gratio "${gt[big_lzrw]}" "${gt[big_lzrw_before]}")×; before: big deflate /" \
      "tar $(gratio "${gt[big_defl_before]}" "${gt[big_tar]}"), lzrw1kh / tar" \
      "$(gratio "${gt[big_lzrw_before]}" "${gt[big_tar]}"), create default / --jobs 2" \
      "$(gratio "${gt[tiny_c_default_before]}" "${gt[tiny_c_jobs2_before]}"), create peak memory" \
      "$(gratio "${gp[tiny_c_default_before]}" 1024) MiB"
  fi
  echo
}
case ${BENCH_SECTIONS:-all} in
restore)
  restore_section
  exit 0
  ;;
goals)
  restore_section
  goals_section
  exit 0
  ;;
esac

# --- the tree ------------------------------------------------------------------------------------
# Deterministic (seeded): about two fifths each of source-like text and binary-like data
# (tables, code-like byte patterns, strings) and one fifth incompressible data, in files of
# log-normal sizes.
python3 - "$work/tree" "$size_mb" "$file_count" <<'PY'
import os, random, sys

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

cd "$work"
a="$tool"
# The archives the extract runs read (made once, untimed).
"$a" create $jobs --method deflate --level fastest deflate.wi_ tree >/dev/null
"$a" create $jobs --method lzrw1kh lzrw.wi_ tree >/dev/null
tar -cf tree.tar tree
tar -I 'pigz -1' -cf tree.tgz tree
tar -cf - tree | lz4 -q -1 >tree.tar.lz4

# --- measuring --------------------------------------------------------------------------------
# Each benchmark: a name, an untimed preparation and the timed command. All of them run once per
# round, one after the other, for $runs rounds, so that a busy moment of the machine spreads over
# all of them; each keeps the median wall time and the largest peak memory (KiB) of its runs.
names=() preps=() cmds=()
bench() { names+=("$1"); preps+=("$2"); cmds+=("$3"); }

fresh='rm -rf out && mkdir out'
bench x_sa_deflate "$fresh" "'$a' extract --full-path deflate.wi_ out"
bench x_sa_lzrw "$fresh" "'$a' extract --full-path lzrw.wi_ out"
bench x_tar "$fresh" "tar -xf tree.tar -C out"
bench x_pigz "$fresh" "tar -I pigz -xf tree.tgz -C out"
bench x_lz4 "$fresh" "lz4 -q -d -c tree.tar.lz4 | tar -xf - -C out"
bench c_sa_deflate "rm -f c.wi_" "'$a' create $jobs --method deflate --level fastest c.wi_ tree"
bench c_pigz "rm -f c.tgz" "tar -I 'pigz -1' -cf c.tgz tree"
bench c_sa_lzrw "rm -f l.wi_" "'$a' create $jobs --method lzrw1kh l.wi_ tree"
bench c_lz4 "rm -f c.tar.lz4" "tar -cf - tree | lz4 -q -1 >c.tar.lz4"

declare -A walls peak t m
for ((r = 0; r < runs; r++)); do
  for i in "${!names[@]}"; do
    name=${names[$i]}
    bash -c "${preps[$i]}"
    sync
    /usr/bin/time -v -o time.txt bash -c "${cmds[$i]}" >/dev/null
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0;
                         for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s}' time.txt)
    mem=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt)
    walls[$name]="${walls[$name]:-} $wall"
    if [ -z "${peak[$name]:-}" ] || [ "$mem" -gt "${peak[$name]}" ]; then
      peak[$name]=$mem
    fi
  done
done
rm -rf out
for name in "${names[@]}"; do
  t[$name]=$(printf '%s\n' ${walls[$name]} | sort -g |
             awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
  m[$name]=${peak[$name]}
done

size_sa_deflate=$(stat -c %s c.wi_)
size_pigz=$(stat -c %s c.tgz)
size_sa_lzrw=$(stat -c %s l.wi_)
size_lz4=$(stat -c %s c.tar.lz4)
size_baseline=
if [ -n "${BENCH_BASELINE:-}" ]; then
  "$BENCH_BASELINE" create --method deflate --level fastest base.wi_ tree >/dev/null
  size_baseline=$(stat -c %s base.wi_)
fi

# --- report -----------------------------------------------------------------------------------
echo "tree: $tree_files files, $tree_bytes bytes; $(nproc) cores; median of $runs alternated runs"
echo "load average before the report: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
row() { printf '%-42s %8.2f s %9s KiB %14s\n' "$1" "$2" "$3" "${4:-}"; }
printf '%-42s %10s %13s %14s\n' "run" "wall" "peak memory" "archive bytes"
row "extract  setup-archive (deflate, fastest)" "${t[x_sa_deflate]}" "${m[x_sa_deflate]}"
row "extract  setup-archive (lzrw1kh)" "${t[x_sa_lzrw]}" "${m[x_sa_lzrw]}"
row "extract  tar xf (uncompressed; the floor)" "${t[x_tar]}" "${m[x_tar]}"
row "extract  tar -I pigz -xf" "${t[x_pigz]}" "${m[x_pigz]}"
row "extract  lz4 -d | tar xf" "${t[x_lz4]}" "${m[x_lz4]}"
row "create   setup-archive (deflate, fastest)" "${t[c_sa_deflate]}" "${m[c_sa_deflate]}" "$size_sa_deflate"
row "create   tar -I 'pigz -1' -cf" "${t[c_pigz]}" "${m[c_pigz]}" "$size_pigz"
row "create   setup-archive (lzrw1kh)" "${t[c_sa_lzrw]}" "${m[c_sa_lzrw]}" "$size_sa_lzrw"
row "create   tar cf - | lz4 -1" "${t[c_lz4]}" "${m[c_lz4]}" "$size_lz4"
echo

ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
# goal TEXT VALUE LIMIT: one line, met when VALUE <= LIMIT.
goal() {
  local verdict
  verdict=$(awk "BEGIN{print ($2 <= $3) ? \"met\" : \"MISSED\"}")
  printf '  %-58s %8s  [<= %s]  %s\n' "$1" "$2" "$3" "$verdict"
}
echo "ratios and goals"
goal "create deflate time / tar -I 'pigz -1' time" "$(ratio "${t[c_sa_deflate]}" "${t[c_pigz]}")" 0.55
goal "create lzrw1kh time / tar | lz4 -1 time" "$(ratio "${t[c_sa_lzrw]}" "${t[c_lz4]}")" 0.70
if [ -n "$size_baseline" ]; then
  goal "create deflate size / the baseline tool's size, minus 1" \
    "$(awk "BEGIN{d = $size_sa_deflate / $size_baseline - 1; printf \"%.3f\", d < 0 ? -d : d}")" 0.02
else
  echo "  create deflate size within 2 % of today's: not measured (set BENCH_BASELINE)"
fi
goal "create peak memory, deflate (MiB)" "$(ratio "${m[c_sa_deflate]}" 1024)" 16
goal "create peak memory, lzrw1kh (MiB)" "$(ratio "${m[c_sa_lzrw]}" 1024)" 16
goal "extract deflate time / tar xf time" "$(ratio "${t[x_sa_deflate]}" "${t[x_tar]}")" 1.15
goal "extract lzrw1kh time / tar xf time" "$(ratio "${t[x_sa_lzrw]}" "${t[x_tar]}")" 1.00
goal "extract peak memory, deflate (MiB)" "$(ratio "${m[x_sa_deflate]}" 1024)" 16
goal "extract peak memory, lzrw1kh (MiB)" "$(ratio "${m[x_sa_lzrw]}" 1024)" 16
echo "  for comparison: extract deflate / tar -I pigz -xf  $(ratio "${t[x_sa_deflate]}" "${t[x_pigz]}")," \
  "extract lzrw1kh / lz4 -d | tar xf  $(ratio "${t[x_sa_lzrw]}" "${t[x_lz4]}")," \
  "size deflate / pigz -1  $(ratio "$size_sa_deflate" "$size_pigz")," \
  "size lzrw1kh / lz4 -1  $(ratio "$size_sa_lzrw" "$size_lz4")"

# --- the wizard's largest event-loop gap during a restore ----------------------------------------
# bench/restore_gap restores deflate.wi_ through the engine with the Qt event loop, as the
# wizard does, and prints the largest gap between the ticks of a 1 ms timer in milliseconds (one
# number on its last line). BENCH_GAP_CMD replaces it; it is called with the archive.
if [ -n "${BENCH_GAP_CMD:-}" ]; then
  gap=$(bash -c "$BENCH_GAP_CMD deflate.wi_" | tail -n 1)
  goal "wizard largest event-loop gap during a restore (ms)" "$gap" 50
else
  echo "  wizard largest event-loop gap during a restore (ms): not measured (set BENCH_GAP_CMD)"
fi

echo
restore_section
goals_section
# --- LZRW1-KH kernels against lz4 ------------------------------------------------------------
# bench/lzrw1kh_bench on its text and binary samples, one core: our decoder and our three
# compressor levels beside lz4 (LZ4_decompress_safe, and level 1) on the same bytes. Speeds are
# the median of BENCH_KERNEL_REPS (9) repetitions, taken in random order across all the rows, so
# that a machine whose speed drifts (a shared or virtual one) moves ours and lz4's alike and the
# ratios hold. Without Google Benchmark or liblz4 in the build the lines say "not measured".
kernel_reps=${BENCH_KERNEL_REPS:-9}
echo
echo "LZRW1-KH kernels against lz4 (one core, median of $kernel_reps interleaved repetitions)"
if ninja -C "$build" lzrw1kh_bench >/dev/null 2>&1 &&
  "$build/bin/lzrw1kh_bench" --benchmark_list_tests | grep -q '^Lz4Decompress/text$'; then
  "$build/bin/lzrw1kh_bench" \
    --benchmark_filter='^(Decompress|Lz4Decompress|CompressFastest|Compress|CompressMax|Lz4Compress)/(text|binary)$' \
    --benchmark_repetitions="$kernel_reps" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.2s --benchmark_report_aggregates_only=true \
    --benchmark_format=json >kernels.json 2>/dev/null
  python3 - kernels.json <<'PY'
import json, sys

# The medians; with a single repetition there are no aggregates, and the runs themselves count.
rows, runs = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        rows[b["run_name"]] = b
    elif b.get("run_type") == "iteration":
        runs[b["run_name"]] = b
rows = rows or runs

def speed(name):
    return rows[name]["bytes_per_second"]

def goal(text, value, limit, at_least=True):
    met = value >= limit if at_least else value <= limit
    print("  %-58s %8.2f  [%s %s]  %s" % (text, value, ">=" if at_least else "<=", limit,
                                           "met" if met else "MISSED"))

for sample in ("text", "binary"):
    print("  %s: decode %.0f MB/s (lz4 %.0f); compress fastest %.0f, default %.0f, max %.0f MB/s"
          " (lz4 -1 %.0f); ratio fastest %.3f, default %.3f, max %.3f (lz4 -1 %.3f)" % (
              sample, speed("Decompress/" + sample) / 1e6, speed("Lz4Decompress/" + sample) / 1e6,
              speed("CompressFastest/" + sample) / 1e6, speed("Compress/" + sample) / 1e6,
              speed("CompressMax/" + sample) / 1e6, speed("Lz4Compress/" + sample) / 1e6,
              rows["CompressFastest/" + sample]["ratio"], rows["Compress/" + sample]["ratio"],
              rows["CompressMax/" + sample]["ratio"], rows["Lz4Compress/" + sample]["ratio"]))
for sample in ("text", "binary"):
    goal("decode speed / lz4's, " + sample,
         speed("Decompress/" + sample) / speed("Lz4Decompress/" + sample), 0.6)
for sample in ("text", "binary"):
    goal("compress fastest speed / lz4 -1's, " + sample,
         speed("CompressFastest/" + sample) / speed("Lz4Compress/" + sample), 0.5)
for sample in ("text", "binary"):
    goal("compress default speed / lz4 -1's, " + sample,
         speed("Compress/" + sample) / speed("Lz4Compress/" + sample), 0.35)
goal("compress max size / default size, text",
     rows["CompressMax/text"]["ratio"] / rows["Compress/text"]["ratio"], 0.95, at_least=False)
PY
else
  echo "  not measured (lzrw1kh_bench needs Google Benchmark and liblz4)"
fi
