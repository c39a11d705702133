# What every test script that runs programs shares: its work folder, running a
# program (through Wine, started again when Wine itself fails to start it),
# counting failed checks and the closing line. bash, set -u; source it once:
#
#   . "$root/tests/lib/harness.sh"
#   harness_work DIR                      DIR emptied and made; work is its absolute path
#   fail TEXT...                          one failed check: "FAIL: TEXT" on standard error
#   launch OUT ERR [VAR=VALUE...] -- PROGRAM ARGUMENTS...
#                                         PROGRAM through the runner, output into OUT and
#                                         ERR (the same file: both into it); returns its code
#   run_program [VAR=VALUE...] -- PROGRAM ARGUMENTS...
#                                         launch into work's .out and .err; out, err (without
#                                         a Windows program's CR) and got hold the result
#   quietly COMMAND...                    COMMAND with its output shown only when it fails
#   harness_end [LABEL]                   the closing line; exits 1 when a check failed
#
# runner, an array, is what programs are started through (wine, or nothing);
# a script that takes --run-with PROGRAM sets it before sourcing.

[[ -v runner ]] || runner=()
failures=0

harness_work() {
    rm -rf "$1" && mkdir -p "$1" && work=$(cd "$1" && pwd) || {
        echo "cannot make the work folder $1" >&2
        exit 2
    }
}

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Whether a command line starts a program through Wine: its first word, or the
# runner's, is wine or wine64.
harness_through_wine() {
    local word
    for word in "$@"; do
        [[ $word == *=* ]] && continue
        [[ $(basename "$word") == wine* ]]
        return
    done
    return 1
}

# Now and then Wine fails to start a program at all and says so itself
# ("ShellExecuteEx failed"); that is no answer of the program's, so it is
# started again, three times at most.
launch() {
    local out_file=$1 err_file=$2
    shift 2
    local settings=()
    while [[ $1 != -- ]]; do settings+=("$1"); shift; done
    shift
    local command=(env ${settings[@]+"${settings[@]}"} ${runner[@]+"${runner[@]}"} "$@")
    local wine=no attempt status
    harness_through_wine ${runner[@]+"${runner[@]}"} "$@" && wine=yes
    for attempt in 1 2 3; do
        if [[ $err_file == "$out_file" ]]; then
            "${command[@]}" >"$out_file" 2>&1
        else
            "${command[@]}" >"$out_file" 2>"$err_file"
        fi
        status=$?
        [[ $wine == yes ]] && grep -q 'ShellExecuteEx failed' "$out_file" "$err_file" || break
    done
    return "$status"
}

run_program() {
    launch "$work/.out" "$work/.err" "$@"
    got=$?
    out=$(tr -d '\r' <"$work/.out")
    err=$(tr -d '\r' <"$work/.err")
    return "$got"
}

quietly() {
    local log status
    log=$(mktemp) || return 1
    "$@" >"$log" 2>&1
    status=$?
    [[ $status -ne 0 ]] && cat "$log" >&2
    rm -f "$log"
    return "$status"
}

harness_end() {
    local label=${1:-checks}
    if [[ $failures -ne 0 ]]; then
        echo "$label: $failures failed" >&2
        exit 1
    fi
    echo "$label: all passed"
    exit 0
}
