#!/usr/bin/env bash
# What a failed or stopped download leaves on the controller, through the
# tool against the simulator: for every download command a refusal at the
# open, at a middle segment and at the close, and a Ctrl-C at a middle
# segment. Each row checks the exit code, the message and what the
# simulator's folder holds afterwards: the old program, nothing (the partial
# one deleted), or the partial one with --keep-partial.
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

deleted='was incomplete and has been deleted'
unknown='may be incomplete, or may still be the earlier one'
kept='is incomplete and was kept \(--keep-partial\)'

# seed FILE: the controller's copy of the row's file before the row (the old one).
seed() {
    rm -rf "$work/controller"
    if [[ -n $1 ]]; then
        run --quiet download-gen 1 2 3 "$work/old.nc" || fail "seeding the generic file failed"
        run --quiet download 7 "$work/old.nc" || fail "seeding program 7 failed"
    fi
}

# holds WHAT FILE: the simulator's folder holds for FILE: old, none or partial.
holds() {
    local want=$1 file=$work/controller/$2 have
    if [[ ! -e $file ]]; then have=none
    elif cmp -s "$file" "$work/old.nc"; then have=old
    else have=partial
    fi
    [[ $have == "$want" ]] || { fail "$row: the controller holds $have for $2, not $want"; return 1; }
}

# row NAME FAULTS EXIT PATTERN HOLDS FILE ARGUMENTS...
row() {
    row=$1
    local faults=$2 want=$3 pattern=$4 left=$5 file=$6
    shift 6
    seed yes
    run_with ZEL2_SIM_FAULTS="$faults" -- "$@"
    if [[ $got -ne $want ]] || ! grep -Eq -- "$pattern" <<<"$err"; then
        fail "$row: zel2 $* -> exit $got (want $want, standard error /$pattern/):"
        sed 's/^/    /' <<<"$err"
    fi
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
    row "$name: open refused" 'request 3A 1 status 35' 1 "$unknown" old "$file" "${args[@]}"
    row "$name: segment 3 refused" 'request 3B 3 status 9' 1 "$deleted" none "$file" "${args[@]}"
    row "$name: segment 3 refused, --keep-partial" 'request 3B 3 status 9' 1 "$kept" partial "$file" "${args[@]}" --keep-partial
    row "$name: close refused" 'request 3C 1 status 9' 1 "$unknown" old "$file" "${args[@]}"
    # A lost link at a middle segment: the driver's close goes nowhere, so nothing is known.
    [[ $quick == yes ]] || row "$name: link lost at segment 3" 'from 4 send-error 0x8010' 1 "$unknown" old "$file" "${args[@]}"
done

# The multi-program download says which programs may be incomplete, and deletes nothing.
row "download-mpx: program 20's open refused" 'request 3A 2 status 35' 1 \
    'names programs 10, 20; those from the failed one on may be incomplete' old 7 download-mpx multi.nc
row "download-mpx: stored" '' 0 'stored programs 10, 20' old 7 download-mpx multi.nc

# A failed delete is reported with its reason; the exit code stays the transfer's.
row "download-ppp: the delete refused" 'request 3B 3 status 9; request F5:46 1 status 39' 1 \
    "is incomplete, and deleting it failed: controller status 39" partial 7 download-ppp 7 new.nc

# Ctrl-C at a middle segment, on a simulator slow on purpose (300 segments of 10 ms).
{ printf '%%1\r\n'; head -c 36600 /dev/zero | tr '\0' 'x'; } >"$work/big.nc"
# stop SIGNAL EXIT PATTERN HOLDS FILE ARGUMENTS...: the signal 0.5 s after the start.
stop() {
    row=$1
    local signal=$2 want=$3 pattern=$4 left=$5 file=$6
    shift 6
    seed yes
    set -m
    # The tool itself in the background, not a shell around it, so that it gets the signal.
    ZEL2_SIM_FAULTS='from 1 delay 10' "$cli" "$@" >"$work/.out" 2>"$work/.err" &
    local pid=$!
    set +m
    sleep 0.5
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
    stop "download: Ctrl-C" INT 0 'the download had finished before it could be stopped: program 7 is complete' \
        partial 7 download 7 big.nc
    stop "download --stepwise: Ctrl-C" INT 130 "$deleted" none 7 download 7 big.nc --stepwise
    stop "download-gen: Ctrl-C" INT 130 "$deleted" none gen-01-02-03 download-gen 1 2 3 big.nc
    stop "download-ppp: Ctrl-C" INT 130 "$deleted" none 7 download-ppp 7 big.nc
    stop "download-ppp: Ctrl-C, --keep-partial" INT 130 "$kept" partial 7 download-ppp 7 big.nc --keep-partial
    stop "download-script: Ctrl-C" INT 130 "$deleted" none 7 download-script 7 big.nc
    stop "sequence download: Ctrl-C" INT 130 "$deleted" none 7 sequence download 7 big.nc
    # SIGTERM and SIGHUP do what the first Ctrl-C does, and exit 128 + their number.
    stop "download-ppp: SIGTERM" TERM 143 "$deleted" none 7 download-ppp 7 big.nc
    stop "download --stepwise: SIGHUP" HUP 129 "$deleted" none 7 download 7 big.nc --stepwise
    # No temporary copy is left behind.
    mkdir -p "$work/tmp"
    TMPDIR="$work/tmp" stop "download-ppp: SIGTERM, copies" TERM 143 "$deleted" none 7 download-ppp 7 big.nc
    [[ -z $(ls -A "$work/tmp") ]] || fail "a download stopped by SIGTERM left in the temporary folder: $(ls -A "$work/tmp")"
fi

harness_end
