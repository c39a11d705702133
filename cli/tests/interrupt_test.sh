#!/usr/bin/env bash
# Ctrl-C during transfers, against a simulator that is slow on purpose: the
# first interrupt ends a stepwise transfer with the export's abort mode, what
# the controller holds is settled, and the tool exits 130; a second one skips
# the settling (or, during a whole-file call, quits at once), naming the
# backup and the intent record that zel2 recover settles later; an upload
# keeps the earlier copy.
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
# sends SIGNALS interrupts WAIT seconds after its start, or once a download's
# intent record is there when WAIT is "intent" (0.2 s apart, or $spacing; the
# fault plan $slow, or $plan), and
# sets got (exit code), out, err and took (seconds from the first signal to the end).
interrupt() {
    local signals=$1 wait=$2 i
    shift 2
    # Job control gives the background tool the default reaction to SIGINT.
    set -m
    ZEL2_SIM_FAULTS=${plan:-$slow} "$cli" "$@" >"$work/.out" 2>"$work/.err" &
    local pid=$!
    set +m
    if [[ $wait == intent ]]; then
        # Until the download is past its backup and sending: its intent record
        # is written just before the first request. A slow machine (a
        # sanitizer build) may take longer than any fixed wait to get there.
        for ((i = 0; i < 200; ++i)); do
            compgen -G "$work/state/intents/*/*.intent" >/dev/null && break
            sleep 0.05
        done
        sleep 0.1
    else
        sleep "$wait"
    fi
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < signals; ++i)); do
        kill -INT "$pid" 2>/dev/null
        [[ $i -lt $((signals - 1)) ]] && sleep "${spacing:-0.2}"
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

# A stepwise download ends after the current segment, with the abort; the
# cut-off copy is then read back and deleted, as there was none before (that
# read-back takes as long as the send did).
interrupt 1 intent download 8 "$work/big.txt" --stepwise
check "download --stepwise" 130 'stopping after the current segment.*' 2000
grep -q 'zel2: download 8: interrupted' <<<"$err" || fail "the interrupted download does not say so: $err"
grep -q 'was deleted' <<<"$err" || fail "the interrupted download does not say what it left: $err"
[[ -e $work/controller/8 ]] && fail "the interrupted download left program 8"

# In JSON: no success, no code 0, and no byte count of the whole file; the token says what is left.
interrupt 1 intent --json download 22 "$work/big.txt" --stepwise
check "download --stepwise --json" 130 'stopping' 2000
for absent in '"code":0' '"status":"success"' '"bytes":36600' '"bytes":36601'; do
    grep -qF "$absent" <<<"$out" && fail "the interrupted download reports $absent: $out"
done
for present in '"interrupted":true' '"code":65528' '"controller_holds":"deleted"' '"bytes":0'; do
    grep -qF "$present" <<<"$out" || fail "the interrupted download does not report $present: $out"
done

# last_request TRACE [CODES]: the last request in the simulator's exchange
# trace, of those whose code is one of CODES (a regex; default: any).
last_request() {
    grep -o ' op=[0-9]* request=[0-9A-F]*' "$1" | sed 's/.*request=//' | grep -E "^(${2:-..})" | tail -n 1
}

# The same in JSON, marked as interrupted: the abort ended the download
# sequence with its close request, and the partial file is kept as asked.
rm -f "$work/trace"
ZEL2_SIM_TRACE="$work/trace" interrupt 1 intent --json download-gen 1 1 1 "$work/big.txt" --keep-partial
check "download-gen --json" 130 'stopping' 2000
grep -q '"interrupted":true' <<<"$out" || fail "download-gen --json: no \"interrupted\" in $out"
grep -q '"controller_holds":"partial_kept"' <<<"$out" || fail "download-gen --json: the partial copy is not kept: $out"
[[ $(last_request "$work/trace" '3B|3C') == 3C00 ]] ||
    fail "download-gen: the last download request is not the close: $(last_request "$work/trace" '3B|3C')"

# The part-program download aborts with its marker segment.
interrupt 1 intent --json download-ppp 9 "$work/big.txt" --keep-partial
check "download-ppp" 130 'stopping' 2000
grep -q '"code":65528' <<<"$out" || fail "download-ppp: the result is not 65528, stopped: $out"
grep -q 'error in file' "$work/controller/9" || fail "download-ppp: the controller got no marker segment"

# part_left: an upload into copy.txt left its part, or the private folder beside copy.txt that holds it.
part_left() { [[ -e $work/copy.txt.part ]] || ls -A "$work" | grep -q '^\.copy\.txt\.zel2-'; }

# An interrupted upload leaves the earlier copy and no part file.
printf 'earlier copy\n' >"$work/copy.txt"
rm -f "$work/trace"
ZEL2_SIM_TRACE="$work/trace" interrupt 1 0.3 upload 7 "$work/copy.txt"
check "upload" 130 'interrupted' 1000
[[ $(last_request "$work/trace") == 3F00 ]] || fail "upload: the last request is not the close: $(last_request "$work/trace")"
[[ $(cat "$work/copy.txt") == "earlier copy" ]] || fail "the interrupted upload changed copy.txt"
part_left && fail "the interrupted upload left its part: $(ls -A "$work")"

# The same for an upload driven request by request, which closes the sequence early.
interrupt 1 0.3 sequence upload 7 "$work/copy.txt"
check "sequence upload" 130 'interrupted' 1000
[[ $(cat "$work/copy.txt") == "earlier copy" ]] || fail "the interrupted sequence upload changed copy.txt"
part_left && fail "the interrupted sequence upload left its part: $(ls -A "$work")"

# A whole-file call cannot stop part way: one Ctrl-C says so; when the call
# returns, the stop skips the read-back, and the outcome says so.
interrupt 1 intent --json download 10 "$work/big.txt"
check "download (whole)" 130 'cannot stop part way' 10000
grep -q 'the download had finished before it could be stopped' <<<"$out" ||
    fail "the whole download does not report its result: $out"
grep -q '"controller_holds":"unverified"' <<<"$out" || fail "the whole download stopped is not unverified: $out"
cmp -s "$work/controller/10" <(cat "$work/big.txt"; printf '\n') || fail "the whole download stopped did not store program 10"

# A second Ctrl-C quits at once, long before the whole file is sent, but says
# first where the backup of the earlier program and the intent record are; zel2
# recover then settles what the call left.
printf '%%1\r\nEARLIER\r\n' >"$work/earlier.txt"
"$cli" --quiet download 11 "$work/earlier.txt" || fail "the download of earlier.txt failed"
interrupt 2 intent download 11 "$work/big.txt"
check "download (whole), twice" 130 'zel2: interrupted' 600
grep -Eq "program 11 may be cut off.*backed up in $work/state/backups/link-0/program-11/[^;]+; the intent record $work/state/intents/link-0/[^ ]+ lets zel2 recover settle it" <<<"$err" ||
    fail "the second Ctrl-C does not name the backup and the intent record: $err"
run_recover() {
    "$cli" recover >"$work/.out" 2>"$work/.err"
    got=$?
    err=$(cat "$work/.err")
}
run_recover
[[ $got -eq 0 ]] || fail "recover after a whole download quit at once: exit $got: $err"
cmp -s "$work/controller/11" "$work/earlier.txt" || fail "recover did not leave the earlier program 11: $err"
[[ -z $(ls -A "$work/state/intents/link-0") ]] || fail "recover left an intent record: $(ls -A "$work/state/intents/link-0")"

# During a stepwise download the second Ctrl-C stops without settling: the
# outcome names the backup and the intent record, and recover settles it.
# Both signals land within one exchange, before the layer looks at the stop.
plan="from 1 delay 100" spacing=0.05 interrupt 2 intent download 11 "$work/big.txt" --stepwise
check "download --stepwise, twice" 130 'stopping without settling' 1000
grep -Eq "program 11 may be cut off.*backed up in $work/state/backups/link-0/program-11/[^;]+; the intent record $work/state/intents/link-0/[^ ]+ lets zel2 recover settle it" <<<"$err" ||
    fail "the stepwise download stopped twice does not name the backup and the intent record: $err"
grep -q "restore it with: zel2 sequence download 11 " <<<"$err" ||
    fail "the stepwise download stopped twice does not say how to restore the backup: $err"
run_recover
[[ $got -eq 0 ]] || fail "recover after a stepwise download stopped twice: exit $got: $err"
cmp -s "$work/controller/11" "$work/earlier.txt" || fail "recover did not put the earlier program 11 back: $err"

# kill -9 at a middle segment leaves the intent record; the next download on the link settles it first.
ZEL2_SIM_FAULTS=$slow "$cli" download-ppp 11 "$work/big.txt" >/dev/null 2>&1 &
pid=$!
sleep 0.3
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
"$cli" download 12 "$work/earlier.txt" >"$work/.out" 2>"$work/.err" || fail "the download after kill -9 failed: $(cat "$work/.err")"
grep -q 'settling a transfer left unfinished on link 0' "$work/.err" || fail "the download after kill -9 did not settle its intent: $(cat "$work/.err")"
cmp -s "$work/controller/11" "$work/earlier.txt" || fail "the intent left by kill -9 was not settled to the earlier program 11"

# A second Ctrl-C during a whole-file upload quits at once and takes the part
# with it; the earlier copy stays, and so does nothing of an upload to
# standard output in the temporary folder.
printf 'earlier copy\n' >"$work/copy.txt"
interrupt 2 0.3 upload 7 "$work/copy.txt" --whole
check "upload --whole, twice" 130 'zel2: interrupted' 600
[[ $(cat "$work/copy.txt") == "earlier copy" ]] || fail "the upload quit at once changed copy.txt"
part_left && fail "the upload quit at once left its part: $(ls -A "$work")"
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" interrupt 2 0.3 upload 7 - --whole
check "upload - --whole, twice" 130 'zel2: interrupted' 600
[[ -z $(ls -A "$work/tmp") ]] || fail "the upload to standard output quit at once left: $(ls -A "$work/tmp")"

# SIGTERM and SIGHUP stop an upload as Ctrl-C does: the close goes out, no
# part is left, and the exit code is 128 + the signal's number.
# signal NAME WAIT ARGUMENTS...: as interrupt, with one signal of that name.
signal() {
    local name=$1 wait=$2
    shift 2
    ZEL2_SIM_FAULTS=${plan:-$slow} "$cli" "$@" >"$work/.out" 2>"$work/.err" &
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
    ZEL2_SIM_TRACE="$work/trace" signal "$name" 0.3 upload 7 "$work/copy.txt"
    [[ $got -eq $code ]] || fail "upload, SIG$name: exit $got, not $code: $err"
    [[ $(last_request "$work/trace") == 3F00 ]] || fail "upload, SIG$name: the last request is not the close"
    [[ $(cat "$work/copy.txt") == "earlier copy" ]] || fail "upload, SIG$name: copy.txt changed"
    part_left && fail "upload, SIG$name: a part folder is left: $(ls -A "$work")"
    # No key was pressed: the message says why the tool stops, and never a stop reads as a success.
    grep -q 'Ctrl-C' <<<"$err" && fail "upload, SIG$name: the message speaks of Ctrl-C: $err"
    want='a termination request: stopping after the current segment'
    [[ $name == HUP ]] && want='the terminal hung up: stopping after the current segment'
    grep -q "^zel2: $want\$" <<<"$err" || fail "upload, SIG$name: no '$want' line: $err"
    grep -q 'interrupted: success' <<<"$err" && fail "upload, SIG$name: the stop reads as a success: $err"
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
grep -Eq 'standard output (closed|cannot be written)' "$work/.err" ||
    fail "upload 12 - | head -c 1 does not say so: $(cat "$work/.err")"
[[ -z $(ls -A "$work/tmp") ]] || fail "upload 12 - | head -c 1 left: $(ls -A "$work/tmp")"
# The upload ran to its last segment (the numbered upload sends no close after it) before the write.
[[ $(tail -n 1 "$work/trace") == *' reply=3E0F'* ]] || fail "upload 12 - | head -c 1 did not end with the last segment"

harness_end
