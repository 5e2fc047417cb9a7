#!/usr/bin/env bash
# Volumes that are no files, volumes swapped while the tool reads, and requests to stop while the
# tool waits in a system call:
#   1. a continuation volume that is a named pipe, a folder or a device (and a first volume that
#      is a named pipe): list, test and extract end with exit 3 and say what it is;
#   2. RUNS extracts while a volume is swapped for a named pipe and back at random moments: each
#      ends by itself (exit 0 or 3), none waits for ever;
#   3. SIGINT, SIGTERM and SIGHUP sent to a create that waits to write into a named pipe nobody
#      reads: the tool ends by that signal, well within a second (the time is printed).
#
#   tests/stress/hostile-volumes.sh [TOOL [RUNS]]     (defaults: build/bin/setup-archive, 100)
#
# Bounded: every tool run has a time limit of 20 s, far above what it needs; a run that reaches
# it is a hang and fails the script.
set -euo pipefail
set -m # background jobs take SIGINT as a terminal's foreground job would

tool=$(realpath "${1:-$(dirname "$0")/../../build/bin/setup-archive}")
runs=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME=$work
fail() {
    echo "hostile-volumes: $*" >&2
    exit 1
}
limited() { timeout -s KILL 20 "$@"; }

mkdir -p src arc
head -c 300000 /dev/urandom >src/data.bin
"$tool" create --level none --volume-size 20000 arc/setup.wi_ src >/dev/null
mv arc/setup.002 keep.002

# 1. What is no file ends every reader with 3 and a word for what it is.
for kind in "named pipe" folder device; do
    rm -rf arc/setup.002
    case $kind in
    "named pipe") mkfifo arc/setup.002 ;;
    folder) mkdir arc/setup.002 ;;
    device) ln -s /dev/zero arc/setup.002 ;;
    esac
    for command in list test extract; do
        rm -rf dest
        status=0
        if [ $command = extract ]; then
            limited "$tool" extract arc/setup.wi_ dest >out 2>&1 || status=$?
        else
            limited "$tool" $command arc/setup.wi_ >out 2>&1 || status=$?
        fi
        [ $status = 3 ] || fail "$command with a $kind as volume 2: exit $status"
        grep -q "setup.002 is a $kind, not a file" out ||
            fail "$command with a $kind as volume 2 does not say so: $(cat out)"
    done
done
rm -rf arc/setup.002
mv keep.002 arc/setup.002
mkfifo pipe.wi_
status=0
limited "$tool" list pipe.wi_ >out 2>&1 || status=$?
[ $status = 3 ] && grep -q "it is a named pipe, not a file" out ||
    fail "list of a named pipe: exit $status, $(cat out)"
rm pipe.wi_
echo "hostile-volumes: a named pipe, a folder or a device as volume: exit 3 and named, every command"

# 2. A volume swapped for a named pipe and back while extract reads.
mkfifo pipe
cp arc/setup.002 whole.002
ends=(0 0)
for ((run = 1; run <= runs; run++)); do
    rm -rf dest
    limited "$tool" extract arc/setup.wi_ dest >/dev/null 2>&1 &
    pid=$!
    for ((j = RANDOM % 3000; j > 0; j--)); do :; done
    mv -f pipe arc/setup.002 # the named pipe takes the volume's place
    for ((j = RANDOM % 300; j > 0; j--)); do :; done
    mv -f arc/setup.002 pipe
    cp whole.002 arc/setup.002
    status=0
    wait $pid || status=$?
    case $status in
    0) ends[0]=$((ends[0] + 1)) ;;
    3) ends[1]=$((ends[1] + 1)) ;;
    *) fail "run $run of the swap: exit $status (137 is a hang ended by the time limit)" ;;
    esac
done
echo "hostile-volumes: $runs swaps of a volume for a named pipe: ${ends[0]} extracts whole," \
    "${ends[1]} refused with 3, none hung"

# 3. A request ends a create that waits to write into a pipe nobody reads.
for signal in INT TERM HUP; do
    rm -f out.wi_
    mkfifo out.wi_
    "$tool" create --level none out.wi_ src >/dev/null 2>err &
    pid=$! # the tool itself, whose wait is watched
    i=0 wchan=
    until [[ $wchan == *pipe_write ]]; do
        read -r wchan <"/proc/$pid/wchan" || true
        i=$((i + 1))
        ((i < 2000000)) || { kill -KILL $pid; fail "create never began to wait on the pipe"; }
    done
    start=$(date +%s%N)
    kill -$signal $pid
    i=0
    while kill -0 $pid 2>/dev/null && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ]; do
        i=$((i + 1))
        ((i < 20000)) || { kill -KILL $pid; fail "SIG$signal did not end a create waiting in a write"; }
    done
    ms=$((($(date +%s%N) - start) / 1000000))
    status=0
    wait $pid || status=$?
    expected=$((128 + $(kill -l $signal)))
    [ $status = $expected ] || fail "SIG$signal while create waits: exit $status, not $expected"
    grep -q "setup-archive: interrupted" err || fail "SIG$signal: $(cat err)"
    [ -p out.wi_ ] || fail "SIG$signal: the named pipe was removed"
    echo "hostile-volumes: SIG$signal ended a create waiting in a write after $ms ms"
done
