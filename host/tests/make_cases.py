#!/usr/bin/env python3
"""Writes cases.json beside this script: the one table of transfer cases that the C host
(case_host) and the tool's runner (run_cases.py) both run.

The expectations are worked out here, from the rules, by a small model of each part:
  - the simulator's controller under each ZEL2_SIM_STORE mode, its memory and its fault plan;
  - the library's drivers, as their rules give them (what each form sends, which results it drops,
    which failures it follows with a close request);
  - the layer's contract: back up, send, verify, and settle a failure or a stop by what it reads back
    (the same as the backup: untouched; absent with no earlier program: nothing stored; exactly the new
    content: stored despite the error; anything else: restored, or deleted where there was none).
Where the rules leave a choice to the layer (whether a sequence it drives itself gets its close request
after a failure or a stop, whether a stop of a stepwise export sends its abort), each choice is worked
out and a row lists every outcome that one of them gives.

Run it after changing the model or the contents; the JSON is committed, and the runners read only it.
usage: make_cases.py [--check]   (--check: exit 1 when cases.json is not what this script writes)
"""

import json
import sys
from pathlib import Path

SEGMENT = 122  # data bytes of a short segment, and of an upload segment
LONG_CHUNK = 975  # file bytes of a long part-program segment
SEQUENCE_LONG = 978  # bytes of a long sequence segment
MARKER = b"error in file"  # the part-program abort's last segment
PROGRAM = 42
DESIGNATION = (1, 2, 3, "PART.NC")
START = 40  # the start position of the part-program forms that take one
NO_SUCH_PROGRAM = 0x20
FAILURE = "transport failure"  # a result that is no controller status
LINK = 1  # the transfer's link; earlier programs are stored on another

# ---- Contents ------------------------------------------------------------------------------------


def lines(prefix, count, first=1, step=10):
    return "".join(f"N{first + step * i} G01 X{i * 3}.{i % 10} Y-{i * 7}.5 F{1000 + 10 * i} ({prefix})\r\n"
                   for i in range(count))


# Text only: no "%" but where a program begins, no zero byte, and no size a multiple of 122, so
# that the only empty segments are those the rules call for.
CONTENTS = {
    # 5 short segments; no line feed at the end, so the numbered forms add one.
    "main": "%42\r\n" + lines("MAIN", 15) + "M30",
    # 3 long segments.
    "long": "%42\r\n" + lines("LONG PROGRAM FOR LONG SEGMENTS", 38) + "M30\r\n",
    # 3 upload segments.
    "earlier": "%42\r\n(EARLIER PROGRAM)\r\n" + lines("OLD", 6, 500),
    "mpx": "%71\r\n" + lines("FIRST", 8, 10) + "%72\r\n" + lines("SECOND", 6, 20) + "M30",
    "earlier-710": "%71\r\n(EARLIER 71)\r\n" + lines("OLD71", 6, 700),
    "earlier-720": "%72\r\n(EARLIER 72)\r\n" + lines("OLD72", 6, 800),
    "script-a": "%42\r\n(HEAD)\r\n" + lines("HEAD", 5, 10),
    "script-b": lines("BODY", 4, 100) + "M30\r\n",
    "no-percent": lines("NO PROGRAM START", 3),
    "upload": "%42\r\n(ON THE CONTROLLER)\r\n" + lines("UP", 6, 300),
    "upload-old": "an earlier local file\n",
}
BLOBS = {name: text.encode("ascii") for name, text in CONTENTS.items()}
# Sources too large for the table, made by the runners: a line repeated up to the size.
GENERATED = {"big": {"size": 8_000_000, "line": "N1 G01 X0.5 Y-0.5 F1000\r\n"}}
for name, data in BLOBS.items():
    assert len(data) % SEGMENT != 0 and b"\0" not in data, name
    assert data.count(b"%") == (2 if name == "mpx" else 0 if name in ("script-b", "no-percent", "upload-old") else 1), name

# ---- The library's rules ---------------------------------------------------------------------------


def header_cut(chunk):
    """The part of a first chunk that segment 1 sends: from its first "%" (up to a zero byte) the first
    carriage return is sought; the data starts two bytes behind it."""
    end = chunk.find(b"\0")
    text = chunk if end < 0 else chunk[:end]
    percent = text.find(b"%")
    if percent < 0:
        return chunk
    cr = text.find(b"\r", percent)
    if cr < 0:
        return chunk
    return chunk[min(cr + 2, len(chunk)):]


def reads(data, size):
    """The chunks a driver reads: full ones, then the short (perhaps empty) one that ends the file."""
    out = []
    at = 0
    while True:
        chunk = data[at:at + size]
        out.append(chunk)
        at += size
        if len(chunk) < size:
            return out


def mpx_programs(data):
    """(number, content) of each program of a multi-program file: the number field's value times ten;
    the content is what follows the byte that ends the field, up to the next "%"."""
    programs = []
    at = data.find(b"%")
    while at >= 0:
        at += 1
        field = b""
        while at < len(data) and (data[at:at + 1].isdigit() or data[at:at + 1] == b"."):
            field += data[at:at + 1]
            at += 1
        at += 1  # the byte that ends the field
        whole, _, fraction = field.decode().partition(".")
        tenths = int(fraction[:1] or 0) + (1 if fraction[1:2] >= "5" else 0)
        number = int(whole or 0) * 10 + tenths
        end = data.find(b"%", at)
        programs.append((number, data[at:] if end < 0 else data[at:end]))
        at = end
    return programs


# Each download form: how the model sends, and what the layer knows of it.
#   send: whole (one blocking call), stepwise (a library export one segment per call), ppp, script,
#         mpx, sequence (driven by the layer itself)
#   stop: what a stop may send: "abort" the export's abort (the close, or for the part-program forms
#         the marker and the close), "close" the close request, "leave" nothing
#   failure: what the layer may send after a segment fails in a transfer it drives itself
FORMS = {
    "FILE": dict(name="numbered", send="whole", source=["main"], line_feed=True),
    "GEN_FILE": dict(name="designated", send="whole", source=["main"]),
    "FILE_ASYN": dict(name="numbered", send="stepwise", source=["main"], header=True, line_feed=True,
                      stop=["abort", "leave"]),
    "GEN_FILE_ASYN": dict(name="designated", send="stepwise", source=["main"], stop=["abort", "leave"]),
    "GEN_FILE_ASYN_TIMEOUT": dict(name="designated", send="stepwise", source=["main"], stop=["abort", "leave"],
                                  timeout=100),
    "PPP": dict(name="numbered", send="ppp", source=["main"], chunk=SEGMENT, stop=["abort", "leave"]),
    "PPP2": dict(name="numbered", send="ppp", source=["main"], chunk=SEGMENT, start=START, stop=["abort", "leave"]),
    "PPP_HSL": dict(name="numbered", send="ppp", source=["long"], chunk=LONG_CHUNK, stop=["abort", "leave"]),
    "PPP_HSL2": dict(name="numbered", send="ppp", source=["long"], chunk=LONG_CHUNK, start=START,
                     stop=["abort", "leave"]),
    "SCRIPT": dict(name="numbered", send="script", source=["script-a", "script-b"], stop=["abort", "close", "leave"],
                   failure=["abort", "close", "leave"]),
    "MPX": dict(name="mpx", send="mpx", source=["mpx"]),
    "SEQUENCE": dict(name="numbered", send="sequence", source=["main"], stop=["close", "leave"],
                     failure=["close", "leave"]),
    "GEN_SEQUENCE": dict(name="designated", send="sequence", source=["main"], stop=["close", "leave"],
                         failure=["close", "leave"]),
}
STEPWISE = [f for f, d in FORMS.items() if "stop" in d]


def target_name():
    high, middle, low, name = DESIGNATION
    return f"gen-{high:02X}-{middle:02X}-{low:02X}-{name}"


def plan_of(form, sources):
    """The targets, each with its segments (the data of each download segment, in order) and the flag of
    segments whose result the driver drops; the image is what the segments add up to."""
    info = FORMS[form]
    data = [BLOBS[s] for s in sources]
    send = info["send"]
    if send == "mpx":
        programs = mpx_programs(data[0])
        targets = []
        for i, (number, content) in enumerate(programs):
            full = len(content) // SEGMENT
            segments = [content[k * SEGMENT:(k + 1) * SEGMENT] for k in range(full)]
            segments.append(content[full * SEGMENT:] + (b"\n" if i == len(programs) - 1 else b""))
            targets.append(dict(name=str(number), segments=segments, dropped=[False] * len(segments)))
        return targets
    name = target_name() if info["name"] == "designated" else str(PROGRAM)
    if send in ("whole", "stepwise"):
        segments = reads(data[0], SEGMENT)
        dropped = [False] * len(segments)
        if info.get("header"):
            segments[0] = header_cut(segments[0])
        if info.get("line_feed"):
            last = reads(data[0], SEGMENT)[-1]
            if len(last) == 0 or last[-1:] != b"\n":
                segments.append(b"\n")
                dropped.append(True)
    elif send == "ppp":
        body = data[0][info["start"] - 1:] if info.get("start", 0) > 1 else data[0]
        segments = reads(body, info["chunk"])
        segments[0] = header_cut(segments[0])
        dropped = [False] * len(segments)
    elif send == "script":
        segments = [c for d in data for c in reads(d, SEGMENT)]
        segments[0] = header_cut(segments[0])
        dropped = [False] * len(segments)
    else:  # the layer's own sequence: the bytes as they are, in full segments and the rest
        segments = [data[0][k:k + SEGMENT] for k in range(0, len(data[0]), SEGMENT)]
        dropped = [False] * len(segments)
    return [dict(name=name, segments=segments, dropped=dropped)]


def image(target):
    return b"".join(target["segments"])


# ---- The simulator ---------------------------------------------------------------------------------


class Failed(Exception):
    pass


class Simulator:
    """The controller as sim/controller.cpp keeps it, reached over one link through a fault plan."""

    def __init__(self, files, store, memory, rules):
        self.files = dict(files)
        self.store = store
        self.memory = memory
        self.rules = rules  # (kind, code, service, n, action, value), kind "request" or "after"
        self.counts = {}
        self.download = None
        self.upload = None

    def used(self):
        return sum(len(v) for v in self.files.values())

    def exchange(self, code, service, act):
        """One exchange: the request's result, or FAILURE when the link lost it."""
        previous = dict(self.counts)
        for key in ((code, None), (code, service)) if service is not None else ((code, None),):
            self.counts[key] = self.counts.get(key, 0) + 1
        effects = {}
        for kind, rcode, rservice, n, action, value in self.rules:
            key = (rcode, rservice)
            if kind == "request" and rcode == code and (rservice is None or rservice == service):
                picked = self.counts.get(key, 0) == n
            elif kind == "after":
                picked = previous.get(key, 0) >= n
            else:
                picked = False
            if picked:
                effects[action] = value
        if "send-error" in effects:
            return FAILURE
        if "status" in effects:
            status = effects["status"]
            if code == 0x3B and status not in (0, 7) and self.store == "clean":
                self.download = None
            return status
        result = act()
        if "receive-error" in effects:
            return FAILURE
        return result

    # The requests, as the controller answers them.
    def open_download(self, name):
        def act():
            other = self.used() - len(self.files.get(name, b""))
            if self.store == "open":
                self.files[name] = b""
            self.download = dict(name=name, data=b"", next=1, other=other)
            return 0
        return self.exchange(0x3A, None, act)

    def segment(self, number, data):
        def act():
            d = self.download
            if d is None:
                return 0x22
            if number != d["next"]:
                if self.store == "clean":
                    self.download = None
                return 0x24
            d["next"] += 1
            if d["other"] + len(d["data"]) + len(data) > self.memory:
                self.download = None
                return 0x23
            d["data"] += data
            if self.store == "open":
                self.files[d["name"]] = d["data"]
            return 0
        return self.exchange(0x3B, None, act)

    def close(self):
        def act():
            if self.download is None:
                return 0x22
            self.files[self.download["name"]] = self.download["data"]
            self.download = None
            return 0
        return self.exchange(0x3C, None, act)

    def delete(self, name):
        def act():
            return 0 if self.files.pop(name, None) is not None else NO_SUCH_PROGRAM
        return self.exchange(0xF5, 0x46, act)

    def read(self, name):
        """The upload sequence: the bytes, None for no such program; Failed otherwise."""
        def opened():
            self.upload = self.files.get(name)
            return 0 if self.upload is not None else NO_SUCH_PROGRAM
        rc = self.exchange(0x3D, None, opened)
        if rc == NO_SUCH_PROGRAM:
            return None
        if rc != 0:
            raise Failed()
        data = self.upload
        for _ in range(max(1, -(-len(data) // SEGMENT))):
            if self.exchange(0x3E, None, lambda: 0) != 0:
                raise Failed()
        self.exchange(0x3F, None, lambda: 0)
        return data


# ---- The drivers -------------------------------------------------------------------------------------


class Stopped(Exception):
    pass


def send(sim, form, targets, choice, stop_after):
    """Sends as the form's driver does; 0 or a failure. stop_after: a stop (or a kill) once that many
    segments were taken. choice: what the layer sends after a failure or a stop, where it chooses."""
    info = FORMS[form]
    kind = info["send"]
    count = [0]

    def segments_of(target, number_from=1):
        """Sends the target's segments; the number of the one that failed, or None."""
        for i, data in enumerate(target["segments"]):
            rc = sim.segment(number_from + i, data)
            if rc != 0 and not target["dropped"][i]:
                return i + 1
            if rc == 0:
                count[0] += 1
            if stop_after is not None and count[0] >= stop_after and i + 1 < len(target["segments"]):
                raise Stopped(number_from + i)
        return None

    if kind == "mpx":
        for target in targets:
            sim.delete(target["name"])
            if sim.open_download(target["name"]) != 0:
                sim.close()
                return 1
            if segments_of(target) is not None:
                sim.close()
                return 1
            if sim.close() != 0:
                return 1
        return 0

    target = targets[0]
    if sim.open_download(target["name"]) != 0:
        return 1
    try:
        failed = segments_of(target)
    except Stopped as stop:
        if choice == "kill":
            raise
        if choice == "abort" and kind in ("ppp", "script"):
            sim.segment(stop.args[0] + 1, MARKER)
        if choice in ("abort", "close"):
            sim.close()
        raise
    if failed is not None:
        if kind in ("script", "sequence"):
            if choice == "abort":
                sim.segment(failed + 1, MARKER)
            if choice in ("abort", "close"):
                sim.close()
        else:
            sim.close()
        return 1
    return 0 if sim.close() == 0 else 1


# ---- The layer ---------------------------------------------------------------------------------------


def restore(sim, name, earlier):
    if sim.open_download(name) != 0:
        return False
    for i in range(0, len(earlier), SEGMENT):
        if sim.segment(i // SEGMENT + 1, earlier[i:i + SEGMENT]) != 0:
            return False
    if sim.close() != 0:
        return False
    return sim.read(name) == earlier


def settle(sim, name, backup, new, flags):
    """Rule 3 for one target: the token."""
    try:
        held = sim.read(name)
    except Failed:
        return "unknown"
    if "no_backup" in flags:
        if held is None:
            return "nothing_stored"
        return "stored_despite_error" if held == new else "unknown"
    if held == backup:
        return "unchanged" if backup is not None else "nothing_stored"
    if held == new:
        return "stored_despite_error"
    if "keep_partial" in flags and held is not None:
        return "partial_kept"
    if backup is not None:
        try:
            return "restored" if restore(sim, name, backup) else "unknown"
        except Failed:
            return "unknown"
    return "deleted" if sim.delete(name) == 0 else "unknown"


def transfer(form, store, earlier, rules, memory, flags, stop_after=None, choice=None, second=0, settles=True):
    """Runs one download through the model: (the controller's files afterwards, the tokens, result is 0)."""
    info = FORMS[form]
    targets = plan_of(form, info["source"])
    sim = Simulator(earlier, store, memory, rules)
    checked = second == 0  # a second open value leaves nothing the layer can read back
    backups = {}
    if checked and "no_backup" not in flags:
        for t in targets:
            try:
                backups[t["name"]] = sim.read(t["name"])
            except Failed:
                return sim.files, ["unchanged"], False
    try:
        rc = send(sim, form, targets, choice, stop_after)
    except Stopped:
        if choice == "kill" or not settles:
            return sim.files, None, False
        rc = "stopped"
    tokens = []
    ok = rc == 0
    for t in targets:
        new = image(t)
        if not checked:
            tokens.append("unverified" if rc == 0 else "unknown")
            continue
        if rc == 0:
            if "no_verify" in flags:
                tokens.append("unverified")
                continue
            try:
                held = sim.read(t["name"])
            except Failed:
                tokens.append("unverified")
                ok = False
                continue
            if held == new:
                tokens.append("verified")
                continue
            ok = False
            if "restore_on_mismatch" in flags:
                backup = backups.get(t["name"])
                if backup is not None:
                    tokens.append("restored" if restore(sim, t["name"], backup) else "unknown")
                else:
                    tokens.append("deleted" if sim.delete(t["name"]) == 0 else "unknown")
            else:
                tokens.append("stored_differs")
            continue
        tokens.append(settle(sim, t["name"], backups.get(t["name"]), new, flags))
    return sim.files, tokens, ok


def recover(files, store, earlier, form):
    """A later process settles the intent record left by a killed one: no fault, a fresh link."""
    targets = plan_of(form, FORMS[form]["source"])
    sim = Simulator(files, store, 1 << 20, [])
    tokens = [settle(sim, t["name"], earlier.get(t["name"]), image(t), set()) for t in targets]
    return sim.files, tokens


# ---- The table -----------------------------------------------------------------------------------------


def earlier_files(form):
    if FORMS[form]["send"] == "mpx":
        return {"710": BLOBS["earlier-710"], "720": BLOBS["earlier-720"]}
    return {plan_of(form, FORMS[form]["source"])[0]["name"]: BLOBS["earlier"]}


def earlier_blob(name):
    return {"710": "earlier-710", "720": "earlier-720"}.get(name, "earlier")


def rule_text(rule):
    kind, code, service, n, action, value = rule
    what = f"{code:02X}" + (f":{service:02X}" if service is not None else "")
    shown = f"0x{value:X}" if action != "delay" else str(value)
    return f"link {LINK} {kind} {what} {n} {action} {shown}"


def fault(name, form, has_earlier):
    """The fault plan's rules, the memory, the flags it needs, and the segment a stop follows."""
    targets = plan_of(form, FORMS[form]["source"])
    total = sum(len(t["segments"]) for t in targets)
    first = targets[0]
    # The middle segment of the first target (of the first program of a multi-program file).
    middle = (len(first["segments"]) + 1) // 2
    memory = 1 << 20
    lost = []

    def down(code, service, n, taken=False):
        # The n-th such request is lost (taken: it reaches the controller, its reply does not), and
        # nothing after it gets through.
        return [("request", code, service, n, "receive-error" if taken else "send-error", 0x8011 if taken else 0x8010),
                ("after", code, service, n, "send-error", 0x8010)]

    if name == "none":
        pass
    elif name == "open_refused":
        lost = [("request", 0x3A, None, 1, "status", 0x27)]
    elif name in ("segment_first", "segment_middle", "segment_last"):
        k = {"segment_first": 1, "segment_middle": middle, "segment_last": total}[name]
        lost = [("request", 0x3B, None, k, "status", 0x24)]
    elif name == "memory_full":
        sizes = earlier_files(form)
        total_earlier = sum(len(v) for v in sizes.values())
        own = len(sizes.get(first["name"], b""))
        memory = max(total_earlier, total_earlier - own + len(image(first)) // 2)
    elif name == "close_refused":
        lost = [("request", 0x3C, None, 1, "status", 0x26)]
    elif name == "segment_then_close_refused":
        # A refused segment, then the close after it refused too: the controller kept what it held.
        lost = [("request", 0x3B, None, middle, "status", 0x24), ("request", 0x3C, None, 1, "status", 0x22)]
    elif name == "open_not_acted":
        # The open is answered 0 but not acted on: the segments then find no sequence open.
        lost = [("request", 0x3A, None, 1, "status", 0)]
    elif name == "reply_lost":
        lost = [("request", 0x3B, None, middle, "receive-error", 0x8011)]
    elif name == "backup_lost":
        lost = down(0x3E, None, 2) if has_earlier else down(0x3D, None, 1)
    elif name == "send_lost":
        lost = down(0x3B, None, middle, taken=True)
    elif name == "verify_lost":
        lost = down(0x3D, None, len(targets) + 1)
    elif name == "restore_lost":
        # A reply lost at the middle segment leaves a cut-off copy; the link then goes down as the
        # settling begins to act: at the restore's open (taken, unanswered), or at the delete.
        lost = [("request", 0x3B, None, middle, "receive-error", 0x8011)]
        if has_earlier:
            lost += down(0x3A, None, 2, taken=True)
        else:
            deletes = 1 + (1 if FORMS[form]["send"] == "mpx" else 0)
            lost += down(0xF5, 0x46, deletes, taken=True)
    elif name in ("stop", "kill"):
        pass
    else:
        raise ValueError(name)
    return lost, memory, middle


FAULTS = ["none", "open_refused", "segment_first", "segment_middle", "segment_last", "memory_full", "local_error",
          "close_refused", "backup_lost", "send_lost", "verify_lost", "restore_lost", "stop"]
# More, after defects seen before: a refused segment and close, an open answered but not acted on.
MORE_FAULTS = ["segment_then_close_refused", "open_not_acted"]
STORES = ["close", "clean", "open"]


def describe(files, form, earlier, extra_blobs):
    """What the controller holds, per target: a label and the bytes (a blob and a length)."""
    out = {}
    for t in plan_of(form, FORMS[form]["source"]):
        name = t["name"]
        held = files.get(name)
        new = image(t)
        image_blob = f"image/{form}" + (f"/{name}" if FORMS[form]["send"] == "mpx" else "")
        extra_blobs[image_blob] = new
        if held is None:
            out[name] = {"holds": "absent"}
            continue
        if held == earlier.get(name):
            label = "earlier"
        elif held == new:
            label = "new"
        elif new.startswith(held):
            label = "partial"
        else:
            label = "other"
        for blob in (image_blob, earlier_blob(name)):
            data = extra_blobs.get(blob, BLOBS.get(blob))
            if data.startswith(held):
                out[name] = {"holds": label, "content": blob, "length": len(held)}
                break
        else:
            blob = f"state/{form}/{name}/{len(extra_blobs)}"
            extra_blobs[blob] = held
            out[name] = {"holds": label, "content": blob, "length": len(held)}
    return out


def outcomes(form, store, has_earlier, fault_name, flags, extra_blobs, second=0):
    earlier = earlier_files(form) if has_earlier else {}
    rules, memory, middle = fault(fault_name, form, has_earlier)
    info = FORMS[form]
    if fault_name == "stop":
        choices = info["stop"]
    elif info.get("failure") and fault_name not in ("none",):
        choices = info["failure"]
    else:
        choices = [None]
    found = []
    for choice in choices:
        files, tokens, ok = transfer(form, store, earlier, rules, memory, flags,
                                     stop_after=middle if fault_name == "stop" else None, choice=choice,
                                     second=second)
        entry = {"controller": describe(files, form, earlier, extra_blobs),
                 "holds": sorted(set(tokens)), "result_zero": ok}
        if entry not in found:
            found.append(entry)
    return rules, memory, middle, found


def download_rows(extra_blobs):
    rows = []

    def add(form, store, has_earlier, fault_name, flags=(), second=0, note=None, **extra):
        flags = set(flags)
        info = FORMS[form]
        if fault_name == "local_error":
            rules, memory, middle = [], 1 << 20, None
            earlier = earlier_files(form) if has_earlier else {}
            found = [{"controller": describe(earlier, form, earlier, extra_blobs), "holds": [""],
                      "result_zero": False}]
        else:
            rules, memory, middle, found = outcomes(form, store, has_earlier, fault_name, flags, extra_blobs, second)
        row = {
            "id": "-".join([form, store, "earlier" if has_earlier else "none", fault_name] + sorted(flags)
                           + ([f"second{second}"] if second else []) + ([extra["tag"]] if "tag" in extra else [])),
            "form": form,
            "store": store,
            "earlier": {name: earlier_blob(name) for name in earlier_files(form)} if has_earlier else {},
            "sources": list(info["source"]),
            "fault": fault_name,
            "plan": "; ".join(rule_text(r) for r in rules),
            "memory": memory,
            "flags": sorted(flags),
            "expect": found,
        }
        if fault_name == "local_error":
            row["local_error"] = len(info["source"]) - 1  # this source is a folder, not a file
        if fault_name == "stop":
            row["stop_after"] = middle
            # What the record must say was taken: the segments before the stop, no more.
            first = plan_of(form, info["source"])[0]
            row["accepted"] = {"segments": middle, "bytes": sum(len(s) for s in first["segments"][:middle])}
        if second:
            row["second"] = second
        if "start" in info:
            row["start"] = info["start"]
        if "local_name" in extra:
            row["local_name"] = extra["local_name"]
        if "source_kind" in extra:
            row["source_kind"] = extra["source_kind"]
            row["posix"] = True
        if note:
            row["note"] = note
        rows.append(row)

    for form in FORMS:
        for store in STORES:
            for has_earlier in (True, False):
                for fault_name in FAULTS:
                    if fault_name == "stop" and form not in STEPWISE:
                        continue  # a whole-file call reports nothing until it returns: no stop in the middle
                    add(form, store, has_earlier, fault_name)
                for fault_name in MORE_FAULTS:
                    add(form, store, has_earlier, fault_name)
                # The same cut-off copy, kept as asked; with no backup to compare with; a lost reply alone.
                add(form, store, has_earlier, "reply_lost")
                add(form, store, has_earlier, "reply_lost", ["keep_partial"])
                add(form, store, has_earlier, "segment_middle", ["no_backup"])
                add(form, store, has_earlier, "close_refused", ["no_backup"])
        for has_earlier in (True, False):
            add(form, "close", has_earlier, "none", ["no_verify"])
            add(form, "close", has_earlier, "segment_last", ["restore_on_mismatch"])
            add(form, "open", has_earlier, "segment_last", ["restore_on_mismatch"])
    for form in ("PPP", "PPP2", "PPP_HSL", "PPP_HSL2", "SCRIPT"):
        for has_earlier in (True, False):
            for fault_name in ("none", "segment_middle"):
                add(form, "close", has_earlier, fault_name, second=5,
                    note="a second open value: nothing can be read back, so nothing is backed up, "
                         "verified, restored or deleted")
    # A source that is a FIFO: read once, by one open, as any file.
    for form in ("FILE", "FILE_ASYN", "PPP", "SCRIPT", "MPX", "SEQUENCE"):
        add(form, "close", True, "none", source_kind="fifo", tag="fifo")
    # A file name outside the ANSI code page, for the Windows hosts.
    for form in ("FILE", "GEN_FILE_ASYN", "PPP2", "SCRIPT", "MPX", "SEQUENCE"):
        add(form, "close", True, "none", local_name="Auftr\u00e4ge/\u8ef812.nc", tag="wide")
    return rows


def refused_rows():
    """Downloads refused before the first request: nothing is read or sent."""
    rows = []
    # A file that would need segment 65,536 (short segments), and a device that never ends.
    for form in ("FILE", "PPP", "SEQUENCE"):
        for source, kind in (("big", None), ("zero", "device")):
            if kind and form == "PPP":
                continue
            row = {"id": f"{form}-{source}-refused", "form": form, "store": "close", "sources": [source],
                   "earlier": {str(PROGRAM): "earlier"}, "plan": "", "memory": 1 << 20, "flags": [],
                   "fault": "refused",
                   "expect": [{"controller": {str(PROGRAM): {"holds": "earlier", "content": "earlier",
                                                             "length": len(BLOBS["earlier"])}},
                               "holds": [""], "result_zero": False}]}
            if kind:
                row["source_kind"] = kind
                row["posix"] = True
                row["note"] = "/dev/zero: refused once it passes what the segments can carry"
            else:
                row["note"] = f"{GENERATED['big']['size']} bytes: more than 65,535 segments of 122"
            rows.append(row)
    for form in ("PPP2", "PPP_HSL2"):
        source = FORMS[form]["source"][0]
        for has_earlier in (True, False):
            rows.append({"id": f"{form}-start-beyond-{'earlier' if has_earlier else 'none'}", "form": form,
                         "store": "close", "sources": [source],
                         "earlier": {n: earlier_blob(n) for n in earlier_files(form)} if has_earlier else {},
                         "start": len(BLOBS[source]) + 1, "plan": "", "memory": 1 << 20, "flags": [],
                         "fault": "refused",
                         "expect": [{"controller": {str(PROGRAM): {"holds": "earlier", "content": "earlier",
                                                                   "length": len(BLOBS["earlier"])}}
                                     if has_earlier else {str(PROGRAM): {"holds": "absent"}},
                                     "holds": [""], "result_zero": False}],
                         "note": "a start position beyond the file's end"})
    rows.append({"id": "MPX-without-percent", "form": "MPX", "store": "close", "sources": ["no-percent"],
                 "earlier": {}, "plan": "", "memory": 1 << 20, "flags": [], "fault": "refused",
                 "expect": [{"controller": {}, "holds": [""], "result_zero": False}],
                 "note": "a multi-program file without a \"%\""})
    return rows


def kill_rows(extra_blobs):
    """A process that ends at the middle segment, then recover in a new one: by kill -9, and by a stop that
    skips the settling (a second Ctrl-C), which leaves what the abort left and the intent record."""
    rows = []
    for form in STEPWISE:
        for how in ("kill", "unsettled"):
            for store in STORES:
                for has_earlier in (True, False):
                    earlier = earlier_files(form) if has_earlier else {}
                    _, _, middle = fault("kill", form, has_earlier)
                    lefts, expects = [], []
                    for choice in ["kill"] if how == "kill" else FORMS[form]["stop"]:
                        files, _, _ = transfer(form, store, earlier, [], 1 << 20, set(), stop_after=middle,
                                               choice=choice, settles=False)
                        left = describe(files, form, earlier, extra_blobs)
                        after, tokens = recover(files, store, earlier, form)
                        expect = {"controller": describe(after, form, earlier, extra_blobs),
                                  "holds": sorted(set(tokens)), "result_zero": True}
                        if left not in lefts:
                            lefts.append(left)
                        if expect not in expects:
                            expects.append(expect)
                    row = {
                        "id": f"{form}-{store}-{'earlier' if has_earlier else 'none'}-{how}",
                        "form": form, "store": store, "sources": list(FORMS[form]["source"]),
                        "earlier": {n: earlier_blob(n) for n in earlier} if has_earlier else {},
                        "start": FORMS[form].get("start", 0), "kill_after": middle,
                        "left": lefts, "expect": expects,
                    }
                    if how == "unsettled":
                        # The stopped call says it could not tell, and leaves its intent record.
                        row["level"] = 2
                        row["stopped"] = {"holds": ["unknown"], "result_zero": False}
                    rows.append(row)
    return rows


def upload_rows():
    """Uploads of program 42 (the "upload" content) into targets of every kind."""
    rows = []

    def add(target, expect, form="FILE", plan="", program=True, **extra):
        row = {"id": f"upload-{form}-{target}" + (f"-{extra['tag']}" if "tag" in extra else "")
                     + ("-fails" if plan else ""),
               "form": form, "target": target, "program": program, "plan": plan, "expect": expect}
        row.update({k: v for k, v in extra.items() if k != "tag"})
        rows.append(row)

    content = {"content": "upload"}
    add("absent", dict(result_zero=True, file=content))
    add("regular", dict(result_zero=True, file=content, mode=0o600))
    add("readonly", dict(as_root=dict(result_zero=True, file=content, mode=0o400),
                         as_user=dict(result_zero=False, file={"content": "upload-old"}, mode=0o400)))
    add("symlink", dict(result_zero=False, file="untouched"), posix=True)
    add("hardlink", dict(result_zero=True, file=content, other={"content": "upload-old"}), posix=True)
    add("fifo", dict(result_zero=True, reader=content), posix=True)
    add("devnull", dict(result_zero=True), posix=True, root=True)
    add("directory", dict(result_zero=False, file="untouched"))
    add("stdout", dict(result_zero=True, stdout=content))
    add("absent", dict(result_zero=True, file=content), local_name="Auftr\u00e4ge/\u8ef812.nc", tag="wide")
    fails = "link 1 request 3E 2 status 0x24"
    add("regular", dict(result_zero=False, file={"content": "upload-old"}, mode=0o600), plan=fails)
    add("absent", dict(result_zero=False, file=None), plan=fails)
    add("fifo", dict(result_zero=False, reader=None), plan=fails, posix=True)
    add("stdout", dict(result_zero=False, stdout=None), plan=fails)
    add("regular", dict(result_zero=False, file={"content": "upload-old"}, mode=0o600), program=False,
        tag="no-such-program")
    for form in ("GEN_FILE", "FILE_ASYN", "GEN_FILE_ASYN", "GEN_FILE_ASYN_TIMEOUT", "SEQUENCE", "GEN_SEQUENCE"):
        add("regular", dict(result_zero=True, file=content, mode=0o600), form=form)
    # The program's first block, its line end made CR LF, in front of the program.
    add("regular", dict(result_zero=True, file={"content": "upload-numbered"}, mode=0o600), form="FILE_NUMBER")
    return rows


def mark_subset(rows, key):
    """One row per form and outcome (the first), and every row with a wide file name."""
    seen = set()
    for row in rows:
        outcome = key(row)
        if outcome not in seen or "local_name" in row:
            row["subset"] = True
            seen.add(outcome)


def build():
    extra = {}
    downloads = download_rows(extra) + refused_rows()
    mark_subset(downloads, lambda row: (row["form"], row["expect"][0]["holds"][0]))
    kills = kill_rows(extra)
    mark_subset(kills, lambda row: (row["form"], row.get("level", 9)))
    uploads = upload_rows()
    mark_subset(uploads, lambda row: (row["form"], row["target"], row["plan"] != ""))
    upload = BLOBS["upload"]
    first_line = upload.split(b"\r\n", 1)[0]
    extra["upload-numbered"] = first_line + b"\r\n" + upload
    blobs = {name: data.decode("latin-1") for name, data in {**BLOBS, **extra}.items()}
    ids = [r["id"] for r in downloads + kills + uploads]
    assert len(ids) == len(set(ids)), "ids repeat"
    return {
        "about": ("The transfer cases of zel2host, written by make_cases.py from a model of the simulator, "
                  "the library's drivers and the layer's rules: read by the C host (case_host) and by "
                  "run_cases.py for the tool. Each download row runs in a fresh controller folder and state "
                  "folder; its earlier programs are stored first on another link; plans name link 1, the "
                  "transfer's. expect lists the outcomes the rules allow (more than one where the layer "
                  "chooses what to send after a failure or a stop): what the controller holds, per file of "
                  "its folder (a blob and a length), the outcome tokens allowed, and whether the result is 0."),
        "link": LINK,
        "program": PROGRAM,
        "designation": {"high": DESIGNATION[0], "middle": DESIGNATION[1], "low": DESIGNATION[2],
                        "name": DESIGNATION[3]},
        "timeout": 100,
        "blobs": blobs,
        "generated": GENERATED,
        "downloads": downloads,
        "kills": kills,
        "uploads": uploads,
    }


def main():
    table = build()
    # One row a line, so that a change to the rules shows as the rows it changes.
    parts = []
    for key, value in table.items():
        if isinstance(value, list):
            inner = ",\n".join("  " + json.dumps(row, ensure_ascii=False) for row in value)
            parts.append(f" {json.dumps(key)}: [\n{inner}\n ]")
        elif isinstance(value, dict) and key == "blobs":
            inner = ",\n".join(f"  {json.dumps(k)}: {json.dumps(v, ensure_ascii=False)}" for k, v in value.items())
            parts.append(f" {json.dumps(key)}: {{\n{inner}\n }}")
        else:
            parts.append(f" {json.dumps(key)}: {json.dumps(value, ensure_ascii=False)}")
    text = "{\n" + ",\n".join(parts) + "\n}\n"
    json.loads(text)
    path = Path(__file__).with_name("cases.json")
    if "--check" in sys.argv[1:]:
        if path.read_text(encoding="utf-8") != text:
            print(f"{path.name} is not what make_cases.py writes: run it again", file=sys.stderr)
            return 1
        return 0
    path.write_text(text, encoding="utf-8")
    print(f"{path.name}: {len(table['downloads'])} downloads, {len(table['kills'])} kills, "
          f"{len(table['uploads'])} uploads")
    return 0


if __name__ == "__main__":
    sys.exit(main())
