#!/usr/bin/env bash
# trace cut and trace redact against traces the simulator recorded of the
# tool's own sessions: their outputs hold what they should, name what they
# masked, and still replay. Usage: trace_files_test.sh [--run-with PROGRAM] CLI WORK-FOLDER
set -u
runner=()
if [[ ${1:-} == --run-with ]]; then
    runner=("$2")
    shift 2
fi
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_start "$1" "$2"
mkdir controller state
# The bytes of a trace line's request= or reply=, as text.
field_text() { grep -o "$1=[0-9A-F]*" | head -1 | cut -d= -f2 | xxd -r -p; }

{
    echo "%O1234 (SECRET PART)"
    for i in $(seq 1 40); do echo "N$i G01 X$i Y$i SECRET TOOLPATH"; done
} >part.nc
ZEL2_SIM_TRACE=$PWD/t.txt ZEL2_SIM_TRACE_TIME=1 tool download 1234 part.nc >/dev/null 2>&1 || fail "the recorded download failed"
ZEL2_SIM_TRACE=$PWD/t.txt ZEL2_SIM_TRACE_TIME=1 tool block 1234 3 >/dev/null 2>&1 || fail "the recorded block read failed"
second=$(grep -n '^process' t.txt | sed -n 2p | cut -d: -f1)
lines=$(wc -l <t.txt)

# ---- redact: no program text left, the protocol's fields kept, ranges named -----------
expect 0 'wrote "r.txt": [0-9]+ of [0-9]+ lines masked' trace redact t.txt -o r.txt
[[ $(wc -l <r.txt) == "$lines" ]] || fail "the redacted trace has another number of lines"
for f in request reply; do
    grep -o "$f=[0-9A-F]*" r.txt | cut -d= -f2 | xxd -r -p | grep -q SECRET.TOOLPATH && fail "a $f still carries the program"
done
seg=$(grep 'request=3B' r.txt | head -1)
[[ $seg == *masked=* ]] || fail "a masked segment names no ranges: $seg"
# The segment's header (code, number, count) stays; its data is masked after the % line.
head_hex=$(grep 'request=3B' t.txt | head -1 | grep -o 'request=[0-9A-F]\{12\}')
[[ $seg == *"$head_hex"* ]] || fail "the segment header changed: $seg"
field_text request <<<"$seg" | grep -q '^%O1234 (SECRET PART)' || fail "the % line went without --names"
# The read block's reply is masked, its status and length kept.
grep 'reply=F500' r.txt | grep -q 'masked=4-' || fail "the block text is not masked"
# Replay compares only the unmasked bytes: the redacted trace replays the same
# session (whose check of the download then reads the pattern back).
mkdir replay1
expect 0 'every line replayed' trace replay r.txt -- sh -c \
    "ZEL2_SIM_DIR=$PWD/replay1 '$cli' --sim download 1234 part.nc >/dev/null 2>&1; '$cli' --sim block 1234 3 >/dev/null"
# --names: the % line and designation names go too; a second redaction changes nothing.
expect 0 'masked' trace redact --names t.txt -o rn.txt
field_text request <<<"$(grep 'request=3B' rn.txt | head -1)" | grep -q SECRET && fail "--names left the % line"
expect 0 'masked' trace redact --names rn.txt -o rn2.txt
cmp -s <(sed 's/masked=[^ ]*//' rn.txt) <(sed 's/masked=[^ ]*//' rn2.txt) || fail "redacting twice changed the bytes"
printf 'link=1 op=7 busy=0 reply=XYZ result=0\n' >bad.txt
expect 1 'line 1' trace redact bad.txt -o out.txt
[[ -e out.txt ]] && fail "a trace that does not read left an output"

# ---- cut: whole exchanges, snapped to the process line, still replaying --------------
expect 0 "lines $second-$lines" trace cut t.txt --lines "$((lines - 1))-$lines" -o k.txt
head -1 k.txt | grep -q '^process' || fail "the cut does not begin with the process line"
expect 0 'every line replayed' trace replay k.txt -- "$cli" --sim block 1234 3
# A range that holds a receive only takes its send; one that holds a send takes its reply.
expect 0 'wrote 3 lines.*lines 1-3' trace cut t.txt --lines 3-3 -o k2.txt
expect 0 'wrote 3 lines.*lines 1-3' trace cut t.txt --lines 2-2 -o k3.txt
cmp -s k2.txt k3.txt || fail "a cut at a send and one at its reply differ"
# A trace without process lines: the cut begins at the send.
grep -v '^process' t.txt | sed 's/^time=[^ ]* dur=[^ ]* //' >old.txt
expect 0 'wrote 2 lines.*lines 3-4' trace cut old.txt --lines 4-4 -o k4.txt
[[ $(grep -c 'op=6\|op=16\|op=17' k4.txt) == 1 ]] || fail "the cut of old.txt is no whole exchange"
# By time: up to the download's last line, the download alone.
t1=$(sed -n "$((second - 1))p" t.txt | grep -o 'time=[^ ]*' | cut -d= -f2)
expect 0 "lines 1-$((second - 1))" trace cut t.txt --from 2000 --to "$t1" -o k5.txt
expect 2 'not both' trace cut t.txt --lines 1-2 --from 2000 -o k6.txt
expect 2 'does not read' trace cut t.txt --lines 5-2 -o k6.txt
expect 1 'no exchange' trace cut t.txt --lines 100000- -o k6.txt
# The output is written whole or not at all: a folder in its place is refused and stays.
mkdir folder
expect 1 'cannot be written' trace cut t.txt --lines 1-3 -o folder
[[ -d folder ]] || fail "the folder was replaced"

# ---- Bounded recording: rotation at a line boundary, the set read oldest first ----------
session() { tool download 1234 part.nc >/dev/null 2>&1 && tool block 1234 3 >/dev/null 2>&1; }
ZEL2_SIM_TRACE=$PWD/whole.txt session || fail "the unbounded session failed"
ZEL2_TRACE_MAX=2K ZEL2_TRACE_KEEP=50 ZEL2_SIM_TRACE=$PWD/rot.txt session || fail "the bounded session failed"
[[ -e rot.txt.3 ]] || fail "a bounded recording of $(wc -c <whole.txt) bytes did not rotate at 2K"
# A file ends before the first send that would take it past the bound: it
# passes the bound by that exchange's reply at most.
longest=$(awk '{ if (length($0) > n) n = length($0) } END { print n + 1 }' whole.txt)
for f in rot.txt*; do
    (($(wc -c <"$f") <= 2048 + 2 * longest)) || fail "$f is longer than the bound and an exchange"
    tail -c 1 "$f" | od -An -c | grep -q '\n' || fail "$f does not end at a line boundary"
    # Rotation comes before a send, so no file ends with a send waiting for its reply.
    tail -n 1 "$f" | grep -Eq ' op=(6|16|17) .*result=0$' && fail "$f ends in the middle of an exchange"
done
expect 0 'the traces are equal' trace diff whole.txt rot.txt
[[ $(tool trace show rot.txt | wc -l) == $(tool trace show whole.txt | wc -l) ]] || fail "trace show of the set lost exchanges"
mkdir replay2
ZEL2_SIM_DIR=$PWD/replay2 expect 0 'every line replayed' trace replay rot.txt -- sh -c \
    "'$cli' --sim download 1234 part.nc >/dev/null 2>&1; '$cli' --sim block 1234 3 >/dev/null"
# ZEL2_TRACE_KEEP bounds the files; with ZEL2_TRACE_KEEP_FAULTS=1 one with a refusal stays.
rm -f rot.txt*
ZEL2_TRACE_MAX=2K ZEL2_TRACE_KEEP=2 ZEL2_SIM_TRACE=$PWD/rot.txt session
[[ -e rot.txt.1 && ! -e rot.txt.2 ]] || fail "ZEL2_TRACE_KEEP=2 kept $(ls rot.txt* | wc -l) files"
rm -f rot.txt*
ZEL2_TRACE_MAX=2K ZEL2_TRACE_KEEP=2 ZEL2_TRACE_KEEP_FAULTS=1 ZEL2_SIM_TRACE=$PWD/rot.txt \
    sh -c "'$cli' block 999 0 >/dev/null 2>&1; '$cli' download 1234 part.nc >/dev/null 2>&1"
kept=$(ls rot.txt.fault-* 2>/dev/null | head -1)
[[ -n $kept ]] || fail "no file with the refusal was kept"
[[ -n $kept ]] && { grep -q 'request=F550E703' "$kept" || fail "$kept does not hold the refused read"; }
[[ $(ls rot.txt.fault-* | wc -l) == 1 ]] || fail "files without a fault were kept as faults"
# Writers of several processes at once: every line whole, none lost, across the set.
rm -f rot.txt*
for n in 1 2 3 4; do
    (for i in 1 2 3 4 5 6; do ZEL2_TRACE_MAX=1K ZEL2_TRACE_KEEP=200 ZEL2_SIM_TRACE=$PWD/rot.txt tool --link $n iden >/dev/null 2>&1; done) &
done
wait
expect 0 'link 4: 6 exchanges' trace show --summary rot.txt
[[ -e rot.txt.2 ]] || fail "the writers at once did not rotate"
[[ $(cat rot.txt* | grep -c '^process') == 24 ]] || fail "process lines were lost or torn"
ZEL2_TRACE_MAX=1X ZEL2_SIM_TRACE=$PWD/x.txt expect 1 'ZEL2_TRACE_MAX="1X" does not read' iden

harness_end "trace files"
