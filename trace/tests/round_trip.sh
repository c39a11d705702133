#!/usr/bin/env bash
# Record and replay, end to end: a session is recorded through the tracer in
# front of the simulator, then replayed by the simulator from that trace,
# again through the tracer. The host must get the same results and bytes, and
# the replay's trace must diff as equal to the recording. Two sessions: one
# process calling every family (replay_host), and several tool commands, one
# process each, held together by a position file. The replays' traces are
# bounded (ZEL2_TRACE_MAX), so that they rotate, within one process and from
# process to process, and the sets are read back whole by trace diff.
# usage: round_trip.sh [--run-with PROGRAM] [--tracer-folder DIR] [--schema FILE] HOST TOOL WORK
#   --run-with PROGRAM   run the programs through PROGRAM (wine)
#   --tracer-folder DIR  Windows: the tracer's folder (travex.dll, travex-real.dll, zel2.dll, zel2host.dll); the tool is run
#                        from a copy of it and given its travex.dll. Elsewhere the tool is given the tracer
#                        $ZEL2_TRACER with --transport, and the tracer the simulator by ZEL2_TRACE_TARGET.
#   --schema FILE        check trace show --json against the tool's record schema, FILE (needs python3-jsonschema)
set -u

runner=()
# shellcheck source=../../tests/lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/lib/harness.sh"
tracer_folder=""
schema=""
while [[ ${1-} == --* ]]; do
    case $1 in
        --run-with) runner=("$2"); shift 2 ;;
        --tracer-folder) tracer_folder=$2; shift 2 ;;
        --schema) schema=$2; shift 2 ;;
        *) echo "round_trip.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
host=$1
tool=$2
harness_work "$3"
mkdir -p "$work/live" "$work/replay"
export ZEL2_STATE_DIR=$work/state
cd "$work" || exit 1
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)

# run PROGRAM ARGUMENTS...: through the runner, started again when Wine fails to start it; the output goes
# where the caller sends it.
run() {
    local out_file err_file status
    out_file=$(mktemp) && err_file=$(mktemp) || return 1
    launch "$out_file" "$err_file" -- "$@"
    status=$?
    cat "$out_file"
    cat "$err_file" >&2
    rm -f "$out_file" "$err_file"
    return "$status"
}

# The tool through the tracer, and the tool alone for the trace commands.
if [[ -n $tracer_folder ]]; then
    mkdir -p bin
    cp "$tracer_folder"/travex.dll "$tracer_folder"/travex-real.dll "$tracer_folder"/zel2.dll "$tracer_folder"/zel2host.dll \
        "$tool" bin/
    traced_tool() { run bin/zel2.exe --transport bin/travex.dll "$@"; }
else
    traced_tool() { run "$tool" --transport "$ZEL2_TRACER" "$@"; }
fi
zel2() { run "$tool" "$@"; }

# ---- One process, every family -------------------------------------------------------
# Standard error holds the library's trace lines of the script download.
ZEL2_SIM_DIR=$work/controller ZEL2_TRACE=$work/host-record.txt run "$host" "$work/live" >host-live.out 2>host-live.err ||
    fail "the live host run failed: $(tail -3 host-live.err)"
# The replay uses no controller folder: one that does not exist stays so.
ZEL2_SIM_DIR=$work/no-controller ZEL2_SIM_REPLAY=$work/host-record.txt ZEL2_TRACE=$work/host-replay.txt \
    ZEL2_TRACE_MAX=4K ZEL2_TRACE_KEEP=100 run "$host" "$work/replay" >host-replay.out 2>host-replay.err ||
    fail "the replayed host run failed: $(tail -3 host-replay.err)"
cmp -s host-live.out host-replay.out || { fail "the host's results differ in the replay"; diff host-live.out host-replay.out | head -20; }
for file in live/*; do
    cmp -s "$file" "replay/${file#live/}" || fail "the host's local file ${file#live/} differs in the replay"
done
[[ ! -e no-controller ]] || fail "the replay made the controller folder"
grep -q "ReadIden 0 0F00" host-live.out || fail "the live host run did not reach the simulator: $(head -3 host-live.out)"
zel2 trace diff host-record.txt host-replay.txt >diff.txt 2>&1 ||
    { fail "the replay's trace differs from the recording"; head -20 diff.txt; }
# The bounded trace rotated into a set, each file ending at a line's end.
[[ -e host-replay.txt.2 ]] || fail "a replay trace of $(wc -c <host-record.txt) bytes did not rotate at 4K"
for f in host-replay.txt*; do
    [[ $(tail -c 1 "$f" | od -An -tx1) == *0a ]] || fail "$f does not end at a line's end"
done

# Read back: every line in an exchange, every request known.
zel2 trace show --sim host-record.txt >show.txt 2>&1 || fail "trace show failed: $(head -3 show.txt)"
grep -n "unknown" show.txt && fail "trace show left requests undecoded"
zel2 --json trace show --summary host-record.txt >show.json 2>&1 || fail "trace show --json failed"
if [[ -n $schema ]]; then
    /usr/bin/python3 - "$schema" show.json host-record.txt <<'EOF' || fail "trace show --json does not hold to the schema"
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
text = open(sys.argv[2]).read().replace("\r", "")
records = [json.loads(line) for line in text.splitlines() if line]
assert len(records) == 1, f"{len(records)} records"
jsonschema.validate(records[0], schema)
exchanges = records[0]["data"]["exchanges"]
covered = sorted([part["line"] for e in exchanges for part in (e.get("send"), e.get("receive")) if part] +
                 [e["line"] for e in exchanges if "process" in e])
lines = [n for n, line in enumerate(open(sys.argv[3]).read().split("\n"), 1) if line]
assert covered == lines, f"lines outside any exchange: {sorted(set(lines) - set(covered))}"
EOF
fi

# ---- Several tool commands, one process each -----------------------------------------
cp "$examples/part-program.txt" part.txt
commands=(
    "iden"
    "download 1234 part.txt"
    "dir"
    "upload 1234 back.txt"
    "write-h 5 77"
    "read-h 5 2"
    "block 1234 1"
    "delete 1234"
    "upload 1234 missing.txt"
)
session() {  # session NAME: runs the commands, each one's output in NAME-N.txt
    local n=0 command
    for command in "${commands[@]}"; do
        n=$((n + 1))
        # shellcheck disable=SC2086
        traced_tool --link 3 $command >"$1-$n.txt" 2>&1
        echo "exit $?" >>"$1-$n.txt"
        [[ -f back.txt ]] && mv back.txt "$1-back.txt"
    done
}
ZEL2_SIM_DIR=$work/tool-controller ZEL2_TRACE=$work/tool-record.txt session live
ZEL2_SIM_DIR=$work/no-controller ZEL2_SIM_REPLAY=$work/tool-record.txt ZEL2_SIM_REPLAY_POS=$work/positions.txt \
    ZEL2_TRACE=$work/tool-replay.txt ZEL2_TRACE_MAX=1K ZEL2_TRACE_KEEP=100 session replay
for ((n = 1; n <= ${#commands[@]}; n++)); do
    cmp -s "live-$n.txt" "replay-$n.txt" ||
        { fail "zel2 ${commands[n - 1]} gives another output in the replay"; diff "live-$n.txt" "replay-$n.txt" | head; }
done
cmp -s live-back.txt replay-back.txt || fail "the uploaded program differs in the replay"
cmp -s live-back.txt part.txt || fail "the live upload did not give the program back"
grep -q "exit 0" live-2.txt || fail "the live download failed: $(cat live-2.txt)"
zel2 trace diff tool-record.txt tool-replay.txt >diff.txt 2>&1 ||
    { fail "the tool session's replay trace differs from the recording"; head -20 diff.txt; }
[[ -e tool-replay.txt.2 ]] || fail "the tool session's replay trace did not rotate at 1K"
# The session drawn as a page (a trace without times: by line), its transfers as bars.
zel2 --json trace timeline tool-record.txt -o tool-record.html >timeline.json 2>&1 &&
    grep -q '"drawn_by":"line"' timeline.json && grep -q '<g class="transfer done"' tool-record.html ||
    fail "the tool session's timeline was not drawn: $(head -c 300 timeline.json)"

# ---- Two runs that differ in one segment ---------------------------------------------
for ((n = 1; n <= 30; n++)); do printf 'N%03d G1 X%03d\r\n' $n $n; done >one.txt  # 450 bytes: 4 segments
{ head -c 200 one.txt; printf 'Z'; tail -c +202 one.txt; } >other.txt  # byte 201: segment 2
ZEL2_SIM_DIR=$work/diff-a ZEL2_TRACE=$work/a.txt traced_tool sequence download 55 one.txt >/dev/null 2>&1
ZEL2_SIM_DIR=$work/diff-b ZEL2_TRACE=$work/b.txt traced_tool sequence download 55 other.txt >/dev/null 2>&1
zel2 trace diff a.txt b.txt >diff.txt 2>&1
got=$?
out=$(tr -d '\r' <diff.txt)
[[ $got -eq 1 ]] || fail "trace diff of two runs that differ exits $got, not 1"
grep -q "^link 0: a changed exchange" <<<"$out" && grep -Eq "A line [0-9]+: link 0  segment 2, 122 bytes" <<<"$out" ||
    { fail "trace diff does not point at segment 2"; echo "$out"; }
zel2 trace diff a.txt no-such-trace.txt >/dev/null 2>&1
[[ $? -eq 2 ]] || fail "trace diff of a trace that cannot be read does not exit 2"

harness_end "round trip"
