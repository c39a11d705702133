# What the tool's test scripts share beyond tests/lib/harness.sh (fail, launch,
# harness_end and the count), sourced by each once it has read its own
# options (those that take --run-with PROGRAM set runner=(PROGRAM) first).
# bash, set -u.

[[ -v runner ]] || runner=()
# shellcheck source=../../tests/lib/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/lib/harness.sh"

# harness_start CLI WORK-FOLDER: cli is the tool's absolute path; WORK-FOLDER
# is made empty and becomes the current folder, its controller/ the
# simulator's folder, its state/ the transfer layer's state folder (backups,
# intent records), and the simulator the transport, as a user chooses it.
# under_wine is yes when the tool runs through wine.
harness_start() {
    cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    harness_work "$2"
    export ZEL2_SIM_DIR="$work/controller"
    export ZEL2_STATE_DIR="$work/state"
    export ZEL2_TRANSPORT=sim
    cd "$work" || exit 1
    under_wine=no
    if [[ ${#runner[@]} -gt 0 && $(basename "${runner[0]}") == wine* ]]; then
        under_wine=yes
    fi
}

# tool ARGUMENTS...: the tool, through the runner when there is one.
tool() { ${runner[@]+"${runner[@]}"} "$cli" "$@"; }

# has_fault_plan: the simulator follows a fault plan (ZEL2_SIM_FAULTS), which
# the slow and the refusing runs need: a planned refusal makes memory fail.
has_fault_plan() { ! ZEL2_SIM_FAULTS="exchange 1 status 9" tool memory >/dev/null 2>&1; }

# skip_without_fault_plan: exits 77 (skipped) when it does not.
skip_without_fault_plan() {
    if ! has_fault_plan; then
        echo "skipped: the simulator has no fault plan"
        exit 77
    fi
}

# run_with [VARIABLE=VALUE...] -- ARGUMENTS...: runs the tool with those
# settings; out and err hold its standard output and error (without the CR of
# a Windows tool's line ends), got and the return value its exit code.
run_with() {
    local settings=()
    while [[ $1 != -- ]]; do settings+=("$1"); shift; done
    shift
    run_program ${settings[@]+"${settings[@]}"} -- "$cli" "$@"
}

# run ARGUMENTS...: run_with, no settings.
run() { run_with -- "$@"; }

# expect_with EXIT PATTERN [VARIABLE=VALUE...] -- ARGUMENTS...: the tool, run
# with those settings, exits with EXIT and its output (standard output and
# error together) matches the extended regex PATTERN.
expect_with() {
    local want=$1 pattern=$2
    shift 2
    run_with "$@"
    if [[ $got -ne $want ]] || ! grep -Eq -- "$pattern" <<<"$out"$'\n'"$err"; then
        fail "zel2 $* -> exit $got (want $want, output matching /$pattern/)"
        show
    fi
}

# expect EXIT PATTERN ARGUMENTS...: expect_with, no settings.
expect() {
    local want=$1 pattern=$2
    shift 2
    expect_with "$want" "$pattern" -- "$@"
}

# show: the last run's exit code and output, indented under a FAIL line.
show() {
    {
        echo "    exit $got; standard output:"
        sed 's/^/      /' <<<"$out"
        echo "    standard error:"
        sed 's/^/      /' <<<"$err"
    } >&2
}
