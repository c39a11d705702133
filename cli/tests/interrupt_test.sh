#!/usr/bin/env bash
# Ctrl-C during transfers, against a simulator that is slow on purpose: the
# first interrupt ends a stepwise transfer with the export's abort mode and
# exit 130, a second one quits at once, and an upload keeps the earlier copy.
# usage: interrupt_test.sh CLI WORK-FOLDER
# Exits 77 (skipped) when the simulator has no fault plan to slow it down.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_start "$1" "$2"
skip_without_fault_plan

# 300 segments of 122 bytes.
head -c 36600 /dev/zero | tr '\0' 'x' >"$work/big.txt"
"$cli" download 7 "$work/big.txt" >/dev/null || fail "the plain download of big.txt failed"
slow="from 1 delay 10"  # each exchange 10 ms: about 3 s for the file

# interrupt SIGNALS WAIT ARGUMENTS...: starts the tool on the slow simulator,
# sends SIGNALS interrupts WAIT seconds after its start (0.2 s apart), and
# sets got (exit code), out, err and took (seconds from the first signal to the end).
interrupt() {
    local signals=$1 wait=$2
    shift 2
    # Job control gives the background tool the default reaction to SIGINT.
    set -m
    ZEL2_SIM_FAULTS=$slow "$cli" "$@" >"$work/.out" 2>"$work/.err" &
    local pid=$!
    set +m
    sleep "$wait"
    local start end i
    start=$(date +%s%N)
    for ((i = 0; i < signals; ++i)); do
        kill -INT "$pid" 2>/dev/null
        [[ $i -lt $((signals - 1)) ]] && sleep 0.2
    done
    wait "$pid"
    got=$?
    end=$(date +%s%N)
    took=$(((end - start) / 1000000))
    out=$(cat "$work/.out")
    err=$(cat "$work/.err")
}

check() {
    local what=$1 want=$2 err_pattern=$3 most_ms=$4
    if [[ $got -ne $want ]] || ! grep -Eq -- "$err_pattern" <<<"$err" || [[ $took -gt $most_ms ]]; then
        fail "$what: exit $got (want $want), ${took} ms after the signal (at most $most_ms), standard error:"
        sed 's/^/    /' <<<"$err"
        echo "    standard output:"
        sed 's/^/    /' <<<"$out"
    fi
}

# A stepwise download ends after the current segment, with the abort.
interrupt 1 0.5 download 8 "$work/big.txt" --stepwise
check "download --stepwise" 130 'stopping after the current segment.*' 1000
grep -q 'zel2: download 8: interrupted' <<<"$err" || fail "the interrupted download does not say so: $err"

# last_request TRACE: the last request in the simulator's exchange trace.
last_request() {
    grep -o ' op=[0-9]* request=[0-9A-F]*' "$1" | tail -n 1 | sed 's/.*request=//'
}

# The same in JSON: the abort's result, marked as interrupted; the abort
# ended the sequence with its close request, and the partial file is deleted.
rm -f "$work/trace"
ZEL2_SIM_TRACE="$work/trace" interrupt 1 0.5 --json download-gen 1 1 1 "$work/big.txt" --keep-partial
check "download-gen --json" 130 'stopping' 1000
grep -q '"interrupted":true' <<<"$out" || fail "download-gen --json: no \"interrupted\" in $out"
[[ $(last_request "$work/trace") == 3C00 ]] || fail "download-gen: the last request is not the close: $(last_request "$work/trace")"

# The part-program download aborts with its marker segment.
interrupt 1 0.5 --json download-ppp 9 "$work/big.txt" --keep-partial
check "download-ppp" 130 'stopping' 1000
grep -q '"code":15360' <<<"$out" || fail "download-ppp: the abort's result is not 0x3C00: $out"
grep -q 'error in file' "$work/controller/9" || fail "download-ppp: the controller got no marker segment"

# An interrupted upload leaves the earlier copy and no part file.
printf 'earlier copy\n' >"$work/copy.txt"
rm -f "$work/trace"
ZEL2_SIM_TRACE="$work/trace" interrupt 1 0.5 upload 7 "$work/copy.txt"
check "upload" 130 'interrupted' 1000
[[ $(last_request "$work/trace") == 3F00 ]] || fail "upload: the last request is not the close: $(last_request "$work/trace")"
[[ $(cat "$work/copy.txt") == "earlier copy" ]] || fail "the interrupted upload changed copy.txt"
[[ -e $work/copy.txt.part ]] && fail "the interrupted upload left copy.txt.part"

# The same for an upload driven request by request, which closes the sequence early.
interrupt 1 0.5 sequence upload 7 "$work/copy.txt"
check "sequence upload" 130 'interrupted' 1000
[[ $(cat "$work/copy.txt") == "earlier copy" ]] || fail "the interrupted sequence upload changed copy.txt"
[[ -e $work/copy.txt.part ]] && fail "the interrupted sequence upload left copy.txt.part"

# A whole-file call cannot stop part way: one Ctrl-C says so, and when the
# call returns the tool reports its result, with the call's exit code.
interrupt 1 0.5 download 10 "$work/big.txt"
check "download (whole)" 0 'cannot stop part way' 10000
grep -q 'the download had finished before it could be stopped: program 10 is complete' <<<"$err" ||
    fail "the whole download does not report its result: $err"

# A second Ctrl-C quits at once, long before the whole file is sent.
interrupt 2 0.5 download 11 "$work/big.txt"
check "download (whole), twice" 130 'zel2: interrupted' 600

# A second Ctrl-C during a whole-file upload quits at once and takes the part
# with it; the earlier copy stays, and so does nothing of an upload to
# standard output in the temporary folder.
printf 'earlier copy\n' >"$work/copy.txt"
interrupt 2 0.5 upload 7 "$work/copy.txt" --whole
check "upload --whole, twice" 130 'zel2: interrupted' 600
[[ $(cat "$work/copy.txt") == "earlier copy" ]] || fail "the upload quit at once changed copy.txt"
[[ -e $work/copy.txt.part ]] && fail "the upload quit at once left copy.txt.part"
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" interrupt 2 0.5 upload 7 - --whole
check "upload - --whole, twice" 130 'zel2: interrupted' 600
[[ -z $(ls -A "$work/tmp") ]] || fail "the upload to standard output quit at once left: $(ls -A "$work/tmp")"

# SIGTERM and SIGHUP stop an upload as Ctrl-C does: the close goes out, no
# part is left, and the exit code is 128 + the signal's number.
# signal NAME WAIT ARGUMENTS...: as interrupt, with one signal of that name.
signal() {
    local name=$1 wait=$2
    shift 2
    ZEL2_SIM_FAULTS=$slow "$cli" "$@" >"$work/.out" 2>"$work/.err" &
    local pid=$!
    sleep "$wait"
    kill "-$name" "$pid" 2>/dev/null
    wait "$pid"
    got=$?
    out=$(cat "$work/.out")
    err=$(cat "$work/.err")
}
for row in "TERM 143" "HUP 129"; do
    read -r name code <<<"$row"
    printf 'earlier copy\n' >"$work/copy.txt"
    rm -f "$work/trace"
    ZEL2_SIM_TRACE="$work/trace" signal "$name" 0.5 upload 7 "$work/copy.txt"
    [[ $got -eq $code ]] || fail "upload, SIG$name: exit $got, not $code: $err"
    [[ $(last_request "$work/trace") == 3F00 ]] || fail "upload, SIG$name: the last request is not the close"
    [[ $(cat "$work/copy.txt") == "earlier copy" ]] || fail "upload, SIG$name: copy.txt changed"
    [[ -z $(ls -A "$work" | grep -F '.zel2-') ]] || fail "upload, SIG$name: a part folder is left: $(ls -A "$work")"
done

# SIGPIPE is ignored: a closed standard output is a write error, exit 1, and
# the temporary copy of an upload to standard output is removed.
# The program is larger than a pipe holds, so that the write meets the closed end.
head -c 300000 /dev/zero | tr '\0' 'y' >"$work/large.txt"
"$cli" download 12 "$work/large.txt" >/dev/null 2>&1 || fail "the download of large.txt failed"
rm -rf "$work/tmp" && mkdir -p "$work/tmp"
rm -f "$work/trace"
TMPDIR="$work/tmp" ZEL2_SIM_TRACE="$work/trace" "$cli" upload 12 - 2>"$work/.err" | head -c 1 >/dev/null
got=${PIPESTATUS[0]}
[[ $got -eq 1 ]] || fail "upload 12 - | head -c 1: exit $got, not 1: $(cat "$work/.err")"
grep -q 'standard output closed' "$work/.err" || fail "upload 12 - | head -c 1 does not say so: $(cat "$work/.err")"
[[ -z $(ls -A "$work/tmp") ]] || fail "upload 12 - | head -c 1 left: $(ls -A "$work/tmp")"
# The upload ran to its last segment (the numbered upload sends no close after it) before the write.
[[ $(tail -n 1 "$work/trace") == *' reply=3E0F'* ]] || fail "upload 12 - | head -c 1 did not end with the last segment"

harness_end
