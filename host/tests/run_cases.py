#!/usr/bin/env python3
"""Runs the case table (cases.json) through the tool: each row a `zel2 --sim --json` command (or a few) in a
fresh controller folder and state folder, checked by its exit code, the outcome token it reports
(data.controller_holds) and what the controller's folder holds afterwards, byte for byte.

The earlier programs are put into the controller's folder as its own files (a numbered program is the file
named by its number, a designated one gen-HH-MM-LL-NAME). A stop is a SIGINT while the fault plan holds up
the segment after the middle one; a kill is a SIGKILL there, followed by `zel2 recover`.

usage: run_cases.py --tool PATH [--subset] [--match TEXT] [--kind downloads|kills|uploads] [--jobs N]
                    [--keep] [--work FOLDER] [--wine WINE]
--subset: the rows the table marks (one per form and outcome, and those with a wide file name);
--wine: the tool is a Windows program run by WINE (paths given as Z:\\...; the rows that need POSIX file
kinds or signals are left out).
"""

import argparse
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
EXIT_INTERRUPTED = 130
ROW_SECONDS = 120
DELAY_MS = 700  # how long the fault plan holds up the segment a signal must land in
SIGNAL_AFTER = 0.15  # seconds from the answer of the segment before to each signal
SIGNAL_JOBS = 16


class Runner:
    def __init__(self, args, table):
        self.args = args
        self.table = table
        self.blobs = {name: text.encode("latin-1") for name, text in table["blobs"].items()}
        self.link = table["link"]
        self.program = table["program"]
        d = table["designation"]
        self.designation = [str(d["high"]), str(d["middle"]), str(d["low"]), "--name", d["name"]]
        self.generic_file = f"gen-{d['high']:02X}-{d['middle']:02X}-{d['low']:02X}-{d['name']}"

    # ---- Paths and processes --------------------------------------------------------------

    def shown(self, path):
        """A path as the tool is given it."""
        if not self.args.wine:
            return str(path)
        return "Z:" + str(path).replace("/", "\\")

    def command(self, arguments):
        base = [self.args.wine, self.args.tool] if self.args.wine else [self.args.tool]
        return base + ["--sim", "--json", "--link", str(self.link)] + arguments

    def environment(self, row, folder, plan, trace=None):
        env = dict(os.environ)
        for name in [n for n in env if n.startswith("ZEL2_SIM_") or n.startswith("ZEL2_TRACE")]:
            del env[name]
        env["ZEL2_SIM_DIR"] = self.shown(folder / "controller")
        env["ZEL2_STATE_DIR"] = self.shown(folder / "state")
        env["ZEL2_SIM_STORE"] = row.get("store", "close")
        env["ZEL2_SIM_MEMORY"] = str(row.get("memory", 1 << 20))
        if plan:
            env["ZEL2_SIM_FAULTS"] = plan
        if trace is not None:
            env["ZEL2_SIM_TRACE"] = self.shown(trace)
        return env

    @staticmethod
    def record(stdout):
        """The command's JSON record: the last line of standard output that is one."""
        for line in reversed(stdout.decode("utf-8", "replace").splitlines()):
            line = line.strip()
            if line.startswith("{"):
                try:
                    return json.loads(line)
                except ValueError:
                    continue
        return None

    def run(self, arguments, env, stdin=None):
        # Wine itself now and then fails to start a program: that run is started again.
        for _ in range(3):
            done = subprocess.run(self.command(arguments), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=ROW_SECONDS)
            if not self.args.wine or b"ShellExecuteEx failed" not in done.stdout + done.stderr:
                break
        return done.returncode, done.stdout, done.stderr

    def interrupted(self, arguments, env, trace, after, sig, times=1):
        """Runs the tool until segment `after` of link's download is answered, then sends sig (times times,
        SIGNAL_AFTER apart)."""
        process = subprocess.Popen(self.command(arguments), env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        reply = re.compile(rf"^link={self.link} op=(7|15)\b.* reply=3B", re.M)
        deadline = time.monotonic() + ROW_SECONDS
        sent = False
        while process.poll() is None and time.monotonic() < deadline:
            text = trace.read_text(errors="replace") if trace.exists() else ""
            if len(reply.findall(text)) >= after:
                for _ in range(times):
                    time.sleep(SIGNAL_AFTER)  # into the next segment's delay
                    process.send_signal(sig)
                sent = True
                break
            time.sleep(0.01)
        try:
            out, err = process.communicate(timeout=ROW_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
        return process.returncode, out, err, sent

    # ---- The controller --------------------------------------------------------------------

    def seed(self, folder, earlier):
        controller = folder / "controller"
        controller.mkdir(parents=True, exist_ok=True)
        for name, blob in earlier.items():
            (controller / name).write_bytes(self.blobs[blob])

    @staticmethod
    def programs(folder):
        controller = folder / "controller"
        if not controller.is_dir():
            return {}
        return {p.name: p.read_bytes() for p in controller.iterdir() if not p.name.startswith(".") and p.is_file()}

    def controller_differs(self, want, folder):
        held = self.programs(folder)
        for name, expect in want.items():
            if expect["holds"] == "absent":
                if name in held:
                    return f"{name} holds {len(held[name])} bytes, wanted none"
                continue
            if name not in held:
                return f"{name} is absent, wanted {expect['holds']}"
            wanted = self.blobs[expect["content"]][:expect["length"]]
            if held[name] != wanted:
                same = 0
                while same < min(len(wanted), len(held[name])) and wanted[same] == held[name][same]:
                    same += 1
                return (f"{name} holds {len(held[name])} bytes, wanted {expect['holds']} ({len(wanted)} bytes of "
                        f"{expect['content']}); they agree in the first {same}")
        for name, data in held.items():
            if name not in want:
                return f"the controller holds {name} ({len(data)} bytes) too"
        return ""

    def outcome_differs(self, expect, exit_code, token, folder, stopped=False):
        first = ""
        for allowed in expect:
            if allowed["result_zero"]:
                why = "" if exit_code == 0 else f"exit {exit_code}, wanted 0"
            else:
                want = EXIT_INTERRUPTED if stopped else 1
                why = "" if exit_code == want else f"exit {exit_code}, wanted {want}"
            if not why and token not in allowed["holds"]:
                why = f"token \"{token}\", wanted {allowed['holds']}"
            if not why:
                why = self.controller_differs(allowed["controller"], folder)
            if not why:
                return ""
            first = first or why
        return first + (f" (nor does any of the {len(expect)} outcomes allowed match)" if len(expect) > 1 else "")

    @staticmethod
    def told(exit_code, record, stderr):
        data = (record or {}).get("data", {})
        text = f"exit {exit_code}, controller_holds {data.get('controller_holds')!r}"
        if record is None:
            text += ", no JSON record; standard error: " + stderr.decode("utf-8", "replace").strip()[-600:]
        else:
            text += f", code {record.get('code')}, detail {record.get('detail', record.get('status'))!r}"
        return text

    # ---- Downloads ---------------------------------------------------------------------------

    def source_bytes(self, name):
        made = self.table.get("generated", {}).get(name)
        if made is None:
            return self.blobs[name]
        line = made["line"].encode("latin-1")
        return (line * (made["size"] // len(line) + 1))[:made["size"]]

    def sources(self, row, folder):
        """The row's sources in its local folder; a writer thread for one that is a FIFO."""
        local = folder / "local"
        paths = []
        writer = None
        for i, name in enumerate(row["sources"]):
            last = i == len(row["sources"]) - 1
            kind = row.get("source_kind") if last else None
            path = local / f"{name}.nc"
            if "local_name" in row and last:
                path = local / row["local_name"]
            path.parent.mkdir(parents=True, exist_ok=True)
            if row.get("local_error") == i:
                path.mkdir(parents=True, exist_ok=True)
            elif kind == "device":
                path = Path("/dev/zero")
            elif kind == "fifo":
                os.mkfifo(path, 0o600)
                writer = FifoWriter(path, self.source_bytes(name))
            else:
                path.write_bytes(self.source_bytes(name))
            paths.append(self.shown(path))
        return paths, writer

    def download_arguments(self, row, paths):
        form = row["form"]
        p = str(self.program)
        second = ["--second", str(row["second"])] if row.get("second") else []
        start = ["--start", str(row["start"])] if row.get("start") else []
        by_form = {
            "FILE": ["download", p, *paths],
            "FILE_ASYN": ["download", p, *paths, "--stepwise"],
            "GEN_FILE": ["download-gen", *self.designation, *paths, "--whole"],
            "GEN_FILE_ASYN": ["download-gen", *self.designation, *paths],
            "GEN_FILE_ASYN_TIMEOUT": ["download-gen", *self.designation, *paths, "--timeout",
                                      str(self.table["timeout"])],
            "PPP": ["download-ppp", p, *paths, *second],
            "PPP2": ["download-ppp", p, *paths, *second, *start],
            "PPP_HSL": ["download-ppp", p, *paths, "--long", *second],
            "PPP_HSL2": ["download-ppp", p, *paths, "--long", *second, *start],
            "SCRIPT": ["download-script", p, *paths, *second],
            "MPX": ["download-mpx", *paths],
            "SEQUENCE": ["sequence", "download", p, *paths, *second],
            "GEN_SEQUENCE": ["sequence", "download-gen", *self.designation, *paths],
        }
        flags = {"no_backup": "--no-backup", "no_verify": "--no-verify",
                 "restore_on_mismatch": "--restore-on-mismatch", "keep_partial": "--keep-partial"}
        # The tool's own header guard looks at a source before the layer reads it, which a FIFO does not
        # allow: --force leaves the source to the layer's one read.
        guard = ["--force"] if row.get("source_kind") == "fifo" and form in ("FILE_ASYN", "PPP", "PPP2", "PPP_HSL",
                                                                             "PPP_HSL2", "SCRIPT") else []
        return by_form[form] + guard + [flags[f] for f in row.get("flags", [])]

    def download(self, row, folder):
        if self.args.wine and row.get("posix"):
            return "skipped: a POSIX file kind"
        self.seed(folder, row["earlier"])
        paths, writer = self.sources(row, folder)
        try:
            return self.download_checked(row, folder, paths)
        finally:
            if writer is not None:
                writer.finish()

    def download_checked(self, row, folder, paths):
        arguments = self.download_arguments(row, paths)
        plan = row.get("plan", "")
        stop = row.get("stop_after")
        if stop is not None:
            if self.args.wine:
                return "skipped: a signal to a Windows program"
            # The signal lands while segment stop is held up; it is taken, and the layer stops after it.
            plan = "; ".join(p for p in (plan, f"link {self.link} request 3B {stop} delay {DELAY_MS}") if p)
            trace = folder / "trace.txt"
            code, out, err, sent = self.interrupted(arguments, self.environment(row, folder, plan, trace), trace,
                                                    stop - 1, signal.SIGINT)
            if not sent:
                return f"the download ended before segment {stop} was answered: " + self.told(code, self.record(out), err)
        else:
            code, out, err = self.run(arguments, self.environment(row, folder, plan))
        record = self.record(out)
        token = ((record or {}).get("data") or {}).get("controller_holds", "")
        why = self.outcome_differs(row["expect"], code, token, folder, stopped=stop is not None)
        if stop is not None and record is not None:
            data = record.get("data", {})
            if not record.get("interrupted", False):
                why = why or "the record does not say it was interrupted"
            elif data.get("accepted_bytes") != row["accepted"]["bytes"]:
                why = why or f"accepted_bytes {data.get('accepted_bytes')}, wanted {row['accepted']['bytes']}"
        return f"{why}; got {self.told(code, record, err)}" if why else ""

    def kill(self, row, folder):
        """kill -9 at the middle segment, or a second Ctrl-C there (the stop without the settling), then
        recover."""
        if self.args.wine:
            return "skipped: a signal to a Windows program"
        self.seed(folder, row["earlier"])
        paths, writer = self.sources(row, folder)
        arguments = self.download_arguments(row, paths)
        after = row["kill_after"]
        trace = folder / "trace.txt"
        unsettled = "level" in row
        if unsettled:
            # Both interrupts land while segment `after` is held up; it is taken, then the layer stops.
            plan = f"link {self.link} request 3B {after} delay {DELAY_MS}"
            code, out, err, sent = self.interrupted(arguments, self.environment(row, folder, plan, trace), trace,
                                                    after - 1, signal.SIGINT, times=2)
            record = self.record(out)
            data = (record or {}).get("data", {})
            want = row["stopped"]
            if not sent or code != EXIT_INTERRUPTED or data.get("controller_holds", "") not in want["holds"] \
                    or not data.get("intent"):
                return ("the stop without settling: wanted exit 130, a token of " + str(want["holds"]) +
                        " and the intent record named; got " + self.told(code, record, err))
        else:
            # The simulator dies with the process: the segment held up when the signal lands never arrives.
            plan = f"link {self.link} request 3B {after + 1} delay {DELAY_MS}"
            code, out, err, sent = self.interrupted(arguments, self.environment(row, folder, plan, trace), trace,
                                                    after, signal.SIGKILL)
            if not sent or code != -signal.SIGKILL:
                return f"the download was not killed at segment {after}: " + self.told(code, self.record(out), err)
        if writer is not None:
            writer.finish()
        lefts = [self.controller_differs(left, folder) for left in row["left"]]
        if all(lefts):
            return "before recover: " + lefts[0]
        code, out, err = self.run(["recover"], self.environment(row, folder, ""))
        record = self.record(out)
        token = ((record or {}).get("data") or {}).get("controller_holds", "")
        why = self.outcome_differs(row["expect"], code, token, folder)
        if not why and (record or {}).get("data", {}).get("intent"):
            why = "the intent record is left: " + record["data"]["intent"]
        return f"after recover: {why}; got {self.told(code, record, err)}" if why else ""

    # ---- Uploads -------------------------------------------------------------------------------

    def upload_arguments(self, form, target):
        p = str(self.program)
        return {
            "FILE": ["upload", p, target, "--whole"],
            "FILE_ASYN": ["upload", p, target],
            "FILE_NUMBER": ["upload", p, target, "--header-block"],
            "GEN_FILE": ["upload-gen", *self.designation, target, "--whole"],
            "GEN_FILE_ASYN": ["upload-gen", *self.designation, target],
            "GEN_FILE_ASYN_TIMEOUT": ["upload-gen", *self.designation, target, "--timeout", str(self.table["timeout"])],
            "SEQUENCE": ["sequence", "upload", p, target],
            "GEN_SEQUENCE": ["sequence", "upload-gen", *self.designation, target],
        }[form]

    def upload(self, row, folder):
        kind = row["target"]
        if self.args.wine and row.get("posix"):
            return "skipped: a POSIX file kind"
        # A Windows program has no root that may write a read-only file.
        as_root = hasattr(os, "geteuid") and os.geteuid() == 0 and not self.args.wine
        if row.get("root") and not as_root:
            return "skipped: needs root"
        expect = row["expect"]
        if "as_root" in expect:
            expect = expect["as_root"] if as_root else expect["as_user"]
        remote = self.generic_file if row["form"].startswith("GEN_") else str(self.program)
        self.seed(folder, {remote: "upload"} if row.get("program", True) else {})
        local = folder / "local"
        local.mkdir(parents=True, exist_ok=True)
        target = local / row.get("local_name", "target.nc")
        target.parent.mkdir(parents=True, exist_ok=True)
        old = self.blobs["upload-old"]
        entries = set()
        reader = None
        path = self.shown(target)
        if kind in ("regular", "readonly"):
            target.write_bytes(old)
            target.chmod(0o600 if kind == "regular" else 0o400)
        elif kind == "directory":
            target.mkdir()
        elif kind == "stdout":
            path = "-"
        elif kind == "devnull":
            path = "/dev/null"
        elif kind == "symlink":
            (local / "real.nc").write_bytes(old)
            target.symlink_to("real.nc")
            entries.add("real.nc")
        elif kind == "hardlink":
            (local / "other.nc").write_bytes(old)
            os.link(local / "other.nc", target)
            entries.add("other.nc")
        elif kind == "fifo":
            os.mkfifo(target, 0o600)
            reader = FifoReader(target)
        stays = kind not in ("absent", "stdout", "devnull")
        if stays or (kind == "absent" and expect.get("file") is not None):
            entries.add(target.name)

        code, out, err = self.run(self.upload_arguments(row["form"], path), self.environment(row, folder, row["plan"]))
        # With FILE "-" the program goes to standard output and the record to standard error.
        record = self.record(err if kind == "stdout" else out)
        problems = []
        if (code == 0) != expect["result_zero"]:
            problems.append(f"exit {code}")
        if isinstance(expect.get("file"), dict) or (expect.get("file", "") is None):
            want = expect["file"]
            got = target.read_bytes() if target.is_file() else None
            if want is None and got is not None:
                problems.append("FILE exists")
            elif want is not None and got != self.blobs[want["content"]]:
                problems.append(f"FILE holds {None if got is None else len(got)} bytes, wanted {want['content']}")
        # Windows keeps no POSIX mode: under Wine a file's mode says nothing.
        if ("mode" in expect and not self.args.wine and target.exists()
                and stat.S_IMODE(target.lstat().st_mode) != expect["mode"]):
            problems.append(f"mode {oct(stat.S_IMODE(target.lstat().st_mode))}, wanted the earlier file's")
        if kind == "stdout":
            wanted = b"" if expect["stdout"] is None else self.blobs[expect["stdout"]["content"]]
            if out != wanted:
                problems.append(f"standard output got {len(out)} bytes, wanted {len(wanted)}")
        if kind == "symlink" and (not target.is_symlink() or (local / "real.nc").read_bytes() != old):
            problems.append("the link or its file changed")
        if kind == "hardlink" and (local / "other.nc").read_bytes() != old:
            problems.append("the file's other name changed")
        if kind == "fifo":
            got = reader.finish()
            wanted = b"" if expect["reader"] is None else self.blobs[expect["reader"]["content"]]
            if got != wanted:
                problems.append(f"the FIFO's reader got {len(got)} bytes, wanted {len(wanted)}")
            if not stat.S_ISFIFO(target.lstat().st_mode):
                problems.append("the FIFO was replaced")
        if kind == "devnull" and not stat.S_ISCHR(os.lstat("/dev/null").st_mode):
            problems.append("/dev/null is no longer a device")
        if kind == "directory" and (not target.is_dir() or any(target.iterdir())):
            problems.append("the folder was changed")
        if kind != "devnull":
            left = {p.name for p in target.parent.iterdir()}
            if left != entries:
                problems.append(f"the target's folder holds {sorted(left)}")
        if not problems:
            return ""
        return "; ".join(problems) + "; got " + self.told(code, record, err)


class FifoWriter:
    """Writes bytes into a FIFO for its first reader, on a thread of its own."""

    def __init__(self, path, data):
        self.path = path
        self.data = data
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.write, daemon=True)
        self.thread.start()

    def write(self):
        try:
            with open(self.path, "wb") as fifo:
                fifo.write(self.data)
        except OSError:
            pass
        finally:
            self.done.set()

    def finish(self):
        # A reader that never came is played once the writer waits for it, so that the writer ends.
        while not self.done.is_set():
            try:
                reader = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.001)
                continue
            self.thread.join(ROW_SECONDS)
            os.close(reader)
            break
        self.thread.join(ROW_SECONDS)


class FifoReader:
    """Reads a FIFO from its first writer to its last, on a thread of its own."""

    def __init__(self, path):
        self.path = path
        self.data = b""
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        try:
            with open(self.path, "rb") as fifo:
                self.data = fifo.read()
        finally:
            self.done.set()

    def finish(self):
        # A writer that never came is played once the reader waits for it, so that the reader ends.
        while not self.done.is_set():
            try:
                os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
                break
            except OSError:
                time.sleep(0.001)
        self.thread.join(ROW_SECONDS)
        return self.data


def main():
    parser = argparse.ArgumentParser(description="Runs the case table through the tool.")
    parser.add_argument("--tool", required=True, help="the zel2 tool")
    parser.add_argument("--table", default=str(HERE / "cases.json"))
    parser.add_argument("--subset", action="store_true", help="one row per form and outcome")
    parser.add_argument("--match", default="", help="only rows whose id holds this")
    parser.add_argument("--kind", choices=["downloads", "kills", "uploads"])
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    parser.add_argument("--work", help="the rows' folders (default: a temporary folder, removed)")
    parser.add_argument("--keep", action="store_true", help="keep the folders of rows that pass too")
    parser.add_argument("--wine", help="the tool is a Windows program run by this")
    args = parser.parse_args()
    table = json.loads(Path(args.table).read_text(encoding="utf-8"))
    runner = Runner(args, table)
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="zel2-cases-"))
    work.mkdir(parents=True, exist_ok=True)

    jobs = []
    for kind in ("downloads", "kills", "uploads"):
        if args.kind and args.kind != kind:
            continue
        for index, row in enumerate(table[kind]):
            if args.subset and not row.get("subset"):
                continue
            if args.match and args.match not in row["id"]:
                continue
            jobs.append((kind, index, row))

    def one(job):
        kind, index, row = job
        folder = work / f"{kind}-{index}"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "controller").mkdir(parents=True)
        try:
            report = {"downloads": runner.download, "kills": runner.kill, "uploads": runner.upload}[kind](row, folder)
        except Exception as e:  # a row that cannot run is a failure of its own, not the end of the run
            report = f"the runner failed: {type(e).__name__}: {e}"
        if not report and not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
        return row["id"], report

    # Rows that wait for a signal to land mostly sleep: they get a pool of their own, wider than the cores.
    waiting = [job for job in jobs if job[0] == "kills" or "stop_after" in job[2]]
    busy = [job for job in jobs if job not in waiting]
    passed = failed = skipped = 0
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool, \
            ThreadPoolExecutor(max_workers=max(SIGNAL_JOBS, args.jobs)) as sleepers:
        futures = [pool.submit(one, job) for job in busy] + [sleepers.submit(one, job) for job in waiting]
        for row_id, report in (future.result() for future in futures):
            if not report:
                passed += 1
            elif report.startswith("skipped: "):
                skipped += 1
                print(f"SKIP {row_id}: {report[9:]}")
            else:
                failed += 1
                print(f"FAIL {row_id}: {report}", flush=True)
    print(f"{passed + failed + skipped} rows: {passed} passed, {failed} failed, {skipped} skipped")
    if not args.work and not args.keep and failed == 0:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
