#!/usr/bin/env bash
# The bar on a pseudo-terminal (script(1)) of 40, 80 and 200 columns, against
# a simulator slow on purpose: no line is wider than the terminal, and the
# bar's last line is the clean summary, with nothing of a redraw left on it.
# usage: progress_test.sh CLI WORK-FOLDER
# Exits 77 (skipped) without script(1) or a fault plan.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_start "$1" "$2"
if ! command -v script >/dev/null; then
    echo "skipped: no script(1)"
    exit 77
fi
skip_without_fault_plan

# 60 segments of 122 bytes, 10 ms each: a few redraws.
head -c 7320 /dev/zero | tr '\0' 'x' >"$work/part.nc"
"$cli" --quiet download 7 "$work/part.nc" || fail "the download of part.nc failed"

# screen WIDTH: what a terminal of WIDTH columns shows of the bytes on
# standard input: "wrapped" when a line ran past the last column, then each
# line as it stands after the carriage returns drew over it. A note (a line
# that ends as "zel2: ...", such as the backup's path) is text, and may wrap.
screen() {
    LC_ALL=C awk -v width="$1" 'BEGIN { RS = "\n"; wrapped = 0 }
        {
            line = ""; col = 0; wide = 0
            n = split($0, chars, "")
            for (i = 1; i <= n; i++) {
                ch = chars[i]
                if (ch == "\r") { col = 0; continue }
                col++
                if (col > width) wide = 1
                line = substr(line, 1, col - 1) ch substr(line, col + 1)
            }
            sub(/ +$/, "", line)
            if (wide && line !~ /^zel2: /) wrapped = 1
            lines[++count] = line
        }
        END { if (wrapped) print "wrapped"; for (i = 1; i <= count; i++) print lines[i] }'
}

for width in 40 80 200; do
    # (No backup: the read-back after the send draws the same bar, and the run stays short.)
    for command in "download-ppp 8 part.nc --no-backup" "upload 7 back.nc"; do
        script -qec "stty cols $width rows 24; ZEL2_SIM_FAULTS='from 1 delay 10' '$cli' $command" /dev/null \
            >"$work/typescript" 2>&1
        shown=$(screen "$width" <"$work/typescript")
        label=$(cut -d" " -f1,2 <<<"$command")
        grep -qx 'wrapped' <<<"$shown" && fail "$command at $width columns: a line is wider than the terminal"
        # The bar's line ends as the summary alone, the status line follows.
        # (Narrow, it keeps what fits, the figures least worth dropped first.)
        summary="$label: 7.1 KiB in 0:[0-9]{2}(, [0-9.]+ (B|KiB)/s(, 61 segments)?)?"
        [[ $width -lt 80 ]] || summary="$label: 7.1 KiB in 0:[0-9]{2}, [0-9.]+ (B|KiB)/s, 61 segments"
        grep -Eqx "$summary" <<<"$shown" || fail "$command at $width columns: no clean summary line:"$'\n'"$shown"
        [[ $(tail -n 1 <<<"$shown") =~ ^$label:\ success$ ]] ||
            fail "$command at $width columns: the last line is not the status:"$'\n'"$shown"
        # An upload from the simulator knows its size from the directory: the share shows while it runs.
        if [[ $command == upload* && $width -ge 80 ]]; then
            grep -aq '% ' "$work/typescript" || fail "$command at $width columns: no share shown during the upload"
        fi
    done
done

# At 80 columns every redraw keeps the bar and one form: the same figures in the same places, however
# the numbers change (digits, units, the bar's fill and a time left not yet known aside).
script -qec "stty cols 80 rows 24; ZEL2_SIM_FAULTS='from 1 delay 10' '$cli' download-ppp 8 part.nc --no-backup" \
    /dev/null >"$work/typescript" 2>&1
frames=$(tr '\r' '\n' <"$work/typescript" | grep -a '^download-ppp 8 ' | grep -av 'download-ppp 8 verify\|: ' | sed 's/ *$//')
grep -q '^download-ppp 8 \[[#.]*\] [0-9]*%' <<<"$frames" || fail "download-ppp at 80 columns: no bar:"$'\n'"$frames"
grep -v '^download-ppp 8 \[[#.]*\] ' <<<"$frames" | grep -q . && fail "download-ppp at 80 columns: a redraw without the bar:"$'\n'"$frames"
forms=$(sed -E 's/\[[#.]*\]/[]/; s/--:--/0:00/; s/[0-9]+(\.[0-9]+)?/N/g; s/N(,N)+/N/g; s/ (B|KiB|MiB)/ U/g; s/ segment( |,|$)/ segments\1/' <<<"$frames" | sort -u)
[[ $(wc -l <<<"$forms") -eq 1 ]] || fail "download-ppp at 80 columns: the bar changes its form:"$'\n'"$forms"

# The script download on a terminal: the segments are counted in the bar, not told by a library line
# each; -v shows those lines.
script -qec "stty cols 80 rows 24; '$cli' download-script 9 part.nc part.nc --no-backup" /dev/null >"$work/typescript" 2>&1
grep -aq 'DownLoadPPPScript mode' "$work/typescript" && fail "download-script on a terminal prints the library's lines"
grep -aq 'download-script 9: success' "$work/typescript" || fail "download-script on a terminal: $(cat "$work/typescript")"
script -qec "stty cols 80 rows 24; '$cli' -v download-script 9 part.nc --no-backup" /dev/null >"$work/typescript" 2>&1
grep -aq 'DownLoadPPPScript mode ZEL_MODE_CONTINUE' "$work/typescript" || fail "download-script -v hides the library's lines"

# A failed transfer leaves no summary that reads as a finished one before its failure.
script -qec "ZEL2_SIM_FAULTS='request 3B 20 status 9; from 1 delay 10' '$cli' download-ppp 8 part.nc --no-backup" \
    /dev/null >"$work/typescript" 2>&1
shown=$(screen 200 <"$work/typescript")
grep -q '^zel2: download-ppp 8: .*download segment failed' <<<"$shown" || fail "the failing download-ppp: $shown"
grep -Eq '^download-ppp 8: [0-9.]+ (B|KiB) in ' <<<"$shown" && fail "the failed download-ppp printed a summary:"$'\n'"$shown"

# delete asks on a terminal: "n" keeps the program, --yes does not ask.
printf 'n\n' | script -qec "'$cli' delete 7" /dev/null >"$work/typescript" 2>&1
grep -q 'delete program 7 on the controller? \[y/N\]' "$work/typescript" || fail "delete does not ask on a terminal"
grep -q 'not confirmed; nothing deleted' "$work/typescript" || fail "delete answered n: $(cat "$work/typescript")"
[[ -e $work/controller/7 ]] || fail "delete answered n deleted program 7"
printf 'y\n' | script -qec "'$cli' delete 7" /dev/null >"$work/typescript" 2>&1
[[ -e $work/controller/7 ]] && fail "delete answered y kept program 7: $(cat "$work/typescript")"
"$cli" --quiet download 7 "$work/part.nc" || fail "the download of part.nc failed"
script -qec "'$cli' delete 7 --yes" /dev/null </dev/null >"$work/typescript" 2>&1
grep -q 'y/N' "$work/typescript" && fail "delete --yes asks"
[[ -e $work/controller/7 ]] && fail "delete --yes kept program 7"

harness_end
