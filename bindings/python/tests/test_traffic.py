"""The wrapper layer held by its traffic: each Link method, called with distinct argument values, must send the
same requests as the exports called directly with those values in the header's order (which the drift check
holds to the header), and each transfer the same as zel2host called directly with a transfer of those values. A
swap of two arguments of one type changes the request bytes in the simulator's trace. Calls refused for their
arguments send nothing.

The simulator reads ZEL2_SIM_TRACE once per process, so this runs in a process of its own.
"""

import json
import os
import shutil
import subprocess
import sys

import pytest

import zel2

SCRIPT = r"""
import ctypes, json, os, sys
import zel2
from zel2 import native as n

trace = sys.argv[2]
lib = zel2.load(os.environ["ZEL2_LIBRARY"], os.environ["ZEL2_TEST_TRANSPORT"])
link = zel2.Link(7, lib)
program = sys.argv[1]
area = (ctypes.c_uint8 * 128)()
u16 = ctypes.c_uint16()
u32 = ctypes.c_uint32()
record = n.MessageRecord()
directory = n.DirectoryRecord()
bloc = ctypes.create_string_buffer(128)


def requests(action, refused=(zel2.ZelError,)):
    start = os.path.getsize(trace) if os.path.exists(trace) else 0
    try:
        action()
    except refused:
        pass
    if not os.path.exists(trace):
        return []
    with open(trace) as lines:
        lines.seek(start)
        return [field for line in lines for field in line.split() if field.startswith(("request=", "op="))]


def data(size):
    return (ctypes.c_uint8 * size).from_buffer_copy(bytes(range(1, size + 1)))


def stepwise(function, *head):
    def run():
        mode = n.ZEL_MODE_FIRST
        while function(7, *head, mode, ctypes.byref(u16)) == n.ZEL_MORE:
            mode = n.ZEL_MODE_CONTINUE
    return run


path = os.fsencode(program)
CASES = {
    "read_objects": (lambda: link.read_objects(0x51, 0x0203, 3, 12),
                     lambda: (n.ReadObjectReq(7, 0x51, 0x0203, 3), n.ReadObjectResp(7, area, 12))),
    "read_objects extra": (lambda: link.read_objects(0x51, 0x0203, 3, 3, extra=0x41),
                           lambda: (n.ReadObjectSpecReq(7, 0x51, 0x41, 0x0203, 3), n.ReadObjectResp(7, area, 3))),
    "write_objects": (lambda: link.write_objects(0x53, 0x0102, 2, bytes(range(1, 7))),
                      lambda: (n.WriteObjectReq(7, 0x53, 0x0102, 2, data(6), 6),
                               n.WriteObjectResp(7, ctypes.byref(record)))),
    "write_objects extra": (lambda: link.write_objects(0x53, 0x0102, 2, bytes(range(1, 3)), extra=0x42),
                            lambda: (n.WriteObjectSpecReq(7, 0x53, 0x42, 0x0102, 2, data(2), 2),
                                     n.WriteObjectResp(7, ctypes.byref(record)))),
    "read_h": (lambda: link.read_h(0x0102, 3), lambda: n.ReadVarH(7, 0x0102, 3, area, 0)),
    "write_h": (lambda: link.write_h(0x0102, [0x04030201, 0x08070605]), lambda: n.WriteVarH(7, 0x0102, 2, data(8))),
    "read_tools": (lambda: link.read_tools(5, 2), lambda: n.ReadTool(7, 5, 2, area, 0)),
    "write_tools": (lambda: link.write_tools(5, 1, bytes(range(1, 29))), lambda: n.WriteTool(7, 5, 1, data(28))),
    "interpolation_state": (lambda: link.interpolation_state(3, 2), lambda: n.InterpoState(7, 3, 2, area, 0)),
    "read_gr36": (lambda: link.read_gr36(0x50, 3, 1), lambda: n.ReadObjectGr36(7, 0x50, 3, 1, area, 0)),
    "write_gr36": (lambda: link.write_gr36(0x50, 3, 1, bytes(range(1, 37))),
                   lambda: n.WriteObjectGr36(7, 0x50, 3, 1, data(36))),
    "read_various4": (lambda: link.read_various4(0x51, 4, 2), lambda: n.ReadObjectVarious4(7, 0x51, 4, 2, area, 0)),
    "write_various4": (lambda: link.write_various4(0x51, 4, 2, bytes(range(1, 9))),
                       lambda: n.WriteObjectVarious4(7, 0x51, 4, 2, data(8))),
    "read_various2": (lambda: link.read_various2(0x52), lambda: n.ReadObjectVarious2(7, 0x52, area, 0)),
    "write_various2": (lambda: link.write_various2(0x52, b"\x01\x02"), lambda: n.WriteObjectVarious2(7, 0x52, data(2))),
    "end_of_block_dimensions": (lambda: link.end_of_block_dimensions(6, 2),
                                lambda: n.ReadEndBlocDim(7, 6, 2, area, 0)),
    "program_status": (lambda: link.program_status(7, 2), lambda: n.ReadProgStatus(7, 7, 2, area, 0)),
    "read_ladder": (lambda: link.read_ladder(0x2042, 9, 2), lambda: n.ReadLadderVar(7, 0x2042, 9, 2, area, 0)),
    "write_ladder": (lambda: link.write_ladder(0x2041, 9, 2, bytes(range(1, 5))),
                     lambda: n.WriteLadderVar(7, 0x2041, 9, 2, data(4))),
    "init_plc": (lambda: link.init_plc(9), lambda: n.InitPLC(7, 9)),
    "directory": (lambda: list(link.directory(0x99)),
                  lambda: (n.OpenDirectory(7, ctypes.byref(directory), 0x99, ctypes.byref(u16)), n.CloseDirectory(7))),
    "delete": (lambda: link.delete(0x012345), lambda: n.ZelDeleteFile(7, 0x012345)),
    "delete_generic": (lambda: link.delete_generic(0x12, 0x34, 0x56, "NAME"),
                       lambda: n.DeleteGenFile(7, 0x12, 0x34, 0x56, b"NAME")),
    "memory_free": (lambda: link.memory_free(3), lambda: n.ReadMemoryFree(7, ctypes.byref(u32), 3)),
    "reserve_memory": (lambda: link.reserve_memory(0x1111, 0x2222), lambda: n.MemoryReserve(7, 0x1111, 0x2222)),
    "read_block": (lambda: link.read_block(0x1234, 5, 6), lambda: n.ReadBloc(7, 0x1234, 5, 6, bloc)),
    "write_block": (lambda: link.write_block(0x1234, 5, 6, "G1"), lambda: n.WriteBloc(7, 0x1234, 5, 6, b"G1")),
    "open_download": (lambda: link.open_download(0x1234, 0x5678), lambda: n.OpenDownLoadSequence(7, 0x1234, 0x5678)),
    "open_download_generic": (lambda: link.open_download_generic(1, 2, 3, "N"),
                              lambda: n.OpenWriteGenFile(7, 1, 2, 3, b"N")),
    "write_segment": (lambda: link.write_segment(0x0201, b"\x01\x02\x03"),
                      lambda: n.WriteDownLoadSegment(7, 0x0201, 3, data(3))),
    "close_download": (lambda: link.close_download(55), lambda: n.CloseDownLoadSequenceTimeOut(7, 55)),
    "open_upload": (lambda: link.open_upload(0x4321), lambda: n.OpenUpLoadSequence(7, 0x4321)),
    "open_upload_generic": (lambda: link.open_upload_generic(1, 2, 3, "N", timeout=77),
                            lambda: n.OpenReadGenFileTimeOut(7, 1, 2, 3, b"N", 77)),
}


def host(call, form, options_flags=0, **fields):
    # The layer called directly with a transfer of these values and its default options, but their flags.
    def run():
        transfer = n.Zel2HostTransfer()
        lib.Zel2HostTransferInit(ctypes.byref(transfer))
        transfer.form = form
        for name, value in fields.items():
            setattr(transfer, name, value)
        options = n.Zel2HostOptions()
        lib.Zel2HostOptionsInit(ctypes.byref(options))
        options.flags = options_flags
        outcome = n.Zel2HostOutcome()
        outcome.size = ctypes.sizeof(outcome)
        getattr(lib, call)(7, ctypes.byref(transfer), ctypes.byref(options), ctypes.byref(outcome))
    return run


lib.load_host()
out = program + ".back"
# The transfers, each against the layer called with the same values: the controller as it was before each run
# (the target deleted, or downloaded for an upload), so that backups and read-backs are alike.
TRANSFERS = {
    "download": (lambda: link.download(0x1357, program),
                 host("Zel2HostDownload", n.ZH_FORM_FILE, program=0x1357, path=path)),
    "download_stepwise": (lambda: link.download_stepwise(0x1357, program, backup=False),
                          host("Zel2HostDownload", n.ZH_FORM_FILE_ASYN, n.ZH_NO_BACKUP, program=0x1357, path=path)),
    "download_generic": (lambda: link.download_generic(0x0C, 0x02, 0x03, "AB", program, timeout=0x55),
                         host("Zel2HostDownload", n.ZH_FORM_GEN_FILE_ASYN_TIMEOUT, high=0x0C, middle=0x02, low=0x03,
                              name=b"AB", path=path, timeout=0x55)),
    "download_part_program": (lambda: link.download_part_program(0x1358, program, second=0x99, start=5,
                                                                 max_resends=4, verify=False),
                              host("Zel2HostDownload", n.ZH_FORM_PPP2, n.ZH_NO_VERIFY, program=0x1358, second=0x99,
                                   start=5, resends=4, path=path)),
    "download_sequence": (lambda: link.download_sequence(0x1359, program, long=True, timeout=9),
                          host("Zel2HostDownload", n.ZH_FORM_SEQUENCE, program=0x1359, path=path, timeout=9,
                               flags=n.ZH_LONG_SEGMENTS | n.ZH_TIMED)),
    "upload_generic": (lambda: link.upload_generic(0x0C, 0x02, 0x03, "AB", out, timeout=77),
                       host("Zel2HostUpload", n.ZH_FORM_GEN_FILE_ASYN_TIMEOUT, high=0x0C, middle=0x02, low=0x03,
                            name=b"AB", path=os.fsencode(out), timeout=77)),
    "upload_sequence_generic": (lambda: link.upload_sequence_generic(0x0C, 0x02, 0x03, "AB", out, timeout=77,
                                                                     split=True),
                                host("Zel2HostUpload", n.ZH_FORM_GEN_SEQUENCE, high=0x0C, middle=0x02, low=0x03,
                                     name=b"AB", path=os.fsencode(out), timeout=77, flags=n.ZH_SPLIT | n.ZH_TIMED)),
}


def fresh(name):
    # Before each run: no target for a download, the target for an upload (outside the requests compared).
    for program_number in (0x1357, 0x1358, 0x1359):
        n.ZelDeleteFile(7, program_number)
    n.DeleteGenFile(7, 0x0C, 0x02, 0x03, b"AB")
    if name.startswith("upload"):
        link.download_generic(0x0C, 0x02, 0x03, "AB", program)


mismatches = {}
for name, (wrapper, exports) in CASES.items():
    sent, wanted = requests(wrapper), requests(exports)
    if sent != wanted or not wanted:
        mismatches[name] = [sent, wanted]
for name, (wrapper, layer) in TRANSFERS.items():
    fresh(name)
    sent = requests(wrapper)
    fresh(name)
    wanted = requests(layer)
    if sent != wanted or not wanted:
        mismatches[name] = [sent, wanted]
# Refused before anything is sent, as the error named: the split exchange's reply half too, whose refusal would
# leave the link out of step; a value of a later call of a method that makes several; a wrong type anywhere.
for name, (refused, error) in {
        "read_objects size": (lambda: link.read_objects(0x51, 0x0203, 3, 127), ValueError),
        "read_objects type": (lambda: link.read_objects(0x51, 0x0203, 3, 4.0), TypeError),
        "write_objects data": (lambda: link.write_objects(0x53, 0x0102, 2, bytes(123)), ValueError),
        "read_h count": (lambda: link.read_h(0, -1), ValueError),
        "read_h first": (lambda: link.read_h(1.0, 1), TypeError),
        "write_h value": (lambda: link.write_h(0, [1, 2, 3, 4, 5.0]), TypeError),
        "write_tools data": (lambda: link.write_tools(5, 1, 28), TypeError),
        "read_ladder kind": (lambda: link.read_ladder(65.0, 9, 2), TypeError),
        "read_ladder_list item": (lambda: link.read_ladder_list([(9, 0x2041), (10.0, 0x2041)]), TypeError),
        "delete program": (lambda: link.delete(7.0), TypeError),
        "delete_generic name": (lambda: link.delete_generic(1, 2, 3, 4), TypeError),
        "write_block text": (lambda: link.write_block(0x1234, 5, 6, 7), TypeError),
        "write_segment data": (lambda: link.write_segment(1, 5), TypeError),
        "read_segment": (lambda: link.read_segment(1.0), TypeError),
        "download program": (lambda: link.download(7.0, program), TypeError),
        "download path": (lambda: link.download(7, 7.0), TypeError),
        "download designation": (lambda: link.download_generic(0x100, 0, 7, None, program), ValueError),
        "download_generic name": (lambda: link.download_generic(1, 2, 3, 4, program), TypeError),
        "download_generic library": (lambda: zel2.Link(7, str(lib.path)).download_generic(1, 2, 3, "N", program),
                                     TypeError)}.items():
    def attempt():
        try:
            refused()
        except error:
            return
        except Exception as other:  # noqa: BLE001  reported as the mismatch
            mismatches[name] = ["raised %s, not %s" % (type(other).__name__, error.__name__)]
            return
        mismatches[name] = ["not refused"]
    sent = requests(attempt, ())
    if sent:
        mismatches[name] = ["sent", sent]
print(json.dumps(mismatches))
"""


def mismatches(tmp_path, package=None):
    program = tmp_path / "program.nc"
    program.write_bytes(b"%1\r\n" + b"".join(b"N%d G1 X%d\r\n" % (i, i) for i in range(40)))
    trace = tmp_path / "trace.txt"
    env = dict(os.environ, ZEL2_SIM_TRACE=str(trace), ZEL2_SIM_DIR=str(tmp_path / "controller"),
               ZEL2_STATE_DIR=str(tmp_path / "state"))
    if package is not None:
        env["PYTHONPATH"] = str(package)
    run = subprocess.run([sys.executable, "-c", SCRIPT, str(program), str(trace)], env=env, capture_output=True,
                         text=True, check=True)
    return json.loads(run.stdout)


def test_every_wrapper_sends_what_the_exports_send_with_the_same_values(tmp_path):
    assert mismatches(tmp_path) == {}


# Copies of the package with two arguments of one type swapped inside the layer: the test must name the method.
SWAPS = [
    ("read_tools", '"ReadTool", 28, (first, count), count)', '"ReadTool", 28, (count, first), count)'),
    ("download_generic", "transfer.high, transfer.middle, transfer.low = _designation(",
     "transfer.middle, transfer.high, transfer.low = _designation("),
    ("download_part_program", 'form, "program %d" % _integer(program, "program"), locals(), program=program,\n'
     '                              path=path, second=second, start=start,',
     'form, "program %d" % _integer(program, "program"), locals(), program=program,\n'
     '                              path=path, second=start, start=second,'),
]


@pytest.mark.parametrize("method, old, new", SWAPS, ids=[swap[0] for swap in SWAPS])
def test_a_swap_inside_the_layer_is_caught(tmp_path, method, old, new):
    package = tmp_path / "planted"
    shutil.copytree(os.path.dirname(zel2.__file__), package / "zel2")
    link = package / "zel2" / "link.py"
    text = link.read_text(encoding="utf-8")
    assert text.count(old) == 1
    link.write_text(text.replace(old, new), encoding="utf-8")
    assert method in mismatches(tmp_path, package)
