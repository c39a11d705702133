#!/usr/bin/env bash
# A shop's programs: zel2 backup, compare and push over a fleet of simulated
# machines (ZEL2_SIM_PER_LINK=1: each link a controller of its own, in
# controller/link-N). Eight machines go through backup, compare and push;
# faults hit one machine while the others finish; two links swapped, a three-
# way compare, undo, Ctrl-C, machines files that do not read, the live table on
# a terminal of 80 columns, and every record held to the schema.
# usage: fleet_test.sh [--run-with PROGRAM] [--json-check CHECKER] [--quick] CLI WORK-FOLDER
#   --quick  a fleet of three, no signals and no terminal (under Wine)
set -u

checker=""
quick=no
while [[ $# -gt 2 ]]; do
    case $1 in
        --run-with) runner=("$2"); shift 2 ;;
        --json-check) checker=$2; shift 2 ;;
        --quick) quick=yes; shift ;;
        *) break ;;
    esac
done
schema=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../docs" && pwd)/zel2-record.schema.json
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_start "$1" "$2"
export ZEL2_SIM_PER_LINK=1
skip_without_fault_plan
fleet=8
[[ $quick == yes ]] && fleet=3
controller=$work/controller

# seed N: machines 1 to N, each three programs of its own (1002 three segments
# long) and program 5000, which no machine's programs setting covers.
seed() {
    local n p
    for ((n = 1; n <= $1; n++)); do
        mkdir -p "$controller/link-$n"
        for p in 1000 1001; do printf 'O%s (machine %s)\nG0 X%s Y%s\nM30\n' "$p" "$n" "$n" "$p" >"$controller/link-$n/$p"; done
        for ((p = 0; p < 12; p++)); do printf 'N%02d G1 X%d.%d F300 (line %d of program 1002)\n' "$p" "$n" "$p" "$p"; done \
            >"$controller/link-$n/1002"
        printf 'builder cycle\n' >"$controller/link-$n/5000"
    done
}

# machines FILE N [LINK-OF-1 LINK-OF-2]: machines m1 to mN on links 1 to N, or m1 and m2 on the links given.
machines() {
    local file=$1 n=$2 link
    : >"$file"
    for ((k = 1; k <= n; k++)); do
        link=$k
        [[ $k -le 2 && $# -ge 4 ]] && link=${*:$((k + 2)):1}
        printf '[m%d]\nlink = %d\nprograms = ["1000-1999"]\n\n' "$k" "$link" >>"$file"
    done
}

# programs_of FOLDER: the program files of a controller's folder or a generation, "name sha" a line.
programs_of() {
    (cd "$1" && for f in [0-9]* gen-*; do [[ -f $f ]] && echo "$f $(cksum <"$f")"; done)
}

# same_programs A B WHAT: the program files of two folders are the same, byte for byte.
same_programs() {
    local a b
    a=$(programs_of "$1" | grep -v '^5000 ')
    b=$(programs_of "$2" | grep -v '^5000 ')
    [[ $a == "$b" ]] || fail "$3: $1 and $2 differ:"$'\n'"$(diff <(echo "$a") <(echo "$b"))"
}

# json_holds CHECKS...: the last run's standard output is one record that
# passes the schema and the checks (json_check.cpp).
json_holds() {
    [[ -n $checker ]] || return 0
    local verdict
    if ! launch "$work/.verdict" "$work/.verdict" -- "$checker" --schema "$schema" "$@" <"$work/.out"; then
        verdict=$(tr -d '\r' <"$work/.verdict")
        fail "the record of the last run: $verdict"
    fi
}

# latest FOLDER: a machine's newest generation.
latest() { ls -dt "$1"/2*Z* | head -n 1; }

# same FILE BYTES: FILE holds exactly the bytes printf makes of BYTES.
same() { cmp -s "$1" <(printf "$2") || fail "$1 is not the expected bytes: $(od -c "$1" | head -n 3)"; }

# line_of MACHINE PROGRAM: the run's line for that program.
line_of() { grep -E "^$1 $2: " <<<"$out" | head -n 1; }

# ---- A fleet: backup, masters from it, compare, two masters changed, push -----------------
seed "$fleet"
machines shop.toml "$fleet"
run backup --machines shop.toml shop
[[ $got -eq 0 ]] || { fail "backup of the fleet: exit $got"; show; }
for ((n = 1; n <= fleet; n++)); do
    generation=$(ls -d shop/m$n/2*Z 2>/dev/null | head -n 1)
    [[ -f $generation/manifest.json ]] || { fail "m$n: no generation with a manifest"; continue; }
    same_programs "$controller/link-$n" "$generation" "m$n's first generation"
    [[ -e $generation/5000 ]] && fail "m$n's generation holds program 5000, which it does not cover"
    mkdir -p shop/m$n/masters
    cp "$generation"/100[0-2] shop/m$n/masters/
done
run compare --machines shop.toml shop
[[ $got -eq 0 ]] || { fail "compare after the backup: exit $got (want 0)"; show; }
[[ $(grep -c ': same$' <<<"$out") -eq $((3 * fleet)) ]] || { fail "compare: not every program the same"; show; }
printf 'O1001 (the new one)\nG0 X0\nM30\n' >shop/m2/masters/1001
printf 'O1000 (the new one)\nM30\n' >shop/m3/masters/1000
run_with -- --json compare --machines shop.toml shop
[[ $got -eq 4 ]] || { fail "compare with two masters changed: exit $got (want 4)"; show; }
json_holds /data/machines/1/result='"differs"' /data/machines/1/programs/1/state='"differs"' \
    /data/machines/2/programs/0/state='"differs"' /data/machines/0/result='"same"' /data/machines/0/exit=0
grep -q 'line 1: master \\"O1000 (the new one)' "$work/.out" || fail "compare names no first differing line: $out"
run push --machines shop.toml shop
[[ $got -eq 0 ]] || { fail "push of two changed masters: exit $got"; show; }
[[ $(line_of m2 1001) == "m2 1001: sent, verified" && $(line_of m3 1000) == "m3 1000: sent, verified" ]] ||
    { fail "push: the two changed masters are not sent and verified"; show; }
[[ $(grep -c '"outcome":"verified"' shop/journal.jsonl) -eq 2 ]] || fail "the journal holds no two verified lines"
run compare --machines shop.toml shop --jobs 2
[[ $got -eq 0 ]] || { fail "compare after the push, two machines at a time: exit $got (want 0)"; show; }
for ((n = 1; n <= fleet; n++)); do
    same_programs "$controller/link-$n" shop/m$n/masters "m$n after the push"
    [[ $(cat "$controller/link-$n/5000") == "builder cycle" ]] || fail "m$n: program 5000 was touched"
done
# Files that did not change since the last generation are hard links to it.
[[ $(ls shop/m1 | grep -c '^2.*Z') -ge 2 && $(stat -c %h "$(latest shop/m1)/1001") -ge 2 ]] ||
    [[ $under_wine == yes ]] || fail "an unchanged program in the push's generation is not a hard link"

# A generation is a simulator's folder: its programs at the desk.
run_with ZEL2_SIM_PER_LINK=0 ZEL2_SIM_DIR="$(latest shop/m2)" -- --json dir
json_holds /data/entries/0/simulator_program=1000 /data/entries/2/simulator_program=1002 '!/data/entries/3'

# A machine that takes the part-program download: the controller holds the
# master less its "%" header line, and compare knows it.
printf '[p9]\nlink = 9\nform = "ppp"\nprograms = ["1000"]\n' >ppp.toml
mkdir -p shop/p9/masters
printf '%%1000\r\nG1 X9\r\nM30\r\n' >shop/p9/masters/1000
run push --machines ppp.toml shop
[[ $got -eq 0 && $(line_of p9 1000) == "p9 1000: sent, verified" ]] || { fail "push to a ppp machine: exit $got"; show; }
same "$controller/link-9/1000" 'G1 X9\r\nM30\r\n'
run compare --machines ppp.toml shop
[[ $got -eq 0 && $(line_of p9 1000) == "p9 1000: same" ]] || { fail "compare of a ppp machine: exit $got"; show; }

# ---- Faults on one machine while two others push -----------------------------------------
# Each run changes every master of m3 and one of m1 and m2. Program 1002 is
# three segments long: 3B requests 1 and 2 are programs 1000 and 1001; upload
# opens 1 to 3 read the generation, then each download reads its backup and
# its verification (4 and 5, 6 and 7, ...).
machines trio.toml 3
change_masters() {
    local n p
    for n in 1 2 3; do
        for p in 1000 1001 1002; do
            [[ $n -lt 3 && $p != 1001 ]] && continue
            printf 'O%s (%s)\nG1 X%s\nM30\n' "$p" "$1" "$n" >shop/m$n/masters/$p
            # Program 1002 stays three segments long.
            [[ $p == 1002 ]] && for ((k = 0; k < 8; k++)); do printf 'N%02d G1 X%d.%d F250 (%s)\n' $k $n $k "$1"; done \
                >>shop/m$n/masters/$p
        done
    done
}
snapshot() { rm -rf "$work/before" && cp -r "$controller/link-3" "$work/before"; }
faults=(
    "refused segment|link 3 request 3B 4 status 0x24"
    "memory full|link 3 request 3B 3 status 0x23"
    "lost link during the verification|link 3 request 3D 7 send-error 0x8010"
)
round=0
for entry in "${faults[@]}"; do
    what=${entry%%|*} plan=${entry#*|}
    round=$((round + 1))
    change_masters "all or nothing $round"
    snapshot
    run_with ZEL2_SIM_FAULTS="$plan" -- push --machines trio.toml shop --retries 0
    [[ $got -eq 1 ]] || { fail "$what: exit $got (want 1)"; show; }
    same_programs "$controller/link-1" shop/m1/masters "$what: m1"
    same_programs "$controller/link-2" shop/m2/masters "$what: m2"
    same_programs "$controller/link-3" "$work/before" "$what: m3 does not end as it began"
    grep -q '^m3: a program failed, so the push was undone' <<<"$out" || { fail "$what: m3 does not say it was undone"; show; }
    # --keep-going: each program as its outcome says.
    change_masters "keep going $round"
    snapshot
    run_with ZEL2_SIM_FAULTS="$plan" -- push --machines trio.toml shop --retries 0 --keep-going
    [[ $got -eq 1 ]] || { fail "$what, --keep-going: exit $got (want 1)"; show; }
    for p in 1000 1001 1002; do
        line=$(line_of m3 $p)
        case $line in
            *"sent, verified") cmp -s "$controller/link-3/$p" shop/m3/masters/$p ||
                fail "$what, --keep-going: $line, but the controller does not hold the master" ;;
            *"controller holds unchanged" | *"controller holds restored")
                cmp -s "$controller/link-3/$p" "$work/before/$p" || fail "$what, --keep-going: $line, but it changed" ;;
            *"controller holds unknown" | *"controller holds unverified" | *"controller holds stored_despite_error") ;;
            *) fail "$what, --keep-going: m3 $p: no outcome: $line"; show ;;
        esac
    done
    grep -q '^m3: some programs failed (--keep-going)' <<<"$out" || { fail "$what, --keep-going: no summary"; show; }
done
# A transport failure is settled, then the program goes again.
change_masters "again"
run_with ZEL2_SIM_FAULTS="link 3 request 3D 7 send-error 0x8010" -- --json push --machines trio.toml shop --retries 1
[[ $got -eq 0 ]] || { fail "a lost verification, sent again: exit $got (want 0)"; show; }
json_holds /data/machines/2/result='"done"' /data/machines/2/programs/1/attempts=2 \
    /data/machines/2/programs/1/controller_holds='"verified"'
same_programs "$controller/link-3" shop/m3/masters "sent again: m3"

# A machine that answers busy for ever at its third program: reported at its
# deadline, the others done; then put back with push --undo.
if [[ $quick == no ]]; then
    sed 's/^\[m3\]$/[m3]\ndeadline = 2/' trio.toml >busy.toml
    change_masters "busy"
    snapshot
    run_with ZEL2_SIM_FAULTS="link 3 request 3B 3 busy 4294967295" -- push --machines busy.toml shop
    [[ $got -eq 1 ]] || { fail "a machine busy for ever: exit $got (want 1)"; show; }
    grep -q '^m3: not answering at its deadline of 2 s, state unknown; its programs as they were are in .*m3/2' <<<"$out" ||
        { fail "the busy machine is not reported at its deadline with its generation"; show; }
    same_programs "$controller/link-1" shop/m1/masters "busy m3: m1"
    generation=$(latest shop/m3)
    run push --machines trio.toml shop --undo "$generation"
    [[ $got -eq 0 ]] || { fail "push --undo after the busy machine: exit $got"; show; }
    same_programs "$controller/link-3" "$work/before" "m3 put back after it hung"
fi

# ---- Two links swapped: both refused by their identification, nothing sent -------------------
machines swapped.toml 3 2 1
change_masters "swapped"
snapshot
journal=$(grep -c '"machine":"m[12]"' shop/journal.jsonl)
run push --machines swapped.toml shop
[[ $got -eq 1 ]] || { fail "swapped links: exit $got (want 1)"; show; }
for n in 1 2; do
    grep -q "^m$n: refused: its identification \"SIM LINK $((3 - n))\" is not the one its last backup .* recorded, \"SIM LINK $n\"" <<<"$out" ||
        { fail "swapped links: m$n not refused by its identification"; show; }
done
[[ $(grep -c '"machine":"m[12]"' shop/journal.jsonl) -eq $journal ]] || fail "swapped links: m1 or m2 in the journal"
same_programs "$controller/link-3" shop/m3/masters "swapped links: m3 went on"

# ---- Three ways, the machine edit refused, undo ------------------------------------------
run push --machines trio.toml shop
[[ $got -eq 0 ]] || { fail "push before the three-way compare: exit $got"; show; }
printf 'O1000 (edited at the machine)\nM30\n' >"$controller/link-1/1000"
printf 'O1001 (a new master)\nM30\n' >shop/m1/masters/1001
printf 'O1002 (a new master)\nM30\n' >shop/m1/masters/1002
printf 'O1002 (edited at the machine too)\nM30\n' >"$controller/link-1/1002"
run compare --machines trio.toml shop
[[ $got -eq 4 ]] || { fail "three-way compare: exit $got (want 4)"; show; }
[[ $(line_of m1 1000) == "m1 1000: changed at the machine; line 1: master \"O1000 "* &&
    $(line_of m1 1001) == "m1 1001: master changed; "* && $(line_of m1 1002) == "m1 1002: both changed; "* ]] ||
    { fail "three-way compare: the three are not told apart"; show; }
cp -r "$controller/link-1" "$work/edited"
run push --machines trio.toml shop
[[ $got -eq 1 ]] || { fail "push over machine edits: exit $got (want 1)"; show; }
grep -q '^m1: refused: 2 programs were changed at the machine since the last push (1000, 1002)' <<<"$out" ||
    { fail "push over machine edits: not refused"; show; }
same_programs "$controller/link-1" "$work/edited" "the machine edits were touched"
run backup --machines trio.toml shop --pull
[[ -f shop/m1/incoming/1000 && -f shop/m1/incoming/1002 && ! -e shop/m1/incoming/1001 ]] ||
    fail "backup --pull: incoming/ holds not the two machine edits: $(ls shop/m1/incoming 2>&1)"
run push --machines trio.toml shop --overwrite-machine-edits
[[ $got -eq 0 ]] || { fail "push --overwrite-machine-edits: exit $got"; show; }
same_programs "$controller/link-1" shop/m1/masters "after --overwrite-machine-edits"
generation=$(basename "$(latest shop/m1)")
run_with -- --json push --machines trio.toml shop --undo "$generation"
[[ $got -eq 0 ]] || { fail "push --undo $generation: exit $got"; show; }
json_holds /data/machines/0/result='"done"'
same_programs "$controller/link-1" "shop/m1/$generation" "push --undo does not put the generation back"
same_programs "$controller/link-1" "$work/edited" "push --undo"

# ---- --delete-extra, --dry-run, the memory check ------------------------------------------
printf 'O1500\nM30\n' >"$controller/link-2/1500"
run push --machines trio.toml shop --delete-extra </dev/null
[[ $got -eq 2 && -e $controller/link-2/1500 ]] || { fail "--delete-extra off a terminal without --yes: exit $got (want 2)"; show; }
run push --machines trio.toml shop --delete-extra --dry-run
[[ $got -eq 0 && $(line_of m2 1500) == "m2 1500: only on the controller, would delete" && -e $controller/link-2/1500 ]] ||
    { fail "--delete-extra --dry-run"; show; }
run_with ZEL2_SIM_MEMORY=700 -- push --machines trio.toml shop --masters shop/m1/masters --dry-run
[[ $got -eq 1 ]] && grep -q 'its free memory, [0-9]* bytes, does not cover' <<<"$out" ||
    { fail "the memory check: exit $got (want 1)"; show; }
run_with -- --json push --machines trio.toml shop --delete-extra --yes
[[ $got -eq 0 && ! -e $controller/link-2/1500 && -f $controller/link-2/5000 ]] || { fail "--delete-extra --yes: exit $got"; show; }
json_holds /data/machines/1/programs/3/target='"1500"' /data/machines/1/programs/3/action='"deleted"'
grep -q '"target":"1500".*"action":"deleted"' shop/journal.jsonl || fail "the deletion is not in the journal"
# On a terminal it asks, once for every machine that would delete; "n" deletes nothing.
if [[ $quick == no ]] && command -v script >/dev/null; then
    printf 'O1500\nM30\n' >"$controller/link-2/1500"
    printf 'n\n' | script -qec "'$cli' push --machines trio.toml shop --delete-extra >/dev/null" /dev/null \
        >"$work/typescript" 2>&1
    grep -q 'm2: delete 1500 on the controller (only there, not in the masters)?' "$work/typescript" &&
        grep -q 'go on? \[y/N\]' "$work/typescript" || fail "push --delete-extra does not ask on a terminal"
    [[ -e $controller/link-2/1500 ]] || fail "push --delete-extra answered n deleted program 1500"
    rm -f "$controller/link-2/1500"
fi

# ---- Machines files that do not read: refused with the line, nothing sent ----------------------
mkdir -p empty
bad=(
    "[m1]\nlink = 1\nprograms = [\"1000-\"]\n|bad.toml:3: \\[m1\\] programs: \"1000-\": a program number"
    "[m1]\nlink = \n|bad.toml:2: .*expected value"
    "[m1]\nlink = 1\n[m1]\nlink = 2\n|bad.toml:3: .*m1"
    "[m1]\nlink = 1\n\n[m2]\nlink = 1\n|bad.toml:5: \\[m2\\] link 1: the link of \\[m1\\] already \\(line 2\\)"
    "[m1]\nlink = 1\n[M1]\nlink = 2\n|bad.toml:3: \\[M1\\]: the same name as \\[m1\\] but for the letter case"
    "[m1]\nlink = 1\nspeed = 9\n|bad.toml:3: \\[m1\\] speed: not a setting"
    "[m/1]\nlink = 1\n|bad.toml:1: .*"
)
for entry in "${bad[@]}"; do
    printf "${entry%%|*}" >bad.toml
    run push --machines bad.toml empty
    [[ $got -eq 2 ]] && grep -Eq "^zel2: push: ${entry#*|}" <<<"$err" ||
        { fail "machines file $(printf "${entry%%|*}" | tr '\n' ' '): exit $got (want 2, /${entry#*|}/)"; show; }
done
[[ -z $(ls empty) ]] || fail "a machines file that does not read left something in its folder: $(ls empty)"

# ---- Each command's record held to the schema ------------------------------------------
for command in "backup" "compare" "push --dry-run" "compare --against-backup"; do
    run --json $command --machines trio.toml shop
    [[ $got -eq 0 ]] || { fail "--json $command: exit $got"; show; }
    json_holds /data/machines/0/name='"m1"'
done
run --json push --machines bad.toml shop
[[ $got -eq 2 ]] || fail "--json push with a bad machines file: exit $got"
json_holds /code=65533 /data/machines=[]

if [[ $quick == yes ]]; then harness_end; fi

# ---- Ctrl-C during a push of four machines --------------------------------------------
seed 4
machines four.toml 4
rm -rf shop4 && mkdir -p shop4/m{1,2,3,4}/masters
# interrupted SIGNALS DELAY: a push of the four, each exchange DELAY ms late,
# stopped by SIGNALS SIGINTs once a transfer is under way (its intent record
# written: a machine's one changed program can be done, and the push with it,
# by the time the journal names it); the record in out.
interrupted() {
    rm -f shop4/journal.jsonl
    for n in 1 2 3 4; do
        for p in 1000 1001 1002; do printf 'O%s\nG1 X%s (stopped by %s)\nM30\n' "$p" "$n" "$1" >shop4/m$n/masters/$p; done
    done
    ZEL2_SIM_FAULTS="every 1 delay $2" "$cli" --json push --machines four.toml shop4 >"$work/.out" 2>"$work/.err" &
    local pid=$! tries=0
    while [[ -z $(find "$work/state" -path '*intents*' -name '*.intent' 2>/dev/null) && $tries -lt 400 ]]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    for ((k = 0; k < $1; k++)); do kill -INT $pid; sleep 0.02; done
    wait $pid
    got=$?
    out=$(cat "$work/.out")
    err=$(cat "$work/.err")
}
interrupted 1 15
[[ $got -eq 130 ]] || { fail "Ctrl-C during a push: exit $got (want 130)"; show; }
json_holds /interrupted=true
# Every program sent is settled and said: each one the journal names is as its outcome says.
python3 - "$work/.out" "$controller" shop4 <<'EOF' || fail "Ctrl-C: a program is not as its record says"
import json, os, sys
record = json.loads(open(sys.argv[1]).read())
bad = []
for machine in record["data"]["machines"]:
    for program in machine["programs"]:
        on = os.path.join(sys.argv[2], "link-%d" % machine["link"], program["target"])
        master = os.path.join(sys.argv[3], machine["name"], "masters", program["target"])
        holds = program.get("controller_holds")
        action = program.get("action")
        if action not in ("sent", "stopped", "not_sent", "none", "send"):
            bad.append((machine["name"], program["target"], action))
        if holds == "verified" and open(on, "rb").read() != open(master, "rb").read():
            bad.append((machine["name"], program["target"], "verified but not the master"))
        if action == "stopped" and holds not in ("unchanged", "restored", "nothing_stored", "deleted", "verified"):
            bad.append((machine["name"], program["target"], "stopped, left " + str(holds)))
for item in bad:
    print(item)
sys.exit(1 if bad else 0)
EOF
[[ -z $(find "$work/state" -path '*intents*' -type f 2>/dev/null) ]] || fail "Ctrl-C left an intent record"
# A second Ctrl-C quits at once and names each machine's generation.
interrupted 2 60
[[ $got -eq 130 ]] || { fail "a second Ctrl-C: exit $got (want 130)"; show; }
grep -q 'zel2: m[1-4]: its programs as they were are in .*shop4/m[1-4]/2' <<<"$err" ||
    { fail "a second Ctrl-C names no machine's generation"; show; }

# ---- The live table on a terminal of 80 columns -------------------------------------------
if command -v script >/dev/null; then
    rm -f "$work/typescript"
    script -qec "stty cols 80 rows 30; ZEL2_SIM_FAULTS='every 1 delay 10' '$cli' compare --machines shop.toml shop >/dev/null" /dev/null \
        >"$work/typescript" 2>&1
    # Every piece of a line a redraw leaves, escape sequences aside, fits 79 columns.
    wide=$(sed 's/\x1b\[[0-9]*[AK]//g' "$work/typescript" | tr '\r' '\n' | awk 'length > 79' | head -n 3)
    [[ -z $wide ]] || fail "the live table is wider than 80 columns: $wide"
    grep -q $'\x1b\\[8A' "$work/typescript" || fail "the live table is not redrawn in place"
    for ((n = 1; n <= 8; n++)); do
        grep -aEq "^m$n +(same|differs) +3/3 " <(sed 's/\x1b\[[0-9]*[AK]//g' "$work/typescript" | tr '\r' '\n') ||
            fail "the live table's last line of m$n does not say it compared 3 of 3"
    done
fi

harness_end
