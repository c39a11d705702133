#!/usr/bin/env bash
# The trace tools at scale, run by hand (not a test): peak memory of the
# replay and of trace show and trace diff on a generated trace of 1 GiB, and
# the time of trace show --summary on 100 MB against a baseline tool, median
# of 5 runs in the same session. docs/performance.md gives the method and the
# figures.
#
#   bench/traces/trace_memory.sh [--size-mib N] [--baseline OLD-ZEL2] [--windows ZEL2.EXE] ZEL2 WORK-FOLDER
#
# ZEL2 is the tool of the build (build/linux/cli/zel2); its simulator is found
# beside it as the tool finds it. OLD-ZEL2, a tool built from an earlier tree,
# is timed on the same 100 MB trace. ZEL2.EXE, the tool of a Windows build
# (build/windows-x86/cli/zel2.exe, its simulator in ../sim/ as in the build),
# is measured on the same 1 GiB trace under Wine: /usr/bin/time -f %M of
# `wine ZEL2.EXE ...` is the peak resident set of the process that runs the
# program, as Wine's loader and preloader exec one another in one process and
# the program runs in it (the wineserver, started beforehand, is apart). That
# peak holds Wine's own DLLs and heaps too: a run of `zel2.exe --version`
# gives that floor, and `--sim iden` answered by the model the floor with the
# library and the simulator loaded, so the growth with the trace is the
# difference. The
# generated traces stay in WORK-FOLDER (about 1.1 GiB) until it is deleted.
set -eu
size_mib=1024
baseline=""
windows=""
usage="usage: $0 [--size-mib N] [--baseline OLD-ZEL2] [--windows ZEL2.EXE] ZEL2 WORK-FOLDER"
while [[ $# -gt 2 ]]; do
    case $1 in
        --size-mib) size_mib=$2; shift 2 ;;
        --baseline) baseline=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
        --windows) windows=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
[[ $# -eq 2 ]] || { echo "$usage" >&2; exit 2; }
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mkdir -p "$2"
cd "$2"
export ZEL2_TRANSPORT=sim ZEL2_SIM_DIR=$PWD/controller ZEL2_STATE_DIR=$PWD/state
mkdir -p controller state

# generate MIB FILE: an identification on link 0, then downloads on link 1
# with times, segment after segment, until the file holds MIB MiB.
generate() {
    python3 - "$1" "$2" <<'PY'
import sys
limit, path = int(sys.argv[1]) << 20, sys.argv[2]
data = bytes((0x41 + i % 26) for i in range(122))
lines = ["process pid=1 exe=/usr/bin/zel2 time=2026-12-24T03:30:00.000000Z\n",
         "time=2026-12-24T03:30:00.000001Z dur=40 link=0 op=6 request=0F0600 result=0\n",
         "time=2026-12-24T03:30:00.000050Z dur=30 link=0 op=7 busy=1 reply=0F005A454C322053494D554C41544F520000010001000000 result=0\n"]
with open(path, "w") as out:
    out.writelines(lines)
    written, n = sum(map(len, lines)), 0
    block = []
    while written < limit:
        n += 1
        seg = (n % 60000) + 1
        req = bytes([0x3B, 0, seg & 255, seg >> 8, 122, 0]) + data
        t = "2026-12-24T%02d:%02d:%02d.%06dZ" % (4 + n // 3600000000 % 20, n // 60000000 % 60, n // 1000000 % 60, n % 1000000)
        a = "time=%s dur=12 link=1 op=6 request=%s result=0\n" % (t, req.hex().upper())
        b = "time=%s dur=9 link=1 op=7 busy=1 reply=3B00%02X%02X result=0\n" % (t, seg & 255, seg >> 8)
        block += [a, b]
        written += len(a) + len(b)
        if len(block) >= 2000:
            out.writelines(block)
            block = []
    out.writelines(block)
PY
}

# peak COMMAND...: the command's peak resident memory in MiB and its exit
# status (its output dropped). The output goes to a file, not to /dev/null:
# under Wine a write to /dev/null goes the slow way of a character device,
# which makes the JSON of a large trace take hours instead of seconds.
peak() {
    local status=0
    /usr/bin/time -f '%M' -o peak.txt "$@" >peak-output.txt 2>&1 || status=$?
    rm -f peak-output.txt
    echo "$(($(tail -n 1 peak.txt) / 1024)) (exit $status)"
}

[[ -s big.txt ]] || generate "$size_mib" big.txt
echo "trace of $(($(stat -c %s big.txt) >> 20)) MiB, $(wc -l <big.txt) lines"
rm -f positions.txt
echo "peak RSS, MiB:"
echo "  --sim iden under replay     $(ZEL2_SIM_REPLAY=$PWD/big.txt ZEL2_SIM_REPLAY_POS=$PWD/positions.txt peak "$tool" --sim iden)"
echo "  trace show --summary        $(peak "$tool" trace show --summary big.txt)"
echo "  --json trace show           $(peak "$tool" --json trace show big.txt)"
echo "  trace diff A A              $(peak "$tool" trace diff big.txt big.txt)"
echo "  trace redact                $(peak "$tool" trace redact big.txt -o out.txt)"
echo "  trace cut of 2 M lines      $(peak "$tool" trace cut big.txt --lines 1000000-3000000 -o out.txt)"
rm -f out.txt

if [[ -n $windows ]]; then
    # The Windows tool is given the files by names relative to the work
    # folder, its current folder under Wine too.
    wine "$windows" --version >/dev/null 2>&1 || true  # Wine's prefix and server made before the first measure
    rm -f positions.txt
    echo "peak RSS under Wine, 32-bit Windows build, MiB:"
    echo "  zel2.exe --version (Wine's floor) $(peak wine "$windows" --version)"
    echo "  --sim iden, the model (the floor with the DLLs) $(peak wine "$windows" --sim iden)"
    echo "  --sim iden under replay     $(ZEL2_SIM_REPLAY=big.txt ZEL2_SIM_REPLAY_POS=positions.txt peak wine "$windows" --sim iden)"
    echo "  trace show --summary        $(peak wine "$windows" trace show --summary big.txt)"
    echo "  --json trace show           $(peak wine "$windows" --json trace show big.txt)"
    echo "  trace diff A A              $(peak wine "$windows" trace diff big.txt big.txt)"
fi

[[ -s mid.txt ]] || generate 100 mid.txt
# The same trace in the format of earlier versions (no process line, no
# dur=), which the baseline reads too: both tools are timed on it.
[[ -s mid-earlier.txt ]] || grep -v '^process' mid.txt | sed 's/ dur=[0-9]*//' >mid-earlier.txt
# median TOOL FILE: the median of 5 timed runs of trace show --summary, in seconds.
median() {
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f '%e' -o took.txt "$1" trace show --summary "$2" >/dev/null 2>&1 || echo failed
        tail -n 1 took.txt
    done | sort -n | sed -n 3p
}
echo "trace show --summary on 100 MiB, median of 5, seconds:"
echo "  this build                  $(median "$tool" mid.txt)"
echo "  this build, earlier format  $(median "$tool" mid-earlier.txt)"
if [[ -n $baseline ]]; then
    "$baseline" trace show --summary mid-earlier.txt >/dev/null || echo "  (the baseline does not read the trace)"
    echo "  baseline, earlier format    $(median "$baseline" mid-earlier.txt)"
    echo "  baseline's peak RSS, MiB    $(peak "$baseline" trace show --summary mid-earlier.txt)"
fi
