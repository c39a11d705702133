#!/usr/bin/env python3
"""Runs rows of the case table (host/tests/cases.json) through the Pascal class, one process a row.

    cases.py --table CASES_JSON --work FOLDER --pick outcome|wine [--wine] [--wide] -- COMMAND...

COMMAND is the zel2_cases program (wine and the .exe for the Windows build); it runs in the row's folder with
the row file's name behind it. Each row gets a fresh controller folder and state folder, its earlier programs
and its local files; the simulator's settings go in the environment. What the program reports, and what the
controller and the local files hold afterwards, must be one of the outcomes the row allows. The table holds the
rules; this only sets rows up and compares.

--pick outcome: one download row per outcome token the class can reach, the rows refused before anything is
sent, every upload row this machine can set up, and one kill with its recovery. --pick wine: the table's subset
(one row per form and outcome) of the forms the class offers. --wide: every local file gets a name outside the
ANSI code page. --wine: paths in the environment as Wine's drive Z: names them.
"""

import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import threading
from pathlib import Path

# The class's method for each form of the table, downloads and uploads; the sequence forms have none.
DOWNLOADS = {
    "FILE": "Download", "GEN_FILE": "DownloadGenericWhole", "FILE_ASYN": "DownloadStepwise",
    "GEN_FILE_ASYN": "DownloadGeneric", "GEN_FILE_ASYN_TIMEOUT": "DownloadGenericTimeOut",
    "PPP": "DownloadPartProgram", "PPP2": "DownloadPartProgramFrom", "PPP_HSL": "DownloadPartProgram",
    "PPP_HSL2": "DownloadPartProgramFrom", "SCRIPT": "DownloadScript", "MPX": "DownloadMpx",
}
UPLOADS = {
    "FILE": "UploadWhole", "GEN_FILE": "UploadGenericWhole", "FILE_ASYN": "Upload", "GEN_FILE_ASYN": "UploadGeneric",
    "GEN_FILE_ASYN_TIMEOUT": "UploadGenericTimeOut", "FILE_NUMBER": "UploadWithHeader",
}
DESIGNATED = {"GEN_FILE", "GEN_FILE_ASYN", "GEN_FILE_ASYN_TIMEOUT"}
LONG = {"PPP_HSL", "PPP_HSL2"}
TIMED = {"GEN_FILE_ASYN_TIMEOUT"}
FLAGS = {"no_backup": "backup=0", "no_verify": "verify=0", "restore_on_mismatch": "restore-on-mismatch=1",
         "keep_partial": "keep-partial=1"}
WIDE_FOLDER = "Auftr\u00e4ge"


class Runner:
    def __init__(self, table, work, command, wine, wide):
        self.table, self.work, self.command, self.wine, self.wide = table, work, command, wine, wide
        self.blobs = {name: text.encode("latin-1") for name, text in table["blobs"].items()}
        # The sources the table describes by their size and the line they repeat.
        for name, made in table.get("generated", {}).items():
            line = made["line"].encode("latin-1")
            self.blobs[name] = (line * (made["size"] // len(line) + 1))[:made["size"]]
        self.failures = []

    # ---- What a row is run with ----

    def native(self, path):
        """A path as the program sees it: Wine's Z: name of the folder, or the path itself."""
        path = os.path.abspath(path)
        return "Z:" + path.replace("/", "\\") if self.wine else path

    def relative(self, name):
        return name.replace("/", "\\") if self.wine else name

    def target(self, form):
        d = self.table["designation"]
        if form in DESIGNATED:
            return "gen-%02X-%02X-%02X-%s" % (d["high"], d["middle"], d["low"], d["name"])
        return str(self.table["program"])

    def local_name(self, row, k):
        if k == 0 and "local_name" in row:
            return row["local_name"]
        if self.wide:
            return "%s/\u8ef8%d.nc" % (WIDE_FOLDER, k)
        return "source%d.nc" % k

    def arguments(self, row, method):
        form = row["form"]
        lines = ["method=" + method, "link=%d" % self.table["link"], "program=%d" % self.table["program"]]
        if form in DESIGNATED:
            d = self.table["designation"]
            lines += ["high=%d" % d["high"], "middle=%d" % d["middle"], "low=%d" % d["low"], "name=" + d["name"]]
        if form in TIMED:
            lines.append("timeout=%d" % self.table["timeout"])
        if form in LONG:
            lines.append("long=1")
        for key in ("start", "second"):
            if row.get(key):
                lines.append("%s=%d" % (key, row[key]))
        lines += [FLAGS[flag] for flag in row.get("flags", [])]
        return lines

    def prepare(self, row):
        folder = self.work / row["id"]
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "controller").mkdir(parents=True)
        for name, blob in row.get("earlier", {}).items():
            (folder / "controller" / name).write_bytes(self.blobs[blob])
        return folder

    def environment(self, folder, row):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZEL2_")}
        env.update(ZEL2_SIM_DIR=self.native(folder / "controller"), ZEL2_STATE_DIR=self.native(folder / "state"),
                   ZEL2_SIM_BUSY="1")
        if row.get("store"):
            env["ZEL2_SIM_STORE"] = row["store"]
        if row.get("plan"):
            env["ZEL2_SIM_FAULTS"] = row["plan"]
        if row.get("memory"):
            env["ZEL2_SIM_MEMORY"] = str(row["memory"])
        return env

    def run(self, folder, row, lines):
        """Runs the program on the row file of lines; its exit status and standard output, and its report. Its
        output goes to files, not pipes: a wineserver that the program starts keeps a pipe open."""
        (folder / "row.txt").write_text("\n".join(lines + ["report=report.txt"]) + "\n", encoding="utf-8")
        report = folder / "report.txt"
        if report.exists():
            report.unlink()
        with open(folder / "stdout.bin", "wb") as stdout, open(folder / "stderr.txt", "wb") as stderr:
            process = subprocess.run(self.command + ["row.txt"], cwd=folder, env=self.environment(folder, row),
                                     stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, timeout=120)
        process.stdout = (folder / "stdout.bin").read_bytes()
        told = {}
        if report.exists():
            for line in report.read_text(encoding="utf-8", errors="replace").splitlines():
                key, _, value = line.partition("=")
                told[key] = value
        return process, told

    # ---- What came of it ----

    def holds(self, folder, wanted):
        """Why the controller's folder differs from wanted (name: absent, or a blob's first bytes), or ''."""
        for name, want in wanted.items():
            path = folder / "controller" / name
            if want["holds"] == "absent":
                if path.exists():
                    return "%s exists (%d bytes), none expected" % (name, path.stat().st_size)
                continue
            expected = self.blobs[want["content"]][:want["length"]]
            if not path.exists():
                return "%s is absent, %s (%d bytes) expected" % (name, want["holds"], len(expected))
            if path.read_bytes() != expected:
                return "%s holds %d bytes, not %s (%d bytes)" % (name, path.stat().st_size, want["holds"],
                                                                 len(expected))
        return ""

    def judge(self, row, folder, told, alternatives):
        if "returned" not in told:
            return "no report (%s)" % (told.get("argument-error") or "the program failed")
        why = []
        for want in alternatives:
            problems = []
            if told["holds"] not in want["holds"]:
                problems.append("holds %r, not %s" % (told["holds"], " or ".join(map(repr, want["holds"]))))
            if (told["returned"] == "0") != want["result_zero"]:
                problems.append("returned %s" % told["returned"])
            mismatch = self.holds(folder, want["controller"])
            if mismatch:
                problems.append(mismatch)
            if not problems:
                return ""
            why.append(", ".join(problems))
        return "; ".join(why) + " (" + told.get("message", "") + ")"

    def note(self, row, problem):
        if problem:
            self.failures.append(row["id"])
            print("FAIL %s: %s" % (row["id"], problem))
        else:
            print("ok   %s" % row["id"])

    # ---- The three tables ----

    def download(self, row):
        folder = self.prepare(row)
        lines = self.arguments(row, DOWNLOADS[row["form"]])
        for k, blob in enumerate(row["sources"]):
            name = self.local_name(row, k)
            path = folder / name
            path.parent.mkdir(parents=True, exist_ok=True)
            if row.get("local_error") == k:
                path.mkdir()  # a folder where a file is named: the local file cannot be read
            elif row.get("source_kind") == "device" and k == len(row["sources"]) - 1:
                name = "/dev/zero"  # endless: refused once it passes what the segments can carry
            else:
                path.write_bytes(self.blobs[blob])
            lines.append("path=" + self.relative(name))
        if row.get("stop_after"):
            lines.append("cancel-at=%d" % row["stop_after"])
        _, told = self.run(folder, row, lines)
        problem = self.judge(row, folder, told, row["expect"])
        if not problem and row.get("stop_after") and told.get("stopped") != "1":
            problem = "a stopped transfer's outcome does not say it was stopped"
        self.note(row, problem)

    def kill(self, row):
        folder = self.prepare(row)
        lines = self.arguments(row, DOWNLOADS[row["form"]])
        for k, blob in enumerate(row["sources"]):
            name = self.local_name(row, k)
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(self.blobs[blob])
            lines.append("path=" + self.relative(name))
        process, told = self.run(folder, row, lines + ["kill-at=%d" % row["kill_after"]])
        problem = ""
        if process.returncode == 0 or "returned" in told:
            problem = "the process was not killed mid-transfer"
        else:
            lefts = [self.holds(folder, left) for left in row["left"]]
            if all(lefts):
                problem = "left: " + "; or ".join(lefts)
        if not problem:
            _, told = self.run(folder, row, ["method=Recover", "link=%d" % self.table["link"]])
            problem = self.judge(row, folder, told, row["expect"])
        self.note(row, problem)

    def upload(self, row):
        folder = self.prepare(dict(row, earlier={}))
        if row["program"]:
            (folder / "controller" / self.target(row["form"])).write_bytes(self.blobs["upload"])
        name = "%s/\u8ef8.back" % WIDE_FOLDER if self.wide else row.get("local_name", "target.back")
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        old = self.blobs["upload-old"]
        kind = row["target"]
        reader, got = None, []
        if kind in ("regular", "readonly", "hardlink"):
            path.write_bytes(old)
            path.chmod(0o400 if kind == "readonly" else 0o600)
            if kind == "hardlink":
                os.link(path, folder / "other.back")
        elif kind == "symlink":
            (folder / "victim.back").write_bytes(old)
            path.symlink_to(folder / "victim.back")
        elif kind == "fifo":
            os.mkfifo(path)

            def read():
                with open(path, "rb") as fifo:
                    got.append(fifo.read())
            reader = threading.Thread(target=read, daemon=True)
            reader.start()
        elif kind == "directory":
            path.mkdir()
        elif kind == "devnull":
            name = "/dev/null"
        elif kind == "stdout":
            name = "-"
        lines = self.arguments(row, UPLOADS[row["form"]]) + ["path=" + self.relative(name)]
        process, told = self.run(folder, row, lines)
        if kind == "fifo" and reader.is_alive():
            with open(path, "wb"):
                pass  # nothing was written: let the reader see its end
            reader.join(10)
        want = row["expect"]
        if "as_root" in want:
            # Windows has no one who may write a read-only file: there the user's outcome holds.
            want = want["as_root" if os.geteuid() == 0 and not self.wine else "as_user"]
        problems = []
        if "returned" not in told:
            problems.append("no report (%s)" % (told.get("argument-error") or "the program failed"))
        elif (told["returned"] == "0") != want["result_zero"]:
            problems.append("returned %s (%s)" % (told["returned"], told.get("message", "")))
        if "file" in want:
            if want["file"] is None:
                if os.path.lexists(path):
                    problems.append("the target exists")
            elif want["file"] == "untouched":
                if kind == "symlink" and not (path.is_symlink() and (folder / "victim.back").read_bytes() == old):
                    problems.append("the link or the file it names changed")
                if kind == "directory" and not path.is_dir():
                    problems.append("the folder is gone")
            elif not path.is_file() or path.read_bytes() != self.blobs[want["file"]["content"]]:
                problems.append("the target does not hold %s" % want["file"]["content"])
        if "mode" in want and path.is_file() and not self.wine and stat.S_IMODE(path.stat().st_mode) != want["mode"]:
            problems.append("mode %o, not %o" % (stat.S_IMODE(path.stat().st_mode), want["mode"]))
        if "other" in want and (folder / "other.back").read_bytes() != self.blobs[want["other"]["content"]]:
            problems.append("the other name of the hard link changed")
        if "reader" in want:
            expected = b"" if want["reader"] is None else self.blobs[want["reader"]["content"]]
            if got != [expected]:
                problems.append("the FIFO's reader got %s bytes" % (len(got[0]) if got else "no"))
        if "stdout" in want:
            expected = b"" if want["stdout"] is None else self.blobs[want["stdout"]["content"]]
            if process.stdout != expected:
                problems.append("standard output got %d bytes" % len(process.stdout))
        self.note(row, "; ".join(problems))


def expressible(row, table):
    return row["form"] in (UPLOADS if table == "uploads" else DOWNLOADS)


def settable(row, wine):
    """Whether this machine can set up the row's target."""
    if row.get("posix") and wine:
        return False
    if row.get("root") and (wine or os.geteuid() != 0):
        return False
    return True


def pick(table, how, wine):
    # A FIFO as the source is the layer's own code, which its C host runs.
    downloads = [r for r in table["downloads"] if expressible(r, "downloads") and r.get("source_kind") != "fifo"
                 and not (r.get("posix") and wine)]
    uploads = [r for r in table["uploads"] if expressible(r, "uploads") and settable(r, wine)]
    kills = [r for r in table["kills"] if expressible(r, "kills")]
    if how == "wine":
        return ([r for r in downloads if r.get("subset")], [r for r in uploads if r.get("subset")], kills[:1])
    # An outcome token is reached by the first row that allows it alone; a refusal, a local read error (no
    # token) and a stop by the first row of each kind.
    chosen, seen = [], set()
    for row in downloads:
        tokens = {tuple(alt["holds"]) for alt in row["expect"]}
        kind = row.get("note") if row["fault"] == "refused" else row["fault"] if tokens == {("",)} \
            or row["fault"] == "stop" else tokens
        if len(tokens) == 1 and str(kind) not in seen:
            seen.add(str(kind))
            chosen.append(row)
    return chosen, uploads, kills[:1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--table", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--pick", choices=("outcome", "wine"), required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--wide", action="store_true")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()
    table = json.loads(options.table.read_text(encoding="utf-8"))
    options.work.mkdir(parents=True, exist_ok=True)
    runner = Runner(table, options.work.resolve(), options.command, options.wine, options.wide)
    downloads, uploads, kills = pick(table, options.pick, options.wine)
    reached = sorted({t for r in downloads for alt in r["expect"] for t in alt["holds"] if t})
    for row in downloads:
        runner.download(row)
    for row in uploads:
        runner.upload(row)
    for row in kills:
        runner.kill(row)
    count = len(downloads) + len(uploads) + len(kills)
    print("rows of %s through the Pascal class, reaching %s" % (options.table.name, ", ".join(reached)))
    print("cases: %d passed, %d failed" % (count - len(runner.failures), len(runner.failures)))
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
