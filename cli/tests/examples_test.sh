#!/usr/bin/env bash
# Every example the tool shows, in its help and in its man page: each names
# the command it stands under, and each runs against the simulator without a
# usage error (exit 2). The files the examples name are made small here first.
# usage: examples_test.sh [--man PAGE] CLI WORK-FOLDER
#   --man PAGE   the built man page (zel2.1): its COMMANDS and EXAMPLES too
set -u

man_page=""
while [[ ${1-} == --* ]]; do
    case $1 in
        --man) man_page=$2; shift 2 ;;
        *) echo "examples_test.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_start "$1" "$2"

# The words of an example as a shell would split them (quotes kept together),
# one per line, without a closing remark in parentheses: "(the second line)".
words_of() {
    local line=$1
    [[ $line == *")" && $line == *" ("* ]] && line=${line% (*}
    xargs -n 1 printf '%s\n' <<<"$line"
}

# The command an example runs: its words after zel2 and the global options.
command_of() {
    local -a words
    mapfile -t words < <(words_of "$1")
    local i=1
    while [[ $i -lt ${#words[@]} && ${words[i]} == -* ]]; do
        case ${words[i]} in
            --link | --transport | --progress) i=$((i + 2)) ;;
            *) i=$((i + 1)) ;;
        esac
    done
    echo "${words[*]:i}"
}

# check WHERE COMMAND EXAMPLE: the example begins with the command's name (when
# one is given), and runs without a usage error (once: the man page repeats the help's).
declare -A ran_already=()
check() {
    local where=$1 command=$2 example=$3
    if [[ $example != "zel2 "* ]]; then
        fail "$where: the example of '$command' does not begin with zel2: $example"
        return
    fi
    local ran
    ran=$(command_of "$example")
    if [[ -n $command && "$ran " != "$command "* ]]; then
        fail "$where: the example of '$command' shows another command: $example"
        return
    fi
    [[ -v ran_already[$example] ]] && return
    ran_already[$example]=1
    local -a words
    mapfile -t words < <(words_of "$example")
    run "${words[@]:1}"
    if [[ $got -eq 2 ]]; then
        fail "$where: the example of '${command:-$ran}' is a usage error: $example"
        show
    fi
}

# The files the examples name, and program 1234 for those that read it.
printf '%%1234\r\nN10 G0 X0\r\nN20 G1 X10\r\nM30\r\n' >part.nc
printf 'T1 D10\r\n' >tools.txt
printf '%%1\r\nN10 G0 X0\r\n' >head.nc
printf 'N20 G1 X10\r\n' >body.nc
printf 'M30\r\n' >tail.nc
printf '%%12\r\nN10 G0 X0\r\nM30\r\n%%13\r\nN10 G1 X5\r\nM30\r\n' >programs.nc
printf '[mill-1]\nlink = 1\nprograms = ["1234"]\n' >shop.toml
mkdir -p shop/mill-1/masters
cp part.nc shop/mill-1/masters/1234
run download 1234 part.nc
[[ $got -eq 0 ]] || { fail "seeding program 1234: exit $got"; show; }

# ---- The help: each command's example under its usage line ----------------------------
run help --all
[[ $got -eq 0 ]] || { fail "help --all: exit $got"; show; }
help_listing=$out
command=""
examples=0
while IFS= read -r line; do
    if [[ $line == "zel2 "* ]]; then
        # "zel2 plc init [OPTIONS] [P]": the name is the words before the first bracket or capital.
        command=$(awk '{ for (i = 2; i <= NF && $i !~ /^[[A-Z]/; ++i) printf "%s%s", (i > 2 ? " " : ""), $i }' <<<"$line")
    elif [[ $line =~ ^\ +Example:\ (.*)$ ]]; then
        examples=$((examples + 1))
        check "help --all" "$command" "${BASH_REMATCH[1]}"
    fi
done <<<"$help_listing"
[[ $examples -gt 0 ]] || fail "help --all shows no example"

# A command's own --help shows the same example as the listing does.
run plc init --help
grep -qx 'Example: zel2 plc init 0' <<<"$out" || { fail "plc init --help: not its own example"; show; }

# ---- The man page: COMMANDS (an example under each usage) and EXAMPLES -----------------
# roff's escapes undone: \- a minus, \e a backslash, \& nothing, fonts dropped.
unroff() { sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\&//g' -e 's/\\f[BIRP]//g'; }
if [[ -n $man_page ]]; then
    section="" tagged=no command=""
    examples=0
    while IFS= read -r line; do
        case $line in
            .SH*) section=$(unroff <<<"${line#.SH }" | tr -d '"'); tagged=no; continue ;;
            .TP) tagged=yes; continue ;;
        esac
        if [[ $tagged == yes && $line == ".B "* ]]; then
            tagged=no
            text=$(unroff <<<"${line#.B }")
            if [[ $section == COMMANDS ]]; then
                command=$(awk '{ for (i = 2; i <= NF && $i !~ /^[[A-Z]/; ++i) printf "%s%s", (i > 2 ? " " : ""), $i }' <<<"$text")
            elif [[ $section == EXAMPLES ]]; then
                examples=$((examples + 1))
                check "the man page's EXAMPLES" "" "$text"
            fi
        elif [[ $section == COMMANDS && $line == Example:* ]]; then
            examples=$((examples + 1))
            text=$(unroff <<<"$line")
            check "the man page's COMMANDS" "$command" "${text#Example: }"
        fi
    done <"$man_page"
    [[ $examples -gt 0 ]] || fail "the man page shows no example"
    # Each command's text is apart from its example: no "Example:" runs on after other words.
    if grep -n '[^ ].*Example: zel2' "$man_page" | grep -v '^[0-9]*:Example:' >"$work/.joined"; then
        fail "the man page runs an example into the text before it:"
        sed 's/^/    /' "$work/.joined"
    fi
fi

echo "${#ran_already[@]} examples run"
harness_end
