#!/usr/bin/env bash
# End-to-end run of the command-line tool against the controller simulator:
# tables of command lines with the exit code and the output each must give.
# usage: cli_test.sh [--run-with PROGRAM] [--json-check CHECKER] CLI WORK-FOLDER
#   --run-with PROGRAM    run the tool through PROGRAM, e.g. wine for a zel2.exe
#   --json-check CHECKER  the program that checks JSON output (tests/json_check.cpp)
set -u

runner=()
checker=""
schema=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../docs" && pwd)/zel2-record.schema.json
while [[ ${1-} == --* ]]; do
    case $1 in
        --run-with) runner=("$2"); shift 2 ;;
        --json-check) checker=$2; shift 2 ;;
        *) echo "cli_test.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_start "$1" "$2"

# expect_streams EXIT OUT ERR ARGUMENTS...: as expect, with a pattern for each
# stream; an empty pattern means the stream must be empty.
expect_streams() {
    local want=$1 out_pattern=$2 err_pattern=$3
    shift 3
    run "$@"
    local ok=yes
    [[ $got -eq $want ]] || ok=no
    if [[ -z $out_pattern ]]; then [[ -z $out ]] || ok=no; else grep -Eq -- "$out_pattern" <<<"$out" || ok=no; fi
    if [[ -z $err_pattern ]]; then [[ -z $err ]] || ok=no; else grep -Eq -- "$err_pattern" <<<"$err" || ok=no; fi
    if [[ $ok == no ]]; then
        fail "zel2 $* -> exit $got (want $want, standard output /$out_pattern/, standard error /$err_pattern/)"
        show
    fi
}

# expect_json EXIT "CHECK..." ARGUMENTS...: with --json, the tool exits with
# EXIT and its standard output is one JSON object passing the checks
# (POINTER=VALUE, see json_check.cpp).
expect_json() {
    local want=$1 checks=$2
    shift 2
    run --json "$@"
    [[ -n $checker ]] || return 0
    local verdict checked parts=()
    # One argument per check; a quoted value may hold spaces ("plc stop").
    mapfile -t parts < <(grep -oE '!?/[^ =]*(=("([^"\\]|\\.)*"|[^ ]+))?' <<<"$checks")
    launch "$work/.verdict" "$work/.verdict" -- "$checker" --schema "$schema" "${parts[@]}" <"$work/.out"
    checked=$?
    verdict=$(tr -d '\r' <"$work/.verdict")
    # The commands whose record was held to the schema, for the check at the end.
    held+=$(grep -o '"command":"[^"]*"' "$work/.out" | head -n 1)$'\n'
    if [[ $got -ne $want || $checked -ne 0 ]]; then
        fail "zel2 --json $* -> exit $got (want $want): $verdict"
        show
    fi
}

# same FILE BYTES: FILE holds exactly the bytes printf makes of BYTES.
same() {
    if ! cmp -s "$1" <(printf "$2"); then
        fail "$1 differs from the expected bytes:"
        od -c "$1" | sed 's/^/    /'
    fi
}

# same_file A B: the two files hold the same bytes.
same_file() {
    cmp -s "$1" "$2" || fail "$1 and $2 differ"
}

long_name=$(printf 'n%.0s' {1..116})
held=""

# ---- The command line ------------------------------------------------------------
expect 2 'no command given'                                  
expect 2 'unknown command frobnicate$'                       frobnicate
expect 2 "unknown command delet; did you mean 'delete'\\?"    delet 5
expect 2 "dir: unknown option --rwa; did you mean '--raw'\\?"   dir --rwa
expect 2 "download-ppp: the option --keep-partial goes after the command's name" --keep-partial download-ppp 1 missing.nc
expect 2 'Usage: zel2 read-h .*FIRST COUNT'                  read-h 1
expect 2 'read-h: COUNT is required'                         read-h 1
expect 2 'iden: this argument was not expected: extra' iden extra
expect 2 'dir: .*not expected: 7'                            dir 5 7
expect 2 'must be a number'                                  delete twelve
expect 2 'must be at most 65535, not 65536'                  status 65536
expect 2 'plc: needs one of: init stop start'                plc halt
expect 2 'zel2: --link needs a value'                        iden --link
expect 2 '^zel2: --link: must be at least 0, not -1$'        --link -1 iden
expect 2 'Usage: zel2 \[OPTIONS\] \[COMMAND\]'               iden --link 0x100000000
expect 2 'COUNT: must be a number .*, not ""$'                read-h 1 ''
expect 2 'a value must be a number .*: " 1"$'                 write-h 0 ' 1'
expect 2 'COUNT: must be at least 1, not 0'                  read-h 0 0
expect 2 'H variables end at 65535, so 1 at most can be read from H65535: 2' read-h 65535 2
expect 2 'H variables end at 65535, so 1 at most'            write-h 65535 1 2
expect 2 'from -2147483648 to 4294967295 \(signed or unsigned\): -2147483649' write-h 0 -2147483649
expect 2 'from -2147483648 to 4294967295'                   write-h 0 4294967296
expect 0 'write-h: success'                                  write-h 0 2147483648
expect 2 'N: must be at most 16777215, not 16777216 \(program numbers are below 2\^24' download 16777216 x
expect 2 'must be at most 16777215, not 0x1000000'           delete 0x1000000
expect 2 'must be at most 16777215'                          upload 16777221 x
expect 2 'must be at most 16777215'                          block 0xFFFFFFFF
expect 2 'at most 4 tools per call'                          tool read 0 5
expect 2 'at most 3 36-byte objects per call'                gr36 read 0x40 0 4
expect 2 'at most 63 ladder variables per call'              ladder read 0x20 A 0 64
expect 2 'at most 126 ladder variables per call'             ladder read 0x20 C 0 127
expect 2 'run past the last object number, 65535: at most 2' interpo 65534 3
expect 2 'HIGH: must be at most 255, not 256'                delete-gen 256 0 0
expect 2 'the name has 116 characters; the request has room for 115' download-gen 1 2 3 x --name "$long_name"
expect 2 'has room for 118'                                  delete-gen 1 2 3 --name "${long_name}nnn"
expect 2 'has room for 118'                                  write-block 5 0 0 "${long_name}nnn"
expect 2 'give it with --size'                               object read 0x40 0 1
expect 2 'a reply holds at most 126'                         object read 0x93 0 32
expect 2 'odd number of hexadecimal digits'                  object write 0x93 0 1 0A0
expect 2 'each of the tools is 28 bytes: 4 bytes given'      tool write 0 01020304
expect 2 'a value of 8 bits must be from -128 to 255 \(signed or unsigned\): 256' ladder write 0x20 C 0 256
expect 0 'ladder write 0x20 C 2: success'                    ladder write 0x20 C 2 255
expect_json 0 '/data/objects/0/value=255'                    ladder read 0x20 C 2
expect 2 'an item is NUMBER:TYPE:LETTER'                     ladder-list 5:0x20
expect 2 'at most 20 items'                                  ladder-list $(printf '1:0x20:C %.0s' {1..21})
expect 2 'download-gen: --whole excludes --timeout'                         download-gen 1 2 3 x --whole --timeout 5
expect 2 'progress: .*sometimes'                             --progress sometimes iden

# Help and version.
expect_streams 0 'Usage: zel2 download \[OPTIONS\] N FILE' '' download 1 --help
run download 1 --help
grep -q 'Variables and objects, one kind per command:' <<<"$out" && fail "download --help shows the general help"
expect 0 'Variables and objects, one kind per command:'      --help
expect 0 'Part-program downloads:'                           --help
expect 0 'zel2 help names the folder in use'                 --help
expect 0 'folder now: .*controller \(ZEL2_SIM_DIR\)'         help
expect 0 'read-h +read COUNT H variables'                    help
expect_json 0 '/command="help" /data/simulator_folder /data/simulator_folder_from="ZEL2_SIM_DIR" /data/text' help
expect_json 0 '/command="help" /args/all=true /data/text'    help --all
if [[ $under_wine == no ]]; then
    ZEL2_SIM_DIR= XDG_STATE_HOME=/state expect 0 'folder now: /state/zel2-sim$' help
    ZEL2_SIM_DIR= XDG_STATE_HOME= HOME=/home/someone expect 0 'folder now: /home/someone/.local/state/zel2-sim$' help
fi
expect 0 '^zel2 sequence upload-gen \[OPTIONS\] HIGH MIDDLE LOW FILE'  help --all
expect 0 '^    FILE goes as program N one segment at a time'   help --all
expect_streams 0 '^zel2 [0-9]+\.[0-9]+\.[0-9]+$' '' --version
expect 0 'Usage: zel2 tool write'                            tool write --help

# ---- Controller --------------------------------------------------------------------
expect 0 'ZEL2 SIMULATOR'                                    iden
expect 0 '01 00 01 00 07 00'                                 --link 7 iden
expect 0 '01 00 01 00 09 01'                                 iden --link=0x109
expect 0 'plc init 0x2A: success'                            plc init 0x2A
expect 2 'P: must be at most 255'                            plc init 256
expect 0 'plc stop: success'                                 plc stop
expect 1 'nc start: the controller refused to start the NC \(negative reply\) \(code 253' nc start
expect 0 'plc start: success'                                plc start
expect 0 'nc start: success'                                 nc start
expect 0 'nc stop: success'                                  nc stop
expect 0 'nc init: success'                                  nc init
expect 0 'restitution: success'                              restitution
expect_json 0 '/code=0 /status="success" /data/text'         iden
expect_json 0 '/command="plc stop" /code=0 /data={}'        plc stop
expect_json 1 '/command="nc start" /code=253 !/phase'        nc start
expect 0 'plc start: success'                                plc start

# ---- Typed accessors ---------------------------------------------------------------
# H variables, across runs and in calls of at most four.
expect 0 'write-h: success'                                  write-h 10 1 -2 0x7fffffff 0xFFFFFFFF 5 6
expect 0 'H12 += +2147483647'                                read-h 10 6
expect 0 'H11 += +-2 +\(0xFFFFFFFE\)'                        read-h 11 1
expect 0 'H15 += +6'                                         read-h 15 1
expect 0 'H9 += +0'                                          read-h 9 1
expect 0 'H65535 += +0'                                      read-h 65535 1
expect_json 0 '/data/objects/0/number=10 /data/objects/5/value=6 /data/objects/1/bytes_hex="FEFFFFFF"' read-h 10 6
expect_json 0 '/data/written=1 /data/bytes=4'                write-h 3 1

# Tools: 28 bytes each; interpolation state, end-of-block dimensions and
# program status read as zeros until written.
tool_a=$(printf '%02X' {1..28})
tool_b=$(printf '%02X' {101..128})
expect 0 'tool write 2: success'                             tool write 2 "$tool_a" "$tool_b"
expect 0 'tool 3:'                                           tool read 2 2
expect_json 0 "/data/objects/0/bytes_hex=\"$tool_a\" /data/objects/1/number=3 /data/objects/1/bytes_hex=\"$tool_b\"" tool read 2 2
expect 0 '0D 0E 0F 10'                                       tool read 2
expect_json 0 '/data/objects/0/bytes_hex="00000000000000000000000000000000"' interpo 0
expect_json 0 '/data/objects/1/number=8'                     end-block-dims 7 2
expect 0 'prog-status 3: success'                            prog-status 3 5

# Object groups of a type the user names.
gr=$(printf '%02X' {1..36})
expect 0 'gr36 write 0x40 1: success'                         gr36 write 0x40 1 "$gr"
expect_json 0 "/data/objects/0/bytes_hex=\"$gr\""                gr36 read 0x40 1
expect 0 'various4 write 0x50 0: success'                     various4 write 0x50 0 7 -8
expect 0 'object 1 += +-8'                                   various4 read 0x50 0 2
expect_json 0 '/data/objects/0/value=-8'                     axis4 read 0x50 1
expect 0 'axis4 write 0x50 2: success'                        axis4 write 0x50 2 0x10
expect 0 'object 2 += +16'                                   various4 read 0x50 2
expect 0 'various2 write 0x51: success'                       various2 write 0x51 -3
expect_json 0 '/data/objects/0/value=-3 /data/objects/0/bytes_hex="FDFF"' various2 read 0x51
expect 0 'various2 write 0x51: success'                       various2 write 0x51 40000
expect_json 0 '/data/objects/0/value=-25536'                 various2 read 0x51
expect 0 'various2 write 0x51: success'                       various2 write 0x51 0x9C40

# Ladder variables: the letter sets the size, A 2 bytes, B 4, others 1.
expect 0 'ladder write 0x20 A 5: success'                    ladder write 0x20 A 5 300 -2
expect 0 '^5 +=    300'                                      ladder read 0x20 A 5 2
expect 0 'ladder write 0x20 B 0: success'                    ladder write 0x20 B 0 0x12345678
expect 0 'ladder write 0x20 C 1: success'                    ladder write 0x20 C 1 0xFF
expect_json 0 '/data/objects/0/value=255'                    ladder read 0x20 C 1
expect 0 'ladder write 0x20 1 0: success'                    ladder write 0x20 1 0 7

# ---- Ladder list -----------------------------------------------------------------------
expect_json 0 '/data/objects/0/value=300 /data/objects/1/value=-2 /data/objects/2/value=305419896 /data/objects/3/value=255' \
    ladder-list 5:0x20:A 6:0x20:A 0:0x20:B 1:0x20:C
expect 0 '32:A:6 += +-2'                                     ladder-list 6:0x20:A
expect 0 '32:1:0 += +7'                                     ladder-list 0:0x20:0x31

# ---- Object requests ---------------------------------------------------------------------
expect 0 'object write 0x93 20 1: success'                   object write 0x93 20 1 2A000000
expect 0 'H20 += +42'                                        read-h 20 1
expect 0 'object 20 += +42'                                  object read 0x93 20 1
expect 0 'object write 0x20 7 1 --letter A: success'         object write 0x20 7 1 0500 --letter A
expect_json 0 '/data/objects/0/value=5'                      object read 0x20 7 1 --letter A
expect 0 '^7 += +5'                                          ladder read 0x20 A 7
expect_json 0 '/data/objects/1/bytes_hex="00000000"'             object read 0x60 0 2 --size 4
expect 1 'object write 0x93 0 1: the controller refused the write \(negative reply, its reason: controller status 37\) \(code 253' \
    object write 0x93 0 1 2A0000
expect_json 1 '/code=253 /controller_status=37'              object write 0x93 0 1 2A0000

# ---- Directory, files and memory ----------------------------------------------------------
expect 0 'free memory: 1048576 bytes'                        memory
expect 0 'free memory: 1048576 bytes'                        memory --parameter 1
expect 0 '^0 entries$'                                       dir
expect_json 0 '/data/entries=[]'                             dir
expect 1 'delete 5: controller status 32'                    delete 5
expect_streams 0 '' 'empty or missing block'                block 5
expect 0 'reserve 1000: success'                             reserve 1000
expect 0 'free memory: 1047576 bytes'                        memory
expect 0 'reserve 0: success'                                reserve 0

# ---- Whole-file and stepwise transfers ----------------------------------------------------
sample="$examples/part-program.txt"
expect 0 'download 1234: success'                            download 1234 "$sample"
expect 0 '^ +1234 +255$'                                     dir
expect_json 0 '/data/entries/0/simulator_program=1234 /data/entries/0/simulator_bytes=255 /data/entries/0/entry_hex="D2040000FF000000"' dir
expect 0 'upload 1234: success'                              upload 1234 "$work/back.txt"
same_file "$sample" "$work/back.txt"
[[ -e $work/back.txt.part ]] && fail "the upload left back.txt.part"
expect 0 '^%1234$'                                           block 1234
expect 0 'write-block 1234 1 0: written and read back'     write-block 1234 1 0 "(CHANGED)"
expect_json 0 '/data/text="(CHANGED)\n"'                     block 1234 1 0
expect 0 'download 1234: success'                            download 1234 "$sample"

# Upload to standard output: the program's bytes alone; the result on standard error.
run upload 1234 -
[[ $got -eq 0 ]] || { fail "upload 1234 - -> exit $got"; show; }
cmp -s "$sample" "$work/.out" || fail "upload 1234 - wrote other bytes to standard output"
grep -q 'upload 1234: success' <<<"$err" || fail "upload 1234 - does not report on standard error"
run --json upload 1234 -
cmp -s "$sample" "$work/.out" || fail "upload --json 1234 - wrote other bytes to standard output"
grep -q '"code":0' <<<"$err" || fail "upload --json 1234 - does not give its JSON on standard error"

# A failed upload leaves the earlier copy as it was.
printf 'earlier copy\n' >"$work/keep.txt"
expect 1 'upload 77: upload open failed: controller status 32 \(code 15648' upload 77 "$work/keep.txt"
same "$work/keep.txt" 'earlier copy\n'
[[ -e $work/keep.txt.part ]] && fail "the failed upload left keep.txt.part"
expect_json 1 '/code=15648 /phase="upload open" /step_code=32 /status="upload open failed: controller status 32"' \
    upload 77 "$work/keep.txt"
expect_json 1 '/code=15648 /phase="upload open"'            upload 77 "$work/keep.txt" --whole
expect 1 'upload 77: upload open failed'                     upload 77 "$work/keep.txt" --header-block
same "$work/keep.txt" 'earlier copy\n'

# An empty FILE names no file: nothing is sent, and no ".part" is left.
expect 1 'upload 1234: local file error .*: no file named'   upload 1234 ''
[[ -e $work/.part ]] && fail "upload 1234 '' left .part"

# A FILE that is a symbolic link is refused before the first request: the link
# and the file it names stay as they were.
if [[ $under_wine == no ]]; then
    printf 'earlier copy\n' >"$work/linked.txt"
    ln -s linked.txt "$work/link.txt"
    expect 1 'upload 1234: local file error .*link.txt: is a symbolic link' upload 1234 "$work/link.txt"
    [[ -L $work/link.txt ]] || fail "the upload replaced the link link.txt with a file"
    same "$work/linked.txt" 'earlier copy\n'
    # A pipe stays a pipe: its reader gets the program.
    mkfifo "$work/pipe"
    timeout 20 cat "$work/pipe" >"$work/from-pipe.txt" &
    reader=$!
    # A time limit, so that a tool that never opens the pipe cannot hang the run.
    timeout 30 "$cli" upload 1234 "$work/pipe" >"$work/.out" 2>"$work/.err"
    got=$?
    out=$(cat "$work/.out")
    err=$(cat "$work/.err")
    wait "$reader"
    [[ $got -eq 0 ]] || { fail "upload 1234 into a pipe -> exit $got"; show; }
    [[ -p $work/pipe ]] || fail "the upload replaced the pipe with a file"
    same_file "$sample" "$work/from-pipe.txt"
    [[ -e $work/pipe.part ]] && fail "the upload into a pipe left pipe.part"
fi

# Windows keeps NUL for its null device in every folder: written as it is, no part renamed over it.
if [[ $under_wine == yes ]]; then
    expect 0 'upload 1234: success'                          upload 1234 NUL
fi

# Local files: the message names the file and what is wrong with it; nothing is sent.
expect 1 'download 5: local file error .*no-such-file: no such file'      download 5 "$work/no-such-file"
expect 1 'download 5: local file error .* is a folder, not a file'        download 5 "$work"
expect 1 'download 5: local file error .*the folder .*no-such-folder does not exist' download 5 "$work/no-such-folder/x"
expect 1 'upload 1234: local file error .*the folder .*no-such-folder does not exist' upload 1234 "$work/no-such-folder/back.txt"
expect 1 'upload 1234: local file error .* is a folder, not a file'       upload 1234 "$work"
expect 1 'download-mpx: local file error .*no-such-file: no such file'    download-mpx "$work/no-such-file"
expect_json 1 '/code=65534 /detail'                                       download 5 "$work/no-such-file"
if [[ $under_wine == no && $(id -u) -ne 0 ]]; then
    printf 'x\n' >"$work/locked.txt" && chmod 000 "$work/locked.txt"
    expect 1 'locked.txt cannot be read: Permission denied'              download 5 "$work/locked.txt"
    chmod 600 "$work/locked.txt"
fi

# A local source is read once, by one open: a FIFO's writer is read whole, and
# a source that would pass the segment limit is refused as soon as it does,
# before anything is sent and before it fills the temporary folder.
if [[ $under_wine == no ]]; then
    mkdir -p "$work/tmp"
    TMPDIR="$work/tmp" expect 1 'download 1234: too many segments \(code 65530.*/dev/zero: larger than .* bytes: nothing was sent' \
        download 1234 /dev/zero
    [[ -z $(ls -A "$work/tmp") ]] || fail "download /dev/zero left in the temporary folder: $(ls -A "$work/tmp")"
    mkfifo "$work/source.fifo"
    for command in "sequence download 1234" "download 1234"; do
        # A time limit, so that a writer nobody reads cannot hang the run.
        timeout 20 sh -c "printf 'N1 G0\n' >'$work/source.fifo'" &
        writer=$!
        read -ra words <<<"$command"
        expect 0 "$command: success" "${words[@]}" "$work/source.fifo"
        wait "$writer" || fail "$command FIFO: the writer was not read"
        same "$work/controller/1234" 'N1 G0\n'
    done
    # The header guard of the stepwise forms would take the FIFO's first bytes: refused unless --force.
    expect 1 'refused by the tool, nothing sent .*source.fifo is not a regular file' download-ppp 1234 "$work/source.fifo"
    rm -f "$work/source.fifo"
    run --quiet download 1234 "$sample" || fail "downloading $sample as program 1234 again failed"
fi

# The line feed rule of the whole-file download, and the upload of what it stored.
printf 'N10 G0' >"$work/no-line-feed.txt"
: >"$work/empty.txt"
expect_streams 0 '' 'no-line-feed.txt does not end in a line feed: program 20 holds it with one added' \
    download 20 "$work/no-line-feed.txt"
expect 0 'download 21: success'                              download 21 "$work/empty.txt"
same "$work/controller/20" 'N10 G0\n'
same "$work/controller/21" '\n'
ZEL2_SIM_BUSY=0 expect 0 'upload 20: success'                upload 20 "$work/20.txt"
same "$work/20.txt" 'N10 G0\n'
expect 0 'upload 20: success'                                upload 20 "$work/20w.txt" --whole
same "$work/20w.txt" 'N10 G0\n'
expect 0 'upload 1234: success'                              upload 1234 "$work/numbered.txt" --header-block
head -c 5 "$work/numbered.txt" | grep -q '^%123' || fail "upload --header-block does not begin with the first block"
# bytes is what was stored: the line feed the export adds included.
expect_json 0 '/data/bytes=7 /data/remote="complete" /data/line_feed_added=true' download 22 "$work/no-line-feed.txt"
expect_json 0 '!/data/line_feed_added'                       download 22 "$sample"
expect_json 0 '/data/bytes=1'                                download 22 "$work/empty.txt" --stepwise
expect 0 'delete 22: success'                                delete 22
expect 0 'delete 20: success'                                delete 20
expect 0 'delete 21: success'                                delete 21

# The stepwise numbered download leaves the "%" header line out.
expect 0 'download 30: success'                              download 30 "$sample" --stepwise
tail -c +8 "$sample" >"$work/no-header.txt"
same_file "$work/no-header.txt" "$work/controller/30"
expect_json 0 '/data/export="DownLoadFileAsyn" /data/segments=3 /data/bytes=248' download 30 "$sample" --stepwise
expect_json 0 '/data/export="DownLoadFile" /data/bytes=255'  download 31 "$sample"

# Progress and status lines go to standard error, never to standard output; not with --quiet.
expect_streams 0 '' 'upload 1234: 255 B in 0:0[0-9], .*, 3 segments'  --progress always upload 1234 "$work/p.txt"
# The stepwise download's bar counts the bytes sent, the header line left out; the read-back has a bar of its own.
expect_streams 0 '' 'download 32: 248 B in 0:0[0-9], .*, 3 segments' \
    --progress always download 32 "$sample" --stepwise
expect_streams 0 '' 'download 33: 0:00, 255 B'               --progress always download 33 "$sample"
expect_streams 0 '' ', 1 segment( |$)'                       --progress always download 34 "$work/no-line-feed.txt" --stepwise
expect 0 'delete 34: success'                                delete 34
expect_streams 0 '' ''                                       --quiet --progress always upload 1234 "$work/p.txt"
expect_streams 0 '' '^upload 1234: success$'                 upload 1234 "$work/p.txt"
expect_streams 0 '^\{.*"code":0' 'upload 1234'               --json --progress always upload 1234 "$work/p.txt"
expect_streams 0 '^ +1234 +255$' '^[0-9]+ entries$'          dir

# Generic files: the bytes go unchanged, whole or stepwise, named or not.
expect 0 'download-gen 1 2 3 a.txt: success'                 download-gen 1 2 3 --name a.txt "$sample"
same_file "$sample" "$work/controller/gen-01-02-03-a.txt"
expect 0 'upload-gen 1 2 3 a.txt: success'                   upload-gen 1 2 3 --name a.txt "$work/gen.txt"
same_file "$sample" "$work/gen.txt"
expect_json 0 '/data/export="UpLoadGenFile"'                 upload-gen 1 2 3 --name a.txt "$work/gen-whole.txt" --whole
same_file "$sample" "$work/gen-whole.txt"
expect_json 0 '/data/export="UpLoadGenFileAsynTimeOut"'      upload-gen 1 2 3 --name a.txt "$work/gen-timed.txt" --timeout 100
same_file "$sample" "$work/gen-timed.txt"
expect_json 0 '/data/export="DownLoadGenFile"'               download-gen 4 5 6 "$sample" --whole
same_file "$sample" "$work/controller/gen-04-05-06"
expect_json 0 '/data/export="DownLoadGenFileAsynTimeOut"'    download-gen 4 5 7 "$sample" --timeout 100
same_file "$sample" "$work/controller/gen-04-05-07"
expect 1 'upload-gen 9 9 9: upload open failed: controller status 32' upload-gen 9 9 9 "$work/none.txt"
[[ -e $work/none.txt || -e $work/none.txt.part ]] && fail "the failed generic upload left a file"
expect 0 'delete-gen 4 5 6: success'                         delete-gen 4 5 6
expect 1 'delete-gen 4 5 6: controller status 32'            delete-gen 4 5 6
expect 0 'delete-gen 1 2 3 a.txt: success'                   delete-gen 1 2 3 --name a.txt
# A name the controller refuses: its backup cannot be read, so nothing is sent; without the backup the open is refused.
expect 1 'download-gen 1 2 3 a/b: .* could not be read \(upload open failed: controller status 33\).*nothing was sent' \
    download-gen 1 2 3 --name a/b "$sample"
# (The read-back cannot settle it either: its intent record stays, in a state folder of its own.)
ZEL2_STATE_DIR="$work/state-a-b" expect 1 'download-gen 1 2 3 a/b: .*download open failed: controller status 33' \
    download-gen 1 2 3 --name a/b "$sample" --no-backup

# ---- Part-program downloads -----------------------------------------------------------------
expect 0 'download-ppp 40: success'                          download-ppp 40 "$sample"
same_file "$work/no-header.txt" "$work/controller/40"
expect_json 0 '/data/export="DownLoadPPPFileHSL" /data/segments=1' download-ppp 41 "$sample" --long
same_file "$work/no-header.txt" "$work/controller/41"
expect_json 0 '/data/export="DownLoadPPPFile2"'             download-ppp 42 "$sample" --start 8
tail -c +8 "$sample" >"$work/from-8.txt"
same_file "$work/from-8.txt" "$work/controller/42"
expect_json 0 '/data/export="DownLoadPPPFileHSL2"'          download-ppp 43 "$sample" --start 1 --long
same_file "$work/no-header.txt" "$work/controller/43"
expect 0 'download-ppp 44: success'                          download-ppp 44 "$sample" --second 5
same_file "$work/no-header.txt" "$work/controller/44"
expect 1 'download-ppp 45: local file error .*no-such-file: no such file' download-ppp 45 "$work/no-such-file"
# A start position beyond the file's end is refused before anything is sent; its last byte is a start.
expect 1 'download-ppp 45: .*the start position 256 lies beyond the file.s 255 bytes: nothing was sent' \
    download-ppp 45 "$sample" --start 256
[[ -e $work/controller/45 ]] && fail "download-ppp --start 256 of a 255-byte file stored program 45"
expect 0 'download-ppp 45: success'                          download-ppp 45 "$sample" --start 255
same "$work/controller/45" '\n'
expect 0 'delete 45: success'                                delete 45

# A segment the controller asks for again is resent, up to --max-resends times.
ZEL2_SIM_REPEAT=2 expect_json 0 '/code=0 /data/resends=1'    download-ppp 46 "$sample"
same_file "$work/no-header.txt" "$work/controller/46"
# Asked for segment 2 again twice in a row, with one resend allowed: the download is aborted with the
# segment's code, and the cut-off program deleted, as there was none before.
twice='request 3B 2 status 7; request 3B 3 status 7'
ZEL2_SIM_FAULTS=$twice expect 1 'download-ppp 47: download segment failed: controller asks for the segment again \(code 15111, 0x3B07\): the controller asked for segment 2 again more than 1 time' \
    download-ppp 47 "$sample" --max-resends 1
ZEL2_SIM_FAULTS=$twice expect_json 1 '/code=15111 /phase="download segment" /step_code=7 /detail /data/controller_holds="deleted" /data/resends=2' \
    download-ppp 48 "$sample" --max-resends 1
[[ -e $work/controller/48 ]] && fail "the aborted download-ppp 48 left program 48"
expect 2 'download-ppp: --max-resends: must be at least 1, not 0' download-ppp 48 "$sample" --max-resends 0

printf '%%50\r\nN1 G0\r\n' >"$work/part1.txt"
cp "$sample" "$work/sample-copy.nc"
# The header rule guard: segment 1 is cut as the export will cut it (--start, --long, a zero
# byte ends the search); anything but a first "%" line ended by CR LF is refused, --force sends.
printf 'N10 (FEED 50%%)\r\nN20 G0 X1\r\n' >"$work/percent-inside.nc"
printf '%%77\nN10 G0\nN20 G1 X5 (A\r\n' >"$work/lf-header.nc"
printf 'N5 G0\r\n%%7\r\nN10 G1\r\n' >"$work/late-header.nc"
printf 'N5\0%%7\r\nN10 G1\r\n' >"$work/zero-first.nc"
refused='refused by the tool, nothing sent .*segment 1 would leave out'
while IFS='|' read -r want pattern args; do
    read -ra words <<<"$args"
    expect "$want" "$pattern" "${words[@]}"
done <<ROWS
1|$refused 16 bytes .*"N10 \(FEED 50%\).r.n"|download-ppp 80 $work/percent-inside.nc
1|$refused 25 bytes .*"%77.nN10 G0.nN20 G1 X5 \(A.r.n"|download-ppp 80 $work/lf-header.nc
1|$refused 16 bytes|download-ppp 80 $work/percent-inside.nc --long
1|$refused 25 bytes|download --stepwise 80 $work/lf-header.nc
1|$refused 25 bytes|download-script 80 $work/lf-header.nc $work/part1.txt
1|$refused 11 bytes .*"N5 G0.r.n%7.r.n"|download-ppp 80 $work/late-header.nc --start 1
0|download-ppp 80: success|download-ppp 80 $work/late-header.nc --start 8
0|download-ppp 80: success|download-ppp 80 $work/late-header.nc --start 8 --long
0|download-ppp 80: success|download-ppp 80 $work/zero-first.nc
0|download-ppp 80: success|download-ppp 80 $work/sample-copy.nc --long
0|download-ppp 80: success|download-ppp 80 $work/percent-inside.nc --force
ROWS
same "$work/controller/80" 'N20 G0 X1\r\n'

# The script download: several files in one sequence, closed at the end.
printf 'N2 G1\r\n%%not a header\r\n' >"$work/part2.txt"
expect 0 'download-script 50: success'                       download-script 50 "$work/part1.txt" "$work/part2.txt"
same "$work/controller/50" 'N1 G0\r\nN2 G1\r\n%%not a header\r\n'
expect_json 0 '/data/export="DownLoadPPPScript" /data/segments=2' download-script 51 "$work/part1.txt" "$work/part2.txt" --timeout 7
expect 1 'download-script 52: local file error .*no-such-file: no such file' download-script 52 "$work/part1.txt" "$work/no-such-file"
[[ -e $work/controller/52 ]] && fail "download-script with a missing file stored program 52"
ZEL2_SIM_FAULTS='request 3B 1 status 7; request 3B 2 status 7' \
    expect 1 'asked for segment 1 again more than 1 time' download-script 53 "$work/part1.txt" --max-resends 1

# Multi-program download: each program is named by its "%" line's number times ten.
expect 0 'download-mpx: success'                             download-mpx "$examples/two-programs.txt"
expect 0 '^ +120 +23$'                                       dir
expect 0 '^ +135 +26$'                                       dir 121
expect 0 '78 00 00 00 17 00 00 00'                           dir --raw
expect_json 0 '/data/entries/0/entry_hex="7800000017000000"' dir --raw 120
expect 0 '^16 entries$'                                      dir
ZEL2_SIM_DIR="$work/small" ZEL2_SIM_MEMORY=10 \
    expect 1 'download segment failed: controller status 35 \(code 15139' download-mpx "$examples/two-programs.txt"
ZEL2_SIM_DIR="$work/small" ZEL2_SIM_MEMORY=10 \
    expect_json 1 '/code=15139 /phase="download segment" /step_code=35' download 1 "$sample" --stepwise
expect 0 'delete 120: success'                               delete 120
expect 0 '^15 entries$'                                      dir

# ---- Sequences, request by request: the bytes go as they are -----------------------------------
expect 0 'sequence download 70: success'                     sequence download 70 "$sample"
same_file "$sample" "$work/controller/70"
expect 0 'sequence download 71: success'                     sequence download 71 "$work/no-line-feed.txt"
same "$work/controller/71" 'N10 G0'
expect_json 0 '/data/export="WriteDownLoadSegmentLong" /data/segments=1 /data/bytes=255' \
    sequence download 72 "$sample" --long --second 5 --timeout 9
same_file "$sample" "$work/controller/72"
expect 0 'sequence upload 70: success'                       sequence upload 70 "$work/seq.txt"
same_file "$sample" "$work/seq.txt"
expect_json 0 '/data/segments=3 /data/export="ReadUpLoadSegReq, ReadUpLoadSegResp"' sequence upload 72 "$work/seq-split.txt" --split
same_file "$sample" "$work/seq-split.txt"
expect 0 'sequence download-gen 7 7 7 s.txt: success'        sequence download-gen 7 7 7 --name s.txt "$sample"
same_file "$sample" "$work/controller/gen-07-07-07-s.txt"
expect 0 'sequence upload-gen 7 7 7 s.txt: success'          sequence upload-gen 7 7 7 --name s.txt "$work/seq-gen.txt" --timeout 3
same_file "$sample" "$work/seq-gen.txt"
run sequence upload 70 -
cmp -s "$sample" "$work/.out" || fail "sequence upload 70 - wrote other bytes to standard output"
expect_json 1 '/code=15648 /phase="upload open"'             sequence upload 77 "$work/keep.txt"
same "$work/keep.txt" 'earlier copy\n'
expect 1 'sequence download 73: local file error .*no-such-file: no such file' sequence download 73 "$work/no-such-file"
expect 2 'sequence: needs one of: download download-gen upload upload-gen' sequence

# ---- Failures on purpose, where the simulator has a fault plan ------------------------------
if ! has_fault_plan; then
    echo "note: the simulator has no fault plan; its cases are skipped"
else
    ZEL2_SIM_FAULTS="request 3B 2 status 9" \
        expect_json 1 '/code=15113 /phase="download segment" /step_code=9 /data/export="DownLoadFileAsyn"' \
        download 60 "$sample" --stepwise
    ZEL2_SIM_FAULTS="request 3B 2 status 9" \
        expect 1 'download-gen 6 6 6: download segment failed: controller status 9 \(code 15113, 0x3B09\)' \
        download-gen 6 6 6 "$sample"
    ZEL2_SIM_FAULTS="request 3E 2 status 9" \
        expect 1 'upload 1234: upload segment failed: controller status 9 \(code 15881, 0x3E09\)' \
        upload 1234 "$work/keep.txt"
    same "$work/keep.txt" 'earlier copy\n'
    [[ -e $work/keep.txt.part ]] && fail "the failed upload segment left keep.txt.part"
    ZEL2_SIM_FAULTS="request 3E 2 status 9" \
        expect_json 1 '/code=15881 /phase="upload segment" /data/export="UpLoadGenFileAsyn"' \
        upload-gen 7 7 7 --name s.txt "$work/keep.txt"
    same "$work/keep.txt" 'earlier copy\n'
    ZEL2_SIM_FAULTS="request 3B 1 status 9" \
        expect_json 1 '/code=15113 /phase="download segment"'   download-ppp 61 "$sample"
    ZEL2_SIM_FAULTS="request 3B 2 status 9" \
        expect_json 1 '/code=15113 /phase="download segment"'   download-script 62 "$work/part1.txt" "$work/part2.txt"
    ZEL2_SIM_FAULTS="exchange 1 receive-error 0x8005" \
        expect_json 1 '/code=32773 /status="transport failure 0x8005" /transport_code=32773 !/phase' iden
    # A transport failure inside a transfer says the link failed, in the step's phase. The OR of a phase
    # mark cannot be undone from the number: 0xBB01 is 0x3A00 | 0x8101 and 0x3B00 | 0x8001 alike, so the
    # whole-file download, which hides its step, gives both readings, as does a stepwise one's first call
    # (the open and segment 1); a later call sends a segment or the close, so there 0xBB01 reads one way,
    # as an upload's 0xBE10 does.
    { printf '%%64\n'; seq -f 'N%g G1 X1' 1 40; } >"$work/segments.nc"
    while IFS='|' read -r plan want pattern args; do
        read -ra words <<<"$args"
        ZEL2_SIM_FAULTS=$plan expect "$want" "$pattern" "${words[@]}"
    done <<ROWS
request 3B 1 receive-error 0x8001|1|^zel2: download 63: download open or segment: the link failed \(transport failure 0x8101 or 0x8001\) \(code 47873, 0xBB01\)|download 63 $sample
request 3E 2 receive-error 0x8010|1|^zel2: upload 1234: upload segment: the link failed \(transport failure 0x8010\) \(code 48656, 0xBE10\)|upload 1234 $work/keep.txt
request 3B 1 receive-error 0x8006|1|download open or segment: the link failed \(transport failure 0x8106 or 0x8006\)|download 63 $sample
request 3B 2 receive-error 0x8001|1|^zel2: download-ppp 64: download segment: the link failed \(transport failure 0x8001\) \(code 47873, 0xBB01\)|download-ppp 64 $work/segments.nc
ROWS
    same "$work/keep.txt" 'earlier copy\n'
    ZEL2_SIM_FAULTS="request 3B 1 receive-error 0x8001" \
        expect_json 1 '/code=47873 !/phase !/transport_code /readings/0/phase="download open" /readings/0/transport_code=33025 /readings/1/phase="download segment" /readings/1/transport_code=32769 !/readings/2' \
        download 63 "$sample"
    ZEL2_SIM_FAULTS="request 3E 2 receive-error 0x8010" \
        expect_json 1 '/code=48656 /phase="upload segment" /transport_code=32784 !/step_code !/replay_diverged' upload 1234 "$work/keep.txt"
    ZEL2_SIM_FAULTS="request 3E 2 echo 5" \
        expect_json 1 '/code=65531 /detail' \
        sequence upload 70 "$work/keep.txt"
    same "$work/keep.txt" 'earlier copy\n'
    ZEL2_SIM_FAULTS="request 3B 2 status 9" \
        expect_json 1 '/code=15113 /phase="download segment" /data/segments=1' sequence download 74 "$sample"
    ZEL2_SIM_FAULTS="request 3A 1 status 35" \
        expect 1 'download 63: download open failed: controller status 35 \(code 14883' download 63 "$sample"
    # A listing that cannot open prints no table head.
    ZEL2_SIM_FAULTS="request F5:48 1 status 3" \
        expect_streams 1 '' '^zel2: dir: controller status 3 ' dir
    # An upload through a link is refused before the first request; the file it names stays as it was.
    if [[ $under_wine == no ]]; then
        printf 'earlier copy\n' >"$work/linked.txt"
        ZEL2_SIM_FAULTS="request 3E 2 status 9" \
            expect 1 'is a symbolic link'                   upload 1234 "$work/link.txt"
        same "$work/linked.txt" 'earlier copy\n'
        [[ -L $work/link.txt ]] || fail "the failed upload replaced the link link.txt"
        [[ -e $work/linked.txt.part || -e $work/link.txt.part ]] && fail "the failed upload through a link left a part"
    fi
fi

# ---- Part files nobody can redirect --------------------------------------------------------
# A FILE.part planted before, a link to another file or a dangling one, is never opened: the
# upload goes through a new private folder beside FILE, and the planted link's target stays.
printf 'precious\n' >"$work/precious.txt"
ln -sf "$work/precious.txt" "$work/planted.txt.part"
ln -sf "$work/no-such-target" "$work/dangling.txt.part"
expect 0 'upload 1234: success'                              upload 1234 "$work/planted.txt"
expect 0 'upload 1234: success'                              upload 1234 "$work/dangling.txt"
same "$work/precious.txt" 'precious\n'
[[ -e $work/no-such-target ]] && fail "the upload created the dangling link's target"
same_file "$sample" "$work/planted.txt"
ZEL2_SIM_FAULTS="request 3E 2 status 9" expect 1 'upload segment failed' upload 1234 "$work/planted.txt"
same "$work/precious.txt" 'precious\n'
same_file "$sample" "$work/planted.txt"
ls -A "$work" | grep -q '\.zel2-' && fail "an upload left a part folder: $(ls -A "$work" | grep '\.zel2-')"
# The new FILE keeps the earlier one's mode; a FILE the user may not write is refused, as cp
# would refuse it (root may write any), and a hard-linked one is replaced with a note.
if [[ $under_wine == no ]]; then
    printf 'earlier copy\n' >"$work/private.txt" && chmod 600 "$work/private.txt"
    expect 0 'upload 1234: success'                          upload 1234 "$work/private.txt"
    [[ $(stat -c %a "$work/private.txt") == 600 ]] || fail "the upload changed the mode of private.txt to $(stat -c %a "$work/private.txt")"
    same_file "$sample" "$work/private.txt"
    if [[ $(id -u) -ne 0 ]]; then
        printf 'earlier copy\n' >"$work/read-only.txt" && chmod 444 "$work/read-only.txt"
        expect 1 'upload 1234: local file error .*read-only.txt cannot be written' upload 1234 "$work/read-only.txt"
        same "$work/read-only.txt" 'earlier copy\n'
    fi
    printf 'earlier copy\n' >"$work/named-twice.txt" && ln "$work/named-twice.txt" "$work/other-name.txt"
    expect 0 'has 2 names \(hard links\)'                    upload 1234 "$work/named-twice.txt"
    same_file "$sample" "$work/named-twice.txt"
    same "$work/other-name.txt" 'earlier copy\n'
    # A character device gets the bytes and stays a device.
    expect 0 'upload 1234: success'                          upload 1234 /dev/null
    [[ -c /dev/null ]] || fail "the upload replaced /dev/null"
fi
# Two uploads into one FILE at once, each from a simulator folder of its own: the last to finish wins whole.
head -c 500 /dev/zero | tr '\0' 'A' >"$work/a.txt"
head -c 1500 /dev/zero | tr '\0' 'B' >"$work/b.txt"
ZEL2_SIM_DIR="$work/sim-a" expect 0 'download-gen 1 1 1: success' download-gen 1 1 1 "$work/a.txt"
ZEL2_SIM_DIR="$work/sim-b" expect 0 'download-gen 1 1 1: success' download-gen 1 1 1 "$work/b.txt"
launch "$work/.first" "$work/.first" ZEL2_SIM_DIR="$work/sim-a" ZEL2_SIM_FAULTS='from 1 delay 20' -- \
    "$cli" upload-gen 1 1 1 "$work/both.txt" &
first=$!
launch "$work/.second" "$work/.second" ZEL2_SIM_DIR="$work/sim-b" ZEL2_SIM_FAULTS='from 1 delay 10' -- \
    "$cli" upload-gen 1 1 1 "$work/both.txt"
second=$?
wait "$first"
[[ $? -eq 0 && $second -eq 0 ]] ||
    fail "two uploads into both.txt at once did not both succeed: $(tr -d '\r' <"$work/.first") $(tr -d '\r' <"$work/.second")"
cmp -s "$work/both.txt" "$work/a.txt" || cmp -s "$work/both.txt" "$work/b.txt" ||
    fail "two uploads into both.txt mixed: $(tr -s 'AB' <"$work/both.txt" | head -c 40)"

# ---- JSON: one record per command, held to the schema --------------------------------------
expect_json 0 '/command="plc init" /args/p=42'              plc init 42
expect_json 0 '/command="plc start"'                         plc start
expect_json 0 '/command="nc init"'                           nc init
expect_json 0 '/command="nc stop"'                           nc stop
expect_json 0 '/command="restitution"'                       restitution
expect_json 0 '/command="object write" /data/bytes=4'        object write 0x93 30 1 2A000000
expect_json 0 '/command="tool write" /data/written=1 /data/bytes=28' tool write 5 "$tool_a"
expect_json 0 '/data/objects/0/number=4'                     prog-status 4
expect_json 0 '/command="gr36 write" /data/written=1'        gr36 write 0x40 2 "$gr"
expect_json 0 '/command="various4 write" /data/written=2'    various4 write 0x50 3 1 4294967295
expect_json 0 '/data/objects/1/value=-1'                     various4 read 0x50 3 2
expect_json 0 '/command="axis4 write"'                       axis4 write 0x50 5 7
expect_json 0 '/command="various2 write" /args/v=[65535]'    various2 write 0x51 65535
expect_json 0 '/command="ladder write" /args/letter=67'     ladder write 0x20 C 3 -1
expect_json 0 '/data/free'                                   memory
expect_json 0 '/command="reserve" /args/first=0'             reserve 0
expect_json 0 '/command="write-block" /data/confirmed=true'  write-block 1234 0 0 "%1234"
# bytes is what the controller holds: the two programs, 23 and 26 bytes.
expect_json 0 '/command="download-mpx" /data/programs=[120,135] /data/bytes=49 /data/controller_holds="verified"' download-mpx "$examples/two-programs.txt"
expect_json 0 '/command="delete" /args/n=120'                delete 120
expect_json 0 '/command="delete-gen" /args/name="s.txt"'     delete-gen 7 7 7 --name s.txt
expect_json 0 '/command="sequence download-gen" /data/remote="complete" /data/controller_holds="verified"' sequence download-gen 8 8 8 "$sample"
expect_json 0 '/command="recover" /code=0'                   recover
expect_json 0 '/command="sequence upload-gen" /data/bytes=255' sequence upload-gen 8 8 8 "$work/seq-gen8.txt"
# The record is written when the transport cannot be loaded, too (exit 3), and holds to the schema.
ZEL2_TRANSPORT="$work/no-such-transport" expect_json 3 '/code=null /status="no transport" /data/tried /args/n=5' delete 5
# A name that is not valid UTF-8 is written with U+FFFD, and exactly in file_hex.
if [[ $under_wine == no ]]; then
    odd=$'\xff-name.txt'
    expect_json 1 "/data/file_hex /args/file_hex /code=15648"    upload 77 "$work/$odd"
    grep -q '"file_hex":"[0-9A-F]*FF2D6E616D652E747874"' "$work/.out" || fail "file_hex is not the name's bytes: $(cat "$work/.out")"
    grep -q $'\xef\xbf\xbd' "$work/.out" || fail "the odd name is not written with U+FFFD: $(cat "$work/.out")"
else
    # A Windows tool takes its arguments from the wide command line: a name outside the ANSI code page
    # arrives whole, in UTF-8, and needs no _hex.
    wide=$'\xe8\xbb\xb8\x31\x32.txt'
    expect_json 1 "!/data/file_hex /code=15648"                 upload 77 "$work/$wide"
    grep -q "\"file\":\"[^\"]*$wide\"" "$work/.out" || fail "the wide name is not written as it is: $(cat "$work/.out")"
    printf '%%1\r\nN1 G0\r\n' >"$work/$wide"
    expect_json 0 '/data/controller_holds="verified"'          download 78 "$work/$wide"
    same "$work/controller/78" '%%1\r\nN1 G0\r\n'
    expect 0 'upload 78: success'                             upload 78 "$work/${wide%.txt}-back.txt"
    same "$work/${wide%.txt}-back.txt" '%%1\r\nN1 G0\r\n'
    expect 0 'delete 78: success'                             delete 78
    # A name the ANSI code page may hold only as a best-fit look-alike goes whole: beside Ø12.nc lies
    # O12.nc, which a narrowed name would send instead.
    printf 'N1 (SLASHED)\r\n' >"$work/"$'\xc3\x98'"12.nc"
    printf 'N1 (PLAIN)\r\n' >"$work/O12.nc"
    expect 0 'download 79: success'                           download 79 "$work/"$'\xc3\x98'"12.nc"
    same "$work/controller/79" 'N1 (SLASHED)\r\n'
    expect 0 'delete 79: success'                             delete 79
fi

# ---- Messages ------------------------------------------------------------------------------
# A controller status: the simulator's meaning with the simulator as the transport; with a
# transport named by a path, the controller's documentation.
expect_streams 1 '' 'controller status 32, in the simulator: no such program, file or block' upload 77 "$work/x.txt"
expect 0 'in the simulator: no such program, file or block'  status 32
if [[ $under_wine == no ]]; then
    ZEL2_TRANSPORT= expect 1 'controller status 32 is the controller.s: its documentation says what it means' \
        --transport "$(dirname "$cli")/../sim/libtravex.so" upload 77 "$work/x.txt"
fi
# -v shows each call; --quiet and --json keep the script export's trace lines off standard error.
expect_streams 0 '^free memory' 'zel2: call ReadMemoryFree\(0, [0-9a-fA-Fx]+, 0\) = 0' -v memory
expect_streams 0 '' ''                                       --quiet download-script 54 "$work/part1.txt"
expect_streams 0 '^\{' ''                                    --json download-script 54 "$work/part1.txt"
# write-block confirms by reading back; a block the controller does not hold is no success to trust.
expect_streams 1 '' 'write-block 999 0 0: not confirmed: block 999 0 0 reads back as ""' write-block 999 0 0 "N1"
expect_json 1 '/command="write-block" /data/confirmed=false' write-block 999 0 0 "N1"
expect_streams 0 '' '^zel2: block 999: empty or missing block$' block 999
expect_streams 0 '' '^zel2: block 999: empty or missing block$' --quiet block 999
# delete does not ask off a terminal.
expect 0 'delete 54: success'                                delete 54
# A cut upload segment reply is no empty segment: sequence upload fails as upload does.
ZEL2_SIM_FAULTS="request 3E 2 cut 3" expect_json 1 '/code=65531' sequence upload 1234 "$work/cut.txt"
ZEL2_SIM_FAULTS="request 3E 2 cut 3" expect_json 1 '/code=65531' sequence upload 1234 "$work/cut.txt" --split
ZEL2_SIM_FAULTS="request 3E 2 cut 3" expect_json 1 '/code=65531' upload 1234 "$work/cut.txt"
[[ -e $work/cut.txt ]] && fail "a cut upload left cut.txt"

# A replay whose host leaves the trace: the line says the replay diverged, in the phase of the step.
printf 'link=0 op=6 request=F50050 result=0\nlink=0 op=7 busy=1 reply=F50000 result=0\n' >"$work/other.trace"
ZEL2_SIM_REPLAY="$work/other.trace" ZEL2_STATE_DIR="$work/state-replay" \
    expect 1 '^zel2: download 64: download open: the replay diverged \(transport failure 0x8006\); ' download 64 "$sample" --no-backup
ZEL2_SIM_REPLAY="$work/other.trace" expect_json 1 '/code=32774 /replay_diverged=true /transport_code=32774' iden
# A name that holds a line feed or an escape sequence is shown quoted and escaped: no false line, no
# colour. (Windows allows neither in a name.)
odd_name=$'x\nzel2: upload 1234: success\e[31m'
if [[ $under_wine == no ]]; then
expect_streams 0 '' '^zel2: uploaded 255 bytes into ".*x\\nzel2: upload 1234: success\\x1B\[31m"$' upload 1234 "$work/$odd_name"
grep -q $'\e' <<<"$err" && fail "upload into a name with an escape put the escape on standard error"
expect 1 '^zel2: download 5: local file error .*"[^"]*x\\nzel2: upload 1234: success\\x1B\[31mgone": no such file$' \
    download 5 "$work/${odd_name}gone"
fi
# A full standard output says so, and no success line comes before it.
if [[ $under_wine == no && -w /dev/full ]]; then
    for args in "dir" "upload 1234 -" "block 1234"; do
        read -ra words <<<"$args"
        "$cli" "${words[@]}" >/dev/full 2>"$work/.err"
        got=$?
        err=$(cat "$work/.err")
        [[ $got -eq 1 ]] && grep -qi 'standard output.*no space left on device' <<<"$err" && ! grep -q ': success' <<<"$err" ||
            { fail "zel2 $args >/dev/full -> exit $got"; show; }
    done
fi

# ---- Status texts ------------------------------------------------------------------------
expect 0 '15113 \(0x3B09\): download segment failed: controller status 9' status 0x3B09
expect 0 'local file error'                                  status 65534
expect_json 0 '/code=0 /data/code=15113 /data/phase="download segment" /data/step_code=9' status 0x3B09
expect_json 0 '!/data/phase'                                 status 65534
# Every reading of a transport failure code: unchanged, or each phase mark that fits in it.
expect 0 '^  download open: transport failure 0x8101 \(in the simulator: a setting of the tracer does not read\)$' status 0xBB01
expect 0 '^  download segment: transport failure 0x8001 \(in the simulator: a receive with no reply pending\)$' status 0xBB01
expect_json 0 '/data/readings/0/transport_code=47873 !/data/readings/0/phase /data/readings/1/phase="download open" /data/readings/1/transport_code=33025 /data/readings/2/phase="download segment" /data/readings/2/transport_code=32769 !/data/readings/3 !/data/phase' status 0xBB01
expect 0 '^  download open: transport failure 0x8006 \(in the simulator: the replay left its trace on this link\)$' status 0xBA06
expect_json 0 '!/data/readings'                              status 0x8005
# The words are compiled in: status loads no library and no transport.
ZEL2_TRANSPORT="$work/no-such-transport" expect 0 '^65527 \(0xFFF7\): the transfer went through, but the target reads back differently$' status 65527

# ---- Traces: read and compared in the shop's terms, their records the tool's own ----------
# An open, a segment refused with status 36, and on another link a receive that failed.
printf '%s\n' 'link=5 op=6 request=3A004D00001200000000 result=0' 'link=5 op=7 busy=1 reply=3A00 result=0' \
    'link=5 op=17 request=3B00010003004E310A result=0' 'link=5 op=7 busy=2 reply=3B24 result=0' \
    'link=6 op=7 busy=0 result=32769' >t.txt
sed 's/4E310A/4E320A/' t.txt >u.txt
printf 'link=5 op=6 request=3A0 result=0\n' >bad.txt
expect 0 '^link 5  segment 1, 3 bytes  -> refused, controller status 36$' trace show --segments t.txt
expect 0 'controller status 36 \(a segment number other than the one expected\)' trace show --sim t.txt
# The tool's --sim before the command's name means the command's own --sim, as text and in the record.
expect 0 'controller status 36 \(a segment number other than the one expected\)' --sim trace show t.txt
expect_json 0 '/args/sim=true /data/exchanges/1/simulator_meaning="a segment number other than the one expected"' --sim trace show t.txt
expect 1 'a segment number other than the one expected' --sim trace diff t.txt u.txt
expect_json 0 '/command="trace show" /args/file="t.txt" /data/file="t.txt" /data/exchanges/0/request="open download, program 77" /data/exchanges/0/send/request_hex="3A004D00001200000000" /data/exchanges/0/send/bytes=10 /data/exchanges/1/controller_status=36 /data/exchanges/1/refused=true /data/exchanges/1/receive/busy=2 !/data/exchanges/1/simulator_meaning' trace show t.txt
expect_json 0 '/args/sim=true /data/exchanges/1/simulator_meaning="a segment number other than the one expected" /data/exchanges/2/simulator_meaning="a receive with no reply pending" !/data/exchanges/2/send /data/summary/0/refusals=1 /data/summary/0/bytes_sent=19 /data/summary/1/link=6' trace show --sim --summary t.txt
expect_json 1 '/command="trace show" /code=65534 /status="local file error" /detail' trace show bad.txt
expect_json 0 '/command="trace diff" /args/a="t.txt" /data/files=["t.txt","t.txt"] /data/equal=true /data/differences=[]' trace diff t.txt t.txt
expect_json 1 '/code=0 /data/equal=false /data/differences/0/link=5 /data/differences/0/exchange=2 /data/differences/0/a/line=3 /data/differences/0/first_difference="the request at byte 7: 31 in A, 32 in B"' trace diff t.txt u.txt
expect_json 2 '/command="trace diff" /code=65534 /detail' trace diff t.txt no-such-trace.txt
# A replay that leaves lines: exit 4, and the status names them. The command
# succeeds and makes no call; under Wine no program does that quietly.
if [[ $under_wine == no ]]; then
    expect_json 4 '/command="trace replay" /data/command_exit=0 /data/lines_left/0/link=5 /data/lines_left/0/first_lines=[1,2,3,4]' trace replay t.txt -- true
fi
expect_json 2 '/command="trace replay" /code=65534 /detail' trace replay t.txt -- no-such-program-zel2
printf 'zel2 replay positions 2\ntrace size=1 first=0 last=0\n' >p.txt
expect 2 'belongs to another trace' trace status t.txt p.txt
rm -f p.txt
expect_json 4 '/command="trace status" /data/lines_left/1/link=6 /data/diverged_links=[]' trace status t.txt p.txt
expect_json 0 '/command="trace cut" /data/first_line=1 /data/last_line=2 /data/lines=2 /data/snapped=true' trace cut t.txt --lines 2-2 -o cut.txt
expect_json 0 '/command="trace redact" /data/lines=5 /data/masked_lines=1 /data/names=false' trace redact t.txt -o redacted.txt
expect_json 0 '/command="trace timeline" /data/output="timeline.html" /data/lanes=[5,6] /data/drawn_by="line"' trace timeline t.txt -o timeline.html
# The simulator's meanings are one table: its failure codes read in status too.
expect 0 'in the simulator: a receive with no reply pending'   status 0x8001
expect 0 'in the simulator: send that segment again'           status 7

# The fleet commands on one link (fleet_test.sh tries them on many): their records.
expect_json 0 '/command="backup" /data/machines/0/name="link-0" /data/machines/0/result="done"' backup fleet
fleet_generation=$(ls -d fleet/link-0/2*Z | head -n 1)
expect_json 0 '/command="compare" /data/machines/0/result="same"' compare fleet --masters "$fleet_generation"
expect_json 0 '/command="push" /data/machines/0/result="planned"' push fleet --masters "$fleet_generation" --dry-run

# Every command's record has been held to the schema, and every command and
# option of the tool's own list appears in docs/tools.md.
if [[ -n $checker ]]; then
    run --json help --all
    tools_md=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../docs" && pwd)/tools.md
    while read -r name; do
        grep -qx "\"command\":\"$name\"" <<<"$held" || fail "no row holds the JSON record of '$name' to the schema"
        grep -q "\`$name" "$tools_md" || fail "docs/tools.md does not name the command '$name'"
    done < <(grep -o '"name":"[^"]*"' <<<"$out" | sed 's/"name":"//; s/"$//')
    while read -r option; do
        grep -q -- "$option\b" "$tools_md" || fail "docs/tools.md does not name the option '$option'"
    done < <(grep -o '"--[a-z-]*"' <<<"$out" | tr -d '"' | sort -u)
fi

harness_end
