"""Rows of the one case table, host/tests/cases.json, run through the binding: one row per outcome token, per
refusal before the first request, a stop, and a row for each form not met otherwise; and an upload of each form
and of the targets the layer refuses. The rows and what they expect are read from the table; nothing here
restates them.

The simulator reads its settings (store, memory, fault plan, folder) at its first call, once per process: each
row runs in a process of its own, in a fresh controller folder and state folder.
"""

import json
import os
import subprocess
import sys

import pytest

TABLE = os.environ.get("ZEL2_CASES") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                                     "host", "tests", "cases.json")
TOKENS = ["verified", "unverified", "unchanged", "nothing_stored", "stored_despite_error", "stored_differs",
          "restored", "deleted", "partial_kept", "unknown", ""]


def load_table():
    if not os.path.exists(TABLE):
        pytest.skip("no case table at %s (set ZEL2_CASES)" % TABLE, allow_module_level=True)
    with open(TABLE, encoding="utf-8") as table:
        return json.load(table)


TABLE_DATA = load_table()


def certain(row):
    """The one outcome a row allows, or None when the layer may choose between several."""
    return row["expect"][0]["holds"][0] if len(row["expect"]) == 1 and len(row["expect"][0]["holds"]) == 1 \
        else None


def pick_downloads(rows):
    picked, forms = [], set()

    def take(candidates):
        if candidates:
            row = next((r for r in candidates if r["form"] not in forms), candidates[0])
            picked.append(row)
            forms.add(row["form"])

    # A FIFO as the source is the layer's own code, which its C host runs.
    rows = [r for r in rows if r.get("source_kind") != "fifo" and not (r.get("posix") and os.name == "nt")]
    for token in TOKENS:
        take([r for r in rows if certain(r) == token and r["fault"] not in ("refused", "stop")])
    notes = []
    for row in rows:
        if row["fault"] == "refused" and row.get("note") not in notes:
            notes.append(row.get("note"))
            picked.append(row)
    take([r for r in rows if r["fault"] == "stop"])
    for form in sorted({r["form"] for r in rows} - forms):
        take([r for r in rows if r["form"] == form and r["fault"] == "none" and not r["flags"]])
    return picked


def pick_uploads(rows):
    """Of the numbered whole-file form: a success, a failure, the refusals of a link and a folder, and no such
    program; of every other form its first row. The other kinds of target (FIFO, standard output, hard links,
    read-only files) are the layer's own code, which its C host runs."""
    picked, forms = [], set()
    for row in rows:
        if row["form"] == "FILE":
            if row["target"] in ("regular", "symlink", "directory") and "local_name" not in row \
                    and not (row.get("posix") and os.name == "nt"):
                picked.append(row)
        elif row["form"] not in forms:
            forms.add(row["form"])
            picked.append(row)
    return picked


DOWNLOADS = pick_downloads(TABLE_DATA["downloads"])
UPLOADS = pick_uploads(TABLE_DATA["uploads"])

RUN = r"""
import ctypes, json, os, stat, sys
import zel2
from zel2 import native as n

table = json.load(open(sys.argv[1], encoding="utf-8"))
kind, row_id, work = sys.argv[2], sys.argv[3], sys.argv[4]
row = next(r for r in table[kind] if r["id"] == row_id)
lib = zel2.load(os.environ["ZEL2_LIBRARY"], os.environ["ZEL2_TEST_TRANSPORT"])
designation = table["designation"]
d = (designation["high"], designation["middle"], designation["low"], designation["name"])
program = table["program"]


def blob(name):
    return table["blobs"][name].encode("latin-1")


def source(name):
    # A blob, or a source the table describes by its size and the line it repeats.
    made = table.get("generated", {}).get(name)
    if made is None:
        return blob(name)
    line = made["line"].encode("latin-1")
    return (line * (made["size"] // len(line) + 1))[:made["size"]]


def store(file_name, data):
    # An earlier program, on another link than the transfer's, through the sequence exports: its bytes as they
    # are, whatever the rules of the forms.
    if file_name.startswith("gen-"):
        code = n.OpenWriteGenFile(0, d[0], d[1], d[2], d[3].encode())
    else:
        code = n.OpenDownLoadSequence(0, int(file_name), 0)
    assert code == 0, (file_name, code)
    for number, at in enumerate(range(0, len(data), 122), 1):
        part = data[at:at + 122]
        assert n.WriteDownLoadSegment(0, number, len(part), (ctypes.c_uint8 * len(part)).from_buffer_copy(part)) == 0
    assert n.CloseDownLoadSequence(0) == 0


def controller():
    folder = os.environ["ZEL2_SIM_DIR"]
    return {name: open(os.path.join(folder, name), "rb").read().decode("latin-1") for name in os.listdir(folder)}


link = zel2.Link(table["link"])
report = {}
try:
    if kind == "downloads":
        for file_name, name in row["earlier"].items():
            store(file_name, blob(name))
        paths = []
        for index, name in enumerate(row["sources"]):
            relative = row["local_name"] if index == 0 and "local_name" in row else "source%d.nc" % index
            path = os.path.join(work, "local", relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if row.get("local_error") == index:
                os.mkdir(path)  # a folder where a file should be
            elif row.get("source_kind") == "device" and index == len(row["sources"]) - 1:
                path = "/dev/zero"  # endless: refused once it passes what the segments can carry
            else:
                open(path, "wb").write(source(name))
            paths.append(path)
        flags = set(row["flags"])
        options = dict(backup="no_backup" not in flags, verify="no_verify" not in flags,
                       restore_on_mismatch="restore_on_mismatch" in flags, keep_partial="keep_partial" in flags)
        if "stop_after" in row:
            cancel = zel2.Cancel()
            options["cancel"] = cancel
            options["progress"] = lambda report: report.stage == zel2.Stage.SEND \
                and report.segments >= row["stop_after"] and cancel.cancel()
        second = row.get("second", 0)
        start = row.get("start") or None
        form = row["form"]
        calls = {
            "FILE": lambda: link.download(program, paths[0], **options),
            "GEN_FILE": lambda: link.download_generic_whole(*d, paths[0], **options),
            "FILE_ASYN": lambda: link.download_stepwise(program, paths[0], **options),
            "GEN_FILE_ASYN": lambda: link.download_generic(*d, paths[0], **options),
            "GEN_FILE_ASYN_TIMEOUT": lambda: link.download_generic(*d, paths[0], timeout=table["timeout"], **options),
            "PPP": lambda: link.download_part_program(program, paths[0], second, **options),
            "PPP2": lambda: link.download_part_program(program, paths[0], second, start, **options),
            "PPP_HSL": lambda: link.download_part_program(program, paths[0], second, long=True, **options),
            "PPP_HSL2": lambda: link.download_part_program(program, paths[0], second, start, True, **options),
            "SCRIPT": lambda: link.download_script(program, paths, second, **options),
            "MPX": lambda: link.download_mpx(paths[0], **options),
            "SEQUENCE": lambda: link.download_sequence(program, paths[0], second, **options),
            "GEN_SEQUENCE": lambda: link.download_sequence_generic(*d, paths[0], **options),
        }
    else:
        if row["program"]:
            store("gen-" if row["form"].startswith("GEN") else str(program), blob("upload"))
        path = os.path.join(work, "local", row.get("local_name", "target.nc"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if row["target"] == "regular":
            open(path, "wb").write(blob("upload-old"))
            os.chmod(path, 0o600)
        elif row["target"] == "symlink":
            open(path + ".real", "wb").write(blob("upload-old"))
            os.symlink(path + ".real", path)
        elif row["target"] == "directory":
            os.mkdir(path)
        before = sorted(os.listdir(os.path.dirname(path)))
        form = row["form"]
        calls = {
            "FILE": lambda: link.upload_whole(program, path),
            "GEN_FILE": lambda: link.upload_generic_whole(*d, path),
            "FILE_ASYN": lambda: link.upload(program, path),
            "GEN_FILE_ASYN": lambda: link.upload_generic(*d, path),
            "GEN_FILE_ASYN_TIMEOUT": lambda: link.upload_generic(*d, path, timeout=table["timeout"]),
            "SEQUENCE": lambda: link.upload_sequence(program, path),
            "GEN_SEQUENCE": lambda: link.upload_sequence_generic(*d, path),
            "FILE_NUMBER": lambda: link.upload_with_header(program, path),
        }
    try:
        outcome = calls[form]()
        report.update(result_zero=True, holds=outcome.controller_holds.value)
    except zel2.ZelError as error:
        report.update(result_zero=False, holds=error.outcome.controller_holds.value if error.outcome else None,
                      error=type(error).__name__, value_error=isinstance(error, ValueError),
                      os_error=isinstance(error, OSError), message=str(error))
    if kind == "downloads":
        report["controller"] = controller()
    else:
        report["after"] = sorted(os.listdir(os.path.dirname(path)))
        report["before"] = before
        kind_of = "symlink" if os.path.islink(path) else "directory" if os.path.isdir(path) else \
            "file" if os.path.exists(path) else None
        report["kind"] = kind_of
        report["content"] = open(path, "rb").read().decode("latin-1") if kind_of == "file" else None
        report["mode"] = stat.S_IMODE(os.stat(path).st_mode) if kind_of == "file" else None
        real = path + ".real"
        report["real"] = open(real, "rb").read().decode("latin-1") if os.path.exists(real) else None
except Exception as error:
    report["crash"] = "%s: %s" % (type(error).__name__, error)
print(json.dumps(report))
"""


def run(tmp_path, kind, row):
    controller, state = tmp_path / "controller", tmp_path / "state"
    controller.mkdir()
    env = dict(os.environ, ZEL2_SIM_DIR=str(controller), ZEL2_STATE_DIR=str(state),
               ZEL2_SIM_STORE=row.get("store", "close"), ZEL2_SIM_MEMORY=str(row.get("memory", 1 << 20)))
    env.pop("ZEL2_SIM_FAULTS", None)
    if row["plan"]:
        env["ZEL2_SIM_FAULTS"] = row["plan"]
    done = subprocess.run([sys.executable, "-c", RUN, TABLE, kind, row["id"], str(tmp_path)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert "crash" not in report, report["crash"]
    return report


def held(expected, files, blobs):
    """Whether the controller's files are what one alternative of a row expects."""
    for name, want in expected.items():
        if want["holds"] == "absent":
            if name in files:
                return False
        elif files.get(name) != blobs[want["content"]][:want["length"]]:
            return False
    return True


@pytest.mark.parametrize("row", DOWNLOADS, ids=[row["id"] for row in DOWNLOADS])
def test_a_download_row_ends_as_the_table_says(tmp_path, row):
    report = run(tmp_path, "downloads", row)
    blobs = TABLE_DATA["blobs"]
    matches = [alternative for alternative in row["expect"]
               if alternative["result_zero"] == report["result_zero"] and report["holds"] in alternative["holds"]
               and held(alternative["controller"], report["controller"], blobs)]
    assert matches, (report, row["expect"])
    if row["fault"] == "refused":
        assert report["value_error"], report  # an argument the layer refuses: the binding's argument error
    if row["fault"] == "local_error":
        assert report["os_error"], report


@pytest.mark.parametrize("row", UPLOADS, ids=[row["id"] for row in UPLOADS])
def test_an_upload_row_ends_as_the_table_says(tmp_path, row):
    report = run(tmp_path, "uploads", row)
    expect = row["expect"]
    assert report["result_zero"] == expect["result_zero"], report
    blobs = TABLE_DATA["blobs"]
    wanted = expect.get("file")
    if wanted == "untouched":
        assert report["kind"] == row["target"] and report["after"] == report["before"], report
        assert report["os_error"], report  # refused before the first request, as a local file error
        if row["target"] == "symlink":
            assert report["real"] == blobs["upload-old"]
    elif wanted is None and "file" in expect:
        assert report["kind"] is None and report["after"] == report["before"], report
    elif wanted is not None:
        assert report["content"] == blobs[wanted["content"]], report
        assert report["after"] == sorted(set(report["before"]) | {"target.nc"}), report  # no part file left
    if "mode" in expect:
        assert report["mode"] == expect["mode"], report
