#!/usr/bin/env bash
# What a failed or stopped download leaves on the controller, through the
# tool against the simulator: for every download command a refusal at the
# open, at a middle segment and at the close, a lost link, and a Ctrl-C at a
# middle segment. Each row checks the exit code, the message, the outcome
# token and what the simulator's folder holds afterwards: the earlier
# program, nothing, or another copy (the partial one with --keep-partial).
# What the tool decides comes from what the transfer layer read back, never
# from the code alone.
# usage: partial_test.sh [--run-with PROGRAM] [--quick] CLI WORK-FOLDER
#   --quick   one row per download family (for the Windows tool under Wine)
# Exits 77 (skipped) when the simulator has no fault plan.
set -u

runner=()
quick=no
while [[ ${1-} == --* ]]; do
    case $1 in
        --run-with) runner=("$2"); shift 2 ;;
        --quick) quick=yes; shift ;;
        *) echo "partial_test.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_start "$1" "$2"
skip_without_fault_plan

# 30 segments of 122 bytes behind a "%" header line; the old program is shorter.
{ printf '%%1\r\n'; head -c 3660 /dev/zero | tr '\0' 'x'; } >"$work/new.nc"
printf '%%1\r\nOLD\r\n' >"$work/old.nc"
printf '%%1\r\nN1 G0\r\n%%2\r\nN2 G1\r\n' >"$work/multi.nc"

unchanged='is still the earlier one: nothing was touched'
restored='is the earlier copy again: restored from .* and verified'
kept='that are neither the earlier copy nor the new content, and was kept as asked'
unknown='holds is not known: reading it back failed'

# seed yes|no: the controller before the row: the old program 7 and generic
# file 1 2 3, or nothing; and no backups or intent records of earlier rows.
seed() {
    rm -rf "$work/controller" "$work/state"
    if [[ $1 == yes ]]; then
        run --quiet download-gen 1 2 3 "$work/old.nc" || fail "seeding the generic file failed"
        run --quiet download 7 "$work/old.nc" || fail "seeding program 7 failed"
    fi
}

# holds WHAT FILE: the simulator's folder holds for FILE: old, none or other.
holds() {
    local want=$1 file=$work/controller/$2 have
    if [[ ! -e $file ]]; then have=none
    elif cmp -s "$file" "$work/old.nc"; then have=old
    else have=other
    fi
    [[ $have == "$want" ]] || { fail "$row: the controller holds $have for $2, not $want"; return 1; }
}

# token WANT: the outcome token of the last run, from its JSON record.
token() {
    grep -q "\"controller_holds\":\"$1\"" <<<"$out" || fail "$row: the outcome is not $1: $out"
}

# row NAME SEED FAULTS EXIT PATTERN TOKEN HOLDS FILE ARGUMENTS...: the
# command line, with --json; its record holds the message that matches PATTERN.
row() {
    row=$1
    local earlier=$2 faults=$3 want=$4 pattern=$5 outcome=$6 left=$7 file=$8
    shift 8
    seed "$earlier"
    run_with ZEL2_SIM_FAULTS="$faults" -- --json "$@"
    if [[ $got -ne $want ]] || ! grep -Eq -- "$pattern" <<<"$out"; then
        fail "$row: zel2 --json $* -> exit $got (want $want, a record matching /$pattern/):"
        sed 's/^/    /' <<<"$out$err"
    fi
    token "$outcome"
    [[ $want -ne 0 ]] && grep -q '"code":0' <<<"$out" && fail "$row: the failed transfer reports code 0: $out"
    holds "$left" "$file"
}

# The commands, each with the file on the controller that it writes.
commands=(
    "download|7|download 7 new.nc"
    "download --stepwise|7|download 7 new.nc --stepwise"
    "download-gen|gen-01-02-03|download-gen 1 2 3 new.nc"
    "download-gen --whole|gen-01-02-03|download-gen 1 2 3 new.nc --whole"
    "download-ppp|7|download-ppp 7 new.nc"
    "download-ppp --start --long|7|download-ppp 7 new.nc --start 1 --long"
    "download-script|7|download-script 7 new.nc new.nc"
    "sequence download|7|sequence download 7 new.nc"
    "sequence download-gen|gen-01-02-03|sequence download-gen 1 2 3 new.nc"
)
if [[ $quick == yes ]]; then
    commands=("${commands[0]}" "${commands[2]}" "${commands[4]}" "${commands[6]}" "${commands[7]}")
fi

for entry in "${commands[@]}"; do
    IFS='|' read -r name file line <<<"$entry"
    read -ra args <<<"$line"
    # Nothing was stored: the earlier program is left as it is.
    row "$name: open refused" yes 'request 3A 1 status 35' 1 "$unchanged" unchanged old "$file" "${args[@]}"
    # The simulator stores what arrived at the close that follows the refused
    # segment: a cut-off copy, which the backup replaces, or, with none
    # before, which is deleted; --keep-partial keeps it.
    row "$name: segment 3 refused" yes 'request 3B 3 status 9' 1 "$restored" restored old "$file" "${args[@]}"
    row "$name: segment 3 refused, --keep-partial" yes 'request 3B 3 status 9' 1 "$kept" partial_kept other \
        "$file" "${args[@]}" --keep-partial
    [[ $quick == yes ]] ||
        row "$name: segment 3 refused, no earlier one" no 'request 3B 3 status 9' 1 'and was deleted' deleted none \
            "$file" "${args[@]}"
    row "$name: close refused" yes 'request 3C 1 status 9' 1 "$unchanged" unchanged old "$file" "${args[@]}"
    # A lost link at a middle segment (the backup's three exchanges, the open,
    # two segments): the read-back is lost too, so nothing is known, and
    # nothing is touched; the backup is named with the command that restores it.
    [[ $quick == yes ]] || row "$name: link lost at segment 3" yes 'from 7 send-error 0x8010' 1 \
        "$unknown.*restore it with: zel2 sequence download" unknown old "$file" "${args[@]}"
done

# The rows of the defects that deleted good programs: a full memory drops the
# download and keeps the earlier program, and so does a refused close after a
# refused segment.
ZEL2_SIM_MEMORY=2000 row "download --stepwise: memory full" yes '' 1 "$unchanged" unchanged old 7 \
    download 7 new.nc --stepwise
row "download --stepwise: segment 3 and the close refused" yes 'request 3B 3 status 0x24; request 3C 1 status 0x22' 1 \
    "$unchanged" unchanged old 7 download 7 new.nc --stepwise

# The multi-program download backs up every program the file names and
# settles each: program 10 went whole, program 20's open was refused.
# The token is the worst of the two.
row "download-mpx: program 20's open refused" no 'request 3A 2 status 35' 1 \
    'program 10 holds the new content whole .* despite the error; the controller holds no program 20, as before' \
    stored_despite_error none 20 download-mpx multi.nc
[[ -e $work/controller/10 ]] || fail "download-mpx: program 10, which went whole, is not there"
row "download-mpx: stored" no '' 0 'verified: program 20 holds' verified other 20 download-mpx multi.nc

# A delete that fails is reported with its reason; what the controller holds is then unknown.
row "download-ppp: the delete refused" no 'request 3B 3 status 9; request F5:46 1 status 39' 1 \
    "holds a cut-off copy, and deleting it failed: controller status 39" unknown other 7 download-ppp 7 new.nc

# Ctrl-C at a middle segment, on a simulator slow on purpose (300 segments of 10 ms).
{ printf '%%1\r\n'; head -c 36600 /dev/zero | tr '\0' 'x'; } >"$work/big.nc"
# stop NAME SEED SIGNAL EXIT PATTERN HOLDS FILE ARGUMENTS...: the signal 0.1 s
# after the download began to send, the backup of the short old program done.
stop() {
    row=$1
    local earlier=$2 signal=$3 want=$4 pattern=$5 left=$6 file=$7
    shift 7
    seed "$earlier"
    set -m
    # The tool itself in the background, not a shell around it, so that it gets the signal.
    ZEL2_SIM_FAULTS='from 1 delay 10' "$cli" "$@" >"$work/.out" 2>"$work/.err" &
    local pid=$!
    set +m
    # Once the download is past its backup and sending (its intent record is
    # written just before the first request), whatever the machine's speed.
    local i
    for ((i = 0; i < 200; ++i)); do
        compgen -G "$work/state/intents/*/*.intent" >/dev/null && break
        sleep 0.05
    done
    sleep 0.1
    kill "-$signal" "$pid" 2>/dev/null
    wait "$pid"
    local got=$?
    local err
    err=$(tr -d '\r' <"$work/.err")
    if [[ $got -ne $want ]] || ! grep -Eq -- "$pattern" <<<"$err"; then
        fail "$row: zel2 $* -> exit $got (want $want, standard error /$pattern/):"
        sed 's/^/    /' <<<"$err"
    fi
    holds "$left" "$file"
}

if [[ ${#runner[@]} -eq 0 ]]; then
    # A whole-file call runs to its end (a shorter file: 60 segments); the stop then skips the read-back.
    head -c 7320 "$work/big.nc" >"$work/mid.nc"
    stop "download: Ctrl-C" yes INT 130 'the download of program 7 went through; its verification was stopped' \
        other 7 download 7 mid.nc
    # A stepwise one ends with its abort, and the cut-off copy is settled.
    stop "download --stepwise: Ctrl-C" yes INT 130 "$restored" old 7 download 7 big.nc --stepwise
    stop "download-gen: Ctrl-C" yes INT 130 "$restored" old gen-01-02-03 download-gen 1 2 3 big.nc
    stop "download-ppp: Ctrl-C" yes INT 130 "$restored" old 7 download-ppp 7 big.nc
    stop "download-ppp: Ctrl-C, no earlier one" no INT 130 'and was deleted' none 7 download-ppp 7 big.nc
    stop "download-ppp: Ctrl-C, --keep-partial" yes INT 130 "$kept" other 7 download-ppp 7 big.nc --keep-partial
    stop "download-script: Ctrl-C" yes INT 130 "$restored" old 7 download-script 7 big.nc
    stop "sequence download: Ctrl-C" yes INT 130 "$restored" old 7 sequence download 7 big.nc
    # SIGTERM and SIGHUP do what the first Ctrl-C does, and exit 128 + their number.
    stop "download-ppp: SIGTERM" yes TERM 143 "$restored" old 7 download-ppp 7 big.nc
    stop "download --stepwise: SIGHUP" yes HUP 129 "$restored" old 7 download 7 big.nc --stepwise
    # No temporary copy is left behind.
    mkdir -p "$work/tmp"
    TMPDIR="$work/tmp" stop "download-ppp: SIGTERM, copies" yes TERM 143 "$restored" old 7 download-ppp 7 big.nc
    [[ -z $(ls -A "$work/tmp") ]] || fail "a download stopped by SIGTERM left in the temporary folder: $(ls -A "$work/tmp")"
fi

harness_end
