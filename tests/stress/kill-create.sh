#!/usr/bin/env bash
# SIGKILL at random moments of a create that replaces an earlier archive of the same name (a
# few hundred volumes each): whatever moment the kill strikes, the archive's name must hold the
# earlier set whole, the new set whole, or no first volume, never volumes of two sets; `test`
# passes exactly on a whole set, and the next create takes the name over from what is left.
# Half of the kills strike at a random moment of the whole run, half while the volumes take their
# names (once the first of them has been renamed).
#
#   tests/stress/kill-create.sh [TOOL [RUNS]]     (defaults: build/bin/setup-archive, 100)
#
# Bounded: RUNS creates of about 400 small volumes, each killed; it prints the outcomes and exits
# non-zero on the first mixed set.
set -euo pipefail

tool=$(realpath "${1:-$(dirname "$0")/../../build/bin/setup-archive}")
runs=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME=$work # drive C: of the tool's map

mkdir -p old/src new/src
head -c 600000 /dev/urandom >old/src/data.bin
head -c 800000 /dev/urandom >new/src/data.bin
create() { # SOURCE: packs into out/setup.wi_ in 2000-byte volumes (as the killed runs below)
    "$tool" create --level none --volume-size 2000 out/setup.wi_ "$1/src"
}

# The earlier set, kept aside to be put back before every run.
mkdir -p out
create old >/dev/null 2>&1
cp -a out pristine
start=$(date +%s%N)
rm -rf out && cp -a pristine out
create new >/dev/null 2>&1
span=$((($(date +%s%N) - start) / 1000)) # microseconds of one create
[ "$span" -gt 0 ] || span=1

# What the archive's name holds now: old, new, none, or mixed.
outcome() {
    if [ ! -e out/setup.wi_ ]; then
        if "$tool" test out/setup.wi_ >/dev/null 2>&1; then echo mixed; else echo none; fi
        return
    fi
    if ! "$tool" test out/setup.wi_ >/dev/null 2>&1; then
        echo mixed
        return
    fi
    rm -rf check
    "$tool" extract out/setup.wi_ check >/dev/null 2>&1 || { echo mixed; return; }
    if cmp -s check/data.bin old/src/data.bin; then
        echo old
    elif cmp -s check/data.bin new/src/data.bin; then
        echo new
    else
        echo mixed
    fi
}

declare -A seen=([old]=0 [new]=0 [none]=0)
for ((run = 1; run <= runs; run++)); do
    rm -rf out && cp -a pristine out
    "$tool" create --level none --volume-size 2000 out/setup.wi_ new/src >/dev/null 2>&1 &
    pid=$! # the tool itself, not a subshell
    if ((run % 2)); then
        # A random moment of the whole run.
        us=$(((RANDOM * 32768 + RANDOM) % span))
        sleep "$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000)))"
    else
        # While the volumes take their names: all are written, the first renames have begun.
        i=0
        while [ ! -e out/setup.400.part ] && kill -0 $pid 2>/dev/null && ((i < 2000000)); do
            i=$((i + 1))
        done
        while [ -e out/setup.002.part ] && ((i < 4000000)); do i=$((i + 1)); done
        for ((j = RANDOM % 50; j > 0; j--)); do :; done
    fi
    kill -KILL $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    what=$(outcome)
    if [ "$what" = mixed ]; then
        echo "run $run: the archive's name holds volumes of two sets:" >&2
        "$tool" test out/setup.wi_ 2>&1 | tail -3 >&2
        exit 1
    fi
    seen[$what]=$((seen[$what] + 1))
    # What is left never stops the next create.
    if ((run % 10 == 0)); then
        create new >/dev/null 2>&1
        [ "$(outcome)" = new ] || { echo "run $run: the next create left no whole set" >&2; exit 1; }
    fi
done
echo "kill-create: $runs kills: ${seen[old]} left the earlier set, ${seen[new]} the new one," \
    "${seen[none]} no first volume; none mixed"
