#!/usr/bin/env bash
# How the tool chooses its transport: --sim, --transport and ZEL2_TRANSPORT,
# which wins, what needs no transport at all, and a table of transports it
# must refuse, each with its one message on standard error and exit code 3.
# usage: transport_test.sh [--run-with PROGRAM] [--json-check CHECKER] [--tracer PATH] CLI FIXTURES WORK-FOLDER
#   --run-with PROGRAM    run the tool through PROGRAM, e.g. wine for a zel2.exe
#   --json-check CHECKER  the program that checks JSON output (tests/json_check.cpp)
#   --tracer PATH         the tracing transport, tried with ZEL2_TRACE_TARGET=sim
#   --stand-in PATH       the build's link-time stand-in for the transport, which is refused
#   FIXTURES              the bad transports cli/CMakeLists.txt makes, a folder each
set -u

runner=()
checker=""
tracer=""
stand_in=""
while [[ ${1-} == --* ]]; do
    case $1 in
        --run-with) runner=("$2"); shift 2 ;;
        --json-check) checker=$2; shift 2 ;;
        --tracer) tracer=$2; shift 2 ;;
        --stand-in) stand_in=$2; shift 2 ;;
        *) echo "transport_test.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
fixtures=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_start "$1" "$3"
mkdir -p "$work/text"
# No transport but the one each case names.
unset ZEL2_TRANSPORT LD_LIBRARY_PATH LD_PRELOAD
if [[ $under_wine == yes ]]; then
    transport=travex.dll
    search="travex.dll from the DLL search"
else
    transport=libtravex.so
    search="libtravex.so from the library search"
fi
printf 'A text file, long enough for the loader to read a header from it.\n%.0s' 1 2 3 >"text/$transport"
fixes="; install the controller's transport, give --transport PATH, or try the simulator with --sim\$"

# refused PATTERN [VARIABLE=VALUE...] -- ARGUMENTS...: exit 3, nothing on
# standard output, and one line on standard error that matches PATTERN and
# ends with the fixes.
refused() {
    local pattern=$1
    shift
    run_with "$@"
    if [[ $got -ne 3 || -n $out || $(wc -l <<<"$err") -ne 1 ]] || ! grep -Eq -- "^zel2: no transport: $pattern" <<<"$err" ||
        ! grep -Eq -- "$fixes" <<<"$err"; then
        fail "$* -> exit $got (want 3, one line: no transport: $pattern ... the fixes)"
        show
    fi
}

# ---- The choice -----------------------------------------------------------------
missing="$work/missing/$transport"
simulator="ZEL2 SIMULATOR"
for words in "--help" "--version" "help" "--json help" "help --all"; do
    # shellcheck disable=SC2086
    expect_with 0 "zel2" ZEL2_TRANSPORT="$missing" -- $words
done
expect_with 0 "^5 \(0x0005\): controller status 5$" ZEL2_TRANSPORT="$missing" -- status 5
expect_with 0 "$simulator" -- --sim iden
expect_with 0 "$simulator" ZEL2_TRANSPORT=sim -- iden
expect_with 0 "$simulator" -- iden --sim
expect_with 2 "^zel2: --transport excludes --sim$" -- --sim --transport "$missing" iden
expect_with 2 "^zel2: --transport: needs a path" -- --transport "" iden
# The option wins over the variable, either way round.
expect_with 0 "$simulator" ZEL2_TRANSPORT="$missing" -- --sim iden
refused "\"[^\"]*missing.$transport\" \(--transport\): there is no such file" ZEL2_TRANSPORT=sim -- --transport "$missing" iden
if [[ -n $tracer ]]; then
    expect_with 0 "op=6 .*result=0" ZEL2_TRACE_TARGET=sim ZEL2_TRACE=- -- --transport "$tracer" iden
fi

# ---- Transports refused --------------------------------------------------------------
refused "$search: " -- iden
refused "\"[^\"]*missing.$transport\" \(ZEL2_TRANSPORT\): there is no such file" ZEL2_TRANSPORT="$missing" -- iden
# A bare name is a file in the current folder, never a library search.
refused "\"[^\"]*.$transport\" \(--transport\): there is no such file" -- --transport "$transport" iden
refused "\"[^\"]*text\" \(--transport\): it is a folder" -- --transport text iden
if [[ $under_wine == yes ]]; then
    refused "\"[^\"]*text.$transport\" \(--transport\): it is not a Windows DLL \(error 193\)" -- --transport "text/$transport" iden
    refused "\"[^\"]*travex-real.dll\" \(--transport\): its file is named \"travex-real.dll\": the library binds only to a transport named travex.dll" \
        -- --transport "$fixtures/renamed/travex-real.dll" iden
    if [[ -e $fixtures/other-bitness/travex.dll ]]; then
        refused "\"[^\"]*other-bitness.travex.dll\" \(--transport\): it is a (32|64)-bit DLL, and this zel2.exe is (64|32)-bit: it needs the transport of its own bitness" \
            -- --transport "$fixtures/other-bitness/travex.dll" iden
    else
        echo "note: no DLL of the other bitness (its mingw-w64 compiler is missing), so that case is not tried"
    fi
else
    refused "\"[^\"]*text/$transport\" \(--transport\): invalid ELF header" -- --transport "text/$transport" iden
    refused "\"[^\"]*no_functions/$transport\" \(--transport\): it lacks the transport's travex_send, travex_receive, travex_receive_timeout, travex_send_timeout, travex_send_long" \
        -- --transport "$fixtures/no_functions/$transport" iden
    refused "\"[^\"]*no_soname/$transport\" \(--transport\): it has no SONAME: the library binds only to a transport whose SONAME is libtravex.so" \
        -- --transport "$fixtures/no_soname/$transport" iden
    refused "\"[^\"]*soname_1/$transport\" \(--transport\): its SONAME is \"libtravex.so.1\": the library binds only to a transport whose SONAME is libtravex.so" \
        -- --transport "$fixtures/soname_1/$transport" iden
    # The link-time stand-in has the SONAME and the five operations, and is still no transport.
    if [[ -n $stand_in ]]; then
        refused "\"[^\"]*/$transport\" \(--transport\): this is the link-time stand-in, not a transport: " \
            -- --transport "$stand_in" iden
        refused "$search: this is the link-time stand-in, not a transport: " LD_LIBRARY_PATH="$(dirname "$stand_in")" -- iden
    fi
fi

# ---- The simulator's folder ----------------------------------------------------------
# A ZEL2_SIM_DIR the simulator cannot use is the tool's setup failure, told before the first request.
touch "$work/not-a-folder"
for case in "not-a-folder|it is a file, not a folder" \
    "missing/controller|it does not exist, nor does the folder \"?[^ ]*missing\"? it would be made in" \
    "not-a-folder/controller|\"?[^ ]*not-a-folder\"?, where it would be made, is not a folder"; do
    folder=$work/${case%%|*}
    run_with ZEL2_SIM_DIR="$folder" -- --sim download 1234 "$work/text/$transport"
    if [[ $got -ne 3 || -n $out ]] ||
        ! grep -Eq "^zel2: the simulator's folder \"?[^ ]*${case%%|*}\"? \(ZEL2_SIM_DIR\) cannot be used: ${case#*|}; " \
            <<<"${err//\\//}"; then  # a Windows path's separators read as /
        fail "--sim download with ZEL2_SIM_DIR=${case%%|*} -> exit $got (want 3, the folder and why)"
        show
    fi
    [[ -e $work/missing ]] && fail "ZEL2_SIM_DIR=${case%%|*}: a folder was made"
done
[[ -z $(ls "$work/state" 2>/dev/null) ]] || fail "an unusable simulator folder: the state folder holds a backup"

# In JSON mode the command's record says it too; the message stays on standard error.
run_with ZEL2_TRANSPORT="$missing" -- --json download 1234 part.txt
if [[ $got -ne 3 ]] || ! grep -q "^zel2: no transport: " <<<"$err"; then
    fail "--json download with a missing transport -> exit $got (want 3 and the message)"
    show
elif [[ -n $checker ]] && ! launch "$work/.verdict" "$work/.verdict" -- "$checker" /command='"download"' /code=null \
    /status='"no transport"' /detail /data/tried <<<"$out"; then
    fail "--json download with a missing transport: the record"
    show
fi

harness_end
