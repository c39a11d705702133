#!/usr/bin/env bash
# Transfers folded by trace show, and the page trace timeline draws, against a
# trace the simulator recorded of the tool's own sessions on two links: a
# download and an upload that succeed, a download the controller refuses and
# an upload whose link fails. The page is loaded in headless Chromium, and
# its DOM, after its script ran, is read back. A generated trace of 300000
# exchanges holds the page to its bounds. Usage: timeline_test.sh CLI WORK-FOLDER
set -u
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
harness_start "$1" "$2"
mkdir controller state
# json EXPRESSION FILE: a Python expression of the record r read from FILE, printed.
json() { python3 -c "import json, sys; r = json.load(open(sys.argv[1])); print($1)" "$2"; }

{
    echo "%O1234"
    for i in $(seq 1 40); do echo "N$i G01 X$i Y$i"; done
} >part.nc
export ZEL2_SIM_TRACE=$PWD/t.txt ZEL2_SIM_TRACE_TIME=1
tool -q --link 1 download 1234 part.nc --no-backup --no-verify || fail "the download failed"
tool -q --link 2 upload 1234 back.nc || fail "the upload failed"
ZEL2_SIM_FAULTS='request 3E 3 receive-error 0x8011' tool -q --link 2 upload 1234 back.nc 2>/dev/null
ZEL2_SIM_FAULTS='request 3B 3 status 0x24' tool -q --link 1 download 1234 part.nc --no-backup --no-verify 2>/dev/null
unset ZEL2_SIM_TRACE ZEL2_SIM_TRACE_TIME

# ---- trace show: a transfer is one line; --segments and --json keep every exchange --------
tool trace show --sim t.txt >show.txt 2>&1 || fail "trace show failed: $(head -3 show.txt)"
rows=(
    # a line of the folded output, as a regex
    '^link 1  download of program 1234, 6 segments, 620 bytes  -> done  \[[0-9.]+ ms, lines [0-9]+-[0-9]+\]$'
    '^link 2  upload of program 1234, 6 segments, 620 bytes  -> done  '
    '^link 1  download of program 1234, 3 segments, 244 bytes  -> refused, controller status 36 \(a segment number other than the one expected\) at segment 3, line [0-9]+  '
    '^link 2  upload of program 1234, 3 segments, 244 bytes  -> receive failed, transport result 32785 \(0x8011\).* at segment 3, line [0-9]+  '
)
for row in "${rows[@]}"; do
    grep -Eq -- "$row" show.txt || fail "trace show has no line like '$row': $(cat show.txt)"
done
grep -q 'segment 2, 122 bytes' show.txt && fail "a transfer's segments were not folded: $(cat show.txt)"
expect 0 '^link 1  segment 3, 122 bytes  -> refused, controller status 36  \[' trace show --segments t.txt
# The filters keep working: a transfer is shown when one of its exchanges is kept.
tool trace show --link 2 t.txt >link2.txt 2>&1
grep -q '^link 1' link2.txt && fail "--link 2 showed link 1"
[[ $(grep -c '^link 2  upload of' link2.txt) == 2 ]] || fail "--link 2 lost an upload: $(cat link2.txt)"
tool trace show --kind refusals t.txt >refusals.txt 2>&1
grep -Eq 'download of program 1234, 3 segments.*refused' refusals.txt || fail "--kind refusals lost the refused download"
grep -q 'done' refusals.txt && fail "--kind refusals showed a transfer without a refusal: $(cat refusals.txt)"
# --json: every exchange with its transfer's id, and the transfers; standard
# input (read once) gives the same transfers as the file (read again).
tool --json trace show --sim t.txt >show.json || fail "trace show --json failed"
tool --json trace show --sim - <t.txt >stdin.json || fail "trace show --json - failed"
[[ $(json 'r["data"]["transfers"]' show.json) == "$(json 'r["data"]["transfers"]' stdin.json)" ]] ||
    fail "the transfers of standard input differ from the file's"
check=$(python3 - show.json <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))["data"]
transfers = {t["id"]: t for t in d["transfers"]}
exchanges = [e for e in d["exchanges"] if "process" not in e]
ids = {e["transfer"] for e in exchanges}
problems = []
if ids - {None} != set(transfers):
    problems.append(f"exchange ids {sorted(ids - {None})} against transfers {sorted(transfers)}")
for t in transfers.values():
    mine = [e for e in exchanges if e["transfer"] == t["id"]]
    if len(mine) != t["exchanges"] or min(e["line"] for e in mine) != t["first_line"]:
        problems.append(f"transfer {t['id']} does not hold its exchanges")
    if any(e["link"] != t["link"] for e in mine):
        problems.append(f"transfer {t['id']} spans links")
results = sorted((t["link"], t["kind"], t["result"], t.get("controller_status")) for t in transfers.values())
# The refused download's read-back (an upload on link 1) settles it.
want = [(1, "download", "done", None), (1, "download", "refused", 36), (1, "upload", "done", None),
        (2, "upload", "done", None), (2, "upload", "failed", None)]
if results != want:
    problems.append(f"results {results}")
print("; ".join(problems))
EOF
)
[[ -z $check ]] || fail "trace show --json: $check"
# A trace cut in the middle of a transfer: its segments without their open, and no close.
sed -n '/request=3B000200/,$p' t.txt | head -6 >mid.txt
expect 0 'download of a program the trace does not name, 3 segments.*-> the trace ends before its close' trace show mid.txt

# ---- trace timeline ------------------------------------------------------------------
expect 0 'drew [0-9]+ exchanges of "t.txt" on 2 lanes' trace timeline t.txt -o t.html --sim
tool --json trace timeline t.txt -o t.html --sim >timeline.json || fail "trace timeline --json failed"
[[ $(json 'r["data"]["lanes"], r["data"]["drawn_by"]' timeline.json) == "[1, 2] time" ]] ||
    fail "the timeline's lanes: $(cat timeline.json)"
fetches='<(link|img|iframe|object|embed)[ >]|<script [^>]*src|(src|href)=|url\([^#]|@import'
grep -Eq "$fetches" t.html && fail "the page fetches something: $(grep -Eo "$fetches" t.html | head -3)"
# Its errors: standard input, a folder in the output's place, a range with nothing in it.
expect 2 'not standard input' trace timeline - -o x.html
mkdir folder
expect 1 'cannot be written' trace timeline t.txt -o folder
[[ -d folder ]] || fail "the folder was replaced"
expect 1 'no exchange to draw' trace timeline t.txt --lines 100000- -o x.html
[[ -e x.html ]] && fail "a timeline that failed left its output"
# A trace without times is drawn by line.
sed 's/^time=[^ ]* dur=[^ ]* //; s/ time=[^ ]*$//' t.txt >untimed.txt
tool --json trace timeline untimed.txt -o untimed.html >untimed.json || fail "the untimed trace was not drawn"
[[ $(json 'r["data"]["drawn_by"]' untimed.json) == line ]] || fail "the untimed trace was not drawn by line"

# A generated trace of 300000 exchanges on 3 links, one process every 2000
# exchanges, a transfer of 5 segments every 10th, some of them refused.
awk 'BEGIN {
    us = 0
    for (p = 0; p < 150; p++) {
        printf "process pid=%d exe=/usr/bin/zel2 time=%s\n", 1000 + p, stamp(us)
        for (k = 0; k < 2000; k++) {
            link = k % 3
            if (k % 10 == 0) {
                ex(link, "3A004D00001200000000", "3A00")
                for (s = 1; s <= 5; s++)
                    ex(link, sprintf("3B00%02X0003004E310A", s), k % 70 == 0 && s == 3 ? "3B24" : sprintf("3B00%02X00", s))
                ex(link, "3C00", "3C00")
            } else {
                ex(link, "0F0600", "0F00")
            }
            us += (k * 7919) % 3000
        }
        us += p % 10 == 0 ? 30000000 : 0
    }
}
function stamp(u,   s) {
    s = int(u / 1000000)
    return sprintf("2027-01-04T%02d:%02d:%02d.%06dZ", int(s / 3600) % 24, int(s / 60) % 60, s % 60, u % 1000000)
}
function ex(l, request, reply) {
    printf "time=%s dur=9 link=%d op=6 request=%s result=0\n", stamp(us), l, request; us += 10
    printf "time=%s dur=5 link=%d op=7 busy=1 reply=%s result=0\n", stamp(us), l, reply; us += 7
}' >big.txt
tool --json trace timeline big.txt -o big.html >big.json || fail "the large trace was not drawn: $(head -c 300 big.json)"
elements=$(json 'r["data"]["drawn_elements"]' big.json)
((elements > 0 && elements <= 20000)) || fail "the large trace's page holds $elements elements"
(($(stat -c %s big.html) < 10000000)) || fail "the large trace's page is $(stat -c %s big.html) bytes"
[[ $(grep -o '<[a-zA-Z][a-zA-Z0-9]*' big.html | wc -l) == "$elements" ]] || fail "the page holds other elements than it says"

# ---- The page in a browser -------------------------------------------------------------
browser=$(command -v chromium || command -v chromium-browser || true)
if [[ -z $browser ]]; then
    echo "skipped: chromium is missing, so the pages were not loaded in a browser (Debian: chromium)"
    ((failures)) && { echo "$failures failures"; exit 1; }
    exit 77
fi
# dom PAGE[#FRAGMENT] OUT: the page's DOM once its script ran.
dom() {
    "$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$work/browser" --dump-dom "file://$work/$1" \
        >"$2" 2>browser.err || fail "chromium did not load $1: $(tail -3 browser.err)"
}
dom t.html t.dom
dom 't.html#open' open.dom
dom big.html big.dom
# read_dom DOM JSON: what the checks look at, from the DOM as chromium left it.
read_dom() {
    python3 - "$@" <<'EOF'
import html.parser, json, sys

class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack, self.elements, self.lanes, self.transfers, self.marks, self.counted = [], 0, [], [], [], ""
        self.title, self.rows = None, []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.elements += 1
        classes = a.get("class", "").split()
        if tag == "g" and "lanes" in classes: self.lanes.append(a["data-link"])
        if tag == "g" and "transfer" in classes: self.transfers.append({"result": classes[1], "title": ""})
        if tag == "g" and "segments" in classes: self.rows.append(a.get("display"))
        if tag == "rect" and ({"refused", "failed"} & set(classes)): self.marks.append({"class": classes, "title": ""})
        if tag == "title" and self.stack and self.stack[-1][0] == "rect":
            self.title = self.stack[-1]
        if tag == "p" and a.get("id") == "drawn": self.counted = None
        if tag not in ("meta", "br"): self.stack.append((tag, classes))
    def handle_endtag(self, tag):
        while self.stack and self.stack.pop()[0] != tag: pass
        if tag == "title": self.title = None
    def handle_data(self, data):
        if self.counted is None: self.counted = data
        if self.title is not None:
            tag, classes = self.title
            if "bar" in classes: self.transfers[-1]["title"] += data
            elif {"refused", "failed"} & set(classes): self.marks[-1]["title"] += data

page = Page()
page.feed(open(sys.argv[1]).read())
data = json.load(open(sys.argv[2]))["data"] if len(sys.argv) > 2 else {}
print(json.dumps({"elements": page.elements, "counted": page.counted, "lanes": page.lanes,
                  "transfers": page.transfers, "marks": page.marks, "rows": sorted(set(page.rows)),
                  "said": data.get("drawn_elements")}))
EOF
}
read_dom t.dom timeline.json >t.facts
read_dom open.dom >open.facts
read_dom big.dom big.json >big.facts
facts() { json "$1" "$2"; }
[[ $(facts 'r["lanes"]' t.facts) == "['1', '2']" ]] || fail "the page's lanes: $(facts 'r["lanes"]' t.facts)"
# Every transfer of trace show is a bar, with its result; the refusal and the
# failure carry their meaning on hover, on the bar and on the exchange's mark.
[[ $(facts 'sorted(t["result"] for t in r["transfers"])' t.facts) == \
    "$(json 'sorted(t["result"] for t in r["data"]["transfers"])' show.json)" ]] ||
    fail "the bars are not trace show's transfers: $(facts 'r["transfers"]' t.facts)"
hovers=(
    # class of the bar or mark, and a part of its hover text
    'transfer refused|refused, controller status 36 (a segment number other than the one expected) at segment 3'
    'transfer failed|receive failed, transport result 32785 (0x8011)'
    'transfer done|download of program 1234, link 1: 6 segments, 620 bytes -> done'
    'mark refused|segment 3, 122 bytes -> refused, controller status 36 (a segment number other than the one expected)'
    'mark failed|upload segment 3 -> receive failed, transport result 32785 (0x8011)'
)
for row in "${hovers[@]}"; do
    what=${row%%|*} text=${row#*|}
    if [[ $what == transfer* ]]; then
        found=$(facts "any(t['result'] == '${what#transfer }' and '''$text''' in t['title'] for t in r['transfers'])" t.facts)
    else
        found=$(facts "any('${what#mark }' in m['class'] and '''$text''' in m['title'] for m in r['marks'])" open.facts)
    fi
    [[ $found == True ]] || fail "no $what whose hover says '$text'"
done
# The script ran: it counted the page's elements, as many as the tool says it
# drew; #open opened every transfer's row.
for f in t big; do
    [[ $(facts 'r["counted"]' $f.facts) == "$(facts 'r["said"]' $f.facts) elements in the page" ]] ||
        fail "$f.html: the script counted '$(facts 'r["counted"]' $f.facts)', the tool drew $(facts 'r["said"]' $f.facts)"
    [[ $(facts 'r["elements"]' $f.facts) == "$(facts 'r["said"]' $f.facts)" ]] ||
        fail "$f.html: the DOM holds $(facts 'r["elements"]' $f.facts) elements, the tool drew $(facts 'r["said"]' $f.facts)"
done
[[ $(facts 'r["rows"]' t.facts) == "['none']" && $(facts 'r["rows"]' open.facts) == "['inline']" ]] ||
    fail "the transfers' rows did not open: $(facts 'r["rows"]' t.facts) and $(facts 'r["rows"]' open.facts)"

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "timeline: all passed"
