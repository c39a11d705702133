#!/usr/bin/env bash
# End-to-end run of the command-line tool against the controller simulator:
# every subcommand, its output and its exit code.
# usage: cli_test.sh [--run-with PROGRAM] CLI WORK-FOLDER
#   --run-with PROGRAM  run the tool through PROGRAM, e.g. wine for a zel2.exe
set -u

runner=()
if [[ ${1-} == --run-with ]]; then
    runner=("$2")
    shift 2
fi
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
rm -rf "$work"
mkdir -p "$work"
export ZEL2_SIM_DIR="$work/controller"
cd "$work" || exit 1

failures=0

# expect EXIT PATTERN ARGUMENTS...: the tool exits with EXIT and its output
# (standard output and error together, without the CR of a Windows tool's
# line ends) matches the extended regex PATTERN.
expect() {
    local want=$1 pattern=$2
    shift 2
    local out got
    out=$(${runner[@]+"${runner[@]}"} "$cli" "$@" 2>&1)
    got=$?
    out=${out//$'\r'/}
    if [[ $got -ne $want ]] || ! grep -Eq -- "$pattern" <<<"$out"; then
        echo "FAIL: zel2 $* -> exit $got (want $want, output matching /$pattern/):"
        sed 's/^/    /' <<<"$out"
        failures=$((failures + 1))
    fi
}

# Usage errors.
expect 2 'no command'                 
expect 2 'unknown command: frobnicate' frobnicate
expect 2 'read-h: arguments'           read-h 1
expect 2 'must be a number'            delete twelve
expect 2 'at most 65535'               status 65536
expect 2 'plc: init, stop or start'    plc halt
expect 2 'needs a link number'         iden --link
expect 2 'variables beyond 65535'      write-h 65535 1 2
expect 0 'download-mpx|read-h FIRST'   help
expect 0 'usage: zel2'                 --help

# Commands and identification.
expect 0 'ZEL2 SIMULATOR'                       iden
expect 0 '01 00 01 00 07 00'                    --link 7 iden
expect 0 '01 00 01 00 09 01'                    iden --link=0x109
expect 0 'plc init: success'                    plc init 0x2A
expect 0 'plc stop: success'                    plc stop
expect 1 'nc start: negative reply \(code 253'  nc start
expect 0 'plc start: success'                   plc start
expect 0 'nc start: success'                    nc start
expect 0 'nc stop: success'                     nc stop
expect 0 'nc init: success'                     nc init
expect 0 'restitution: success'                 restitution

# H variables, across runs and in calls of at most four.
expect 0 'write-h: success'                     write-h 10 1 -2 0x7fffffff 0xFFFFFFFF 5 6
expect 0 'H12 += +2147483647'                   read-h 10 6
expect 0 'H11 += +-2 +\(0xFFFFFFFE\)'           read-h 11 1
expect 0 'H15 += +6'                            read-h 15 1
expect 0 'H9 += +0'                             read-h 9 1
expect 2 'must be at most'                      write-h 0 2147483648

# Services with nothing stored.
expect 0 'free memory: 1048576 bytes'           memory
expect 0 '0 entries'                            dir
expect 1 'delete 5: controller status 32'       delete 5
expect 0 'empty block'                          block 5

# same FILE BYTES: FILE holds exactly the bytes printf makes of BYTES.
same() {
    if ! cmp -s "$1" <(printf "$2"); then
        echo "FAIL: $1 differs from the expected bytes:"
        od -c "$1" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

# Whole-file transfers.
sample="$examples/part-program.txt"
expect 0 'download 1234: success'               download 1234 "$sample"
expect 0 '^ +1234 +255$'                        dir
expect 0 'upload 1234: success'                 upload 1234 "$work/back.txt"
cmp -s "$sample" "$work/back.txt" || { echo "FAIL: the upload differs"; failures=$((failures + 1)); }
expect 0 '^%1234$'                              block 1234
expect 1 'upload 77: upload open failed: controller status 32 \(code 15648' upload 77 "$work/77.txt"
expect 1 'download 5: local file error'         download 5 "$work/no-such-file"
expect 1 'upload 1234: local file error'        upload 1234 "$work/no-such-folder/back.txt"
printf 'N10 G0' >"$work/no-line-feed.txt"
: >"$work/empty.txt"
expect 0 'download 20: success'                 download 20 "$work/no-line-feed.txt"
expect 0 'download 21: success'                 download 21 "$work/empty.txt"
same "$work/controller/20" 'N10 G0\n'
same "$work/controller/21" '\n'
ZEL2_SIM_BUSY=0 expect 0 'upload 20: success'   upload 20 "$work/20.txt"
same "$work/20.txt" 'N10 G0\n'
expect 0 'delete 20: success'                   delete 20
expect 0 'delete 21: success'                   delete 21

# Multi-program download: each program is named by its "%" line's number times ten.
expect 0 'download-mpx: success'                download-mpx "$examples/two-programs.txt"
expect 0 '^ +120 +23$'                          dir
expect 0 '^ +135 +26$'                          dir 121
expect 0 '78 00 00 00 17 00 00 00'              dir --raw
expect 0 '^3 entries$'                          dir
expect 1 'download-mpx: local file error'       download-mpx "$work/no-such-file"
ZEL2_SIM_DIR="$work/small" ZEL2_SIM_MEMORY=10 \
    expect 1 'download segment failed: controller status 35 \(code 15139' download-mpx "$examples/two-programs.txt"
expect 0 'delete 120: success'                  delete 120
expect 0 '^2 entries$'                          dir

# Status texts.
expect 0 '15113 \(0x3B09\): download segment failed: controller status 9' status 0x3B09
expect 0 'local file error'                     status 65534

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
