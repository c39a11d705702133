"""A failure the simulator does not make: a download segment refused, through the tests' fake transport.

The fake must be the process's libtravex.so, so this runs in a process of its own.
"""

import json
import os
import subprocess
import sys

import pytest

SCRIPT = r"""
import ctypes, json, sys
import zel2
lib = zel2.load(sys.argv[1], sys.argv[2])
fake = lib.transport
# Segment 2 is refused with status 9; every other request is accepted.
fake.fake_reset()
fake.fake_rule(ctypes.c_uint8(0x3B), ctypes.c_uint32(2), ctypes.c_uint16(0),
               (ctypes.c_uint8 * 4)(0x3B, 9, 2, 0), ctypes.c_uint16(4))
result = {}
try:
    zel2.Link(3, lib).download_stepwise(77, sys.argv[3], progress=lambda report: None)
except zel2.ZelError as error:
    result = {"code": error.code, "phase": error.phase_name, "status": error.status, "text": error.text}


class Call(ctypes.Structure):
    _fields_ = [("operation", ctypes.c_uint16), ("result", ctypes.c_uint16), ("link", ctypes.c_uint32),
                ("timeout", ctypes.c_uint32), ("capacity", ctypes.c_uint16), ("length", ctypes.c_uint16),
                ("bytes", ctypes.c_uint8 * 1024)]


fake.fake_call_count.restype = ctypes.c_uint32
requests = []
for index in range(fake.fake_call_count()):
    call = Call()
    fake.fake_get_call(ctypes.c_uint32(index), ctypes.byref(call))
    if call.operation == 6:
        requests.append([call.link, call.bytes[0]] + ([call.bytes[2] | call.bytes[3] << 8] if call.bytes[0] == 0x3B else []))
result["requests"] = requests
print(json.dumps(result))
"""


def test_refused_segment_raises_with_its_phase_and_closes_the_sequence(tmp_path):
    fake = os.environ.get("ZEL2_TEST_FAKE_TRANSPORT")
    if not fake:
        pytest.skip("ZEL2_TEST_FAKE_TRANSPORT is not set")
    program = tmp_path / "program.txt"
    program.write_bytes(b"N10 G00\r\n" * 40)  # three segments
    run = subprocess.run([sys.executable, "-c", SCRIPT, os.environ["ZEL2_LIBRARY"], fake, str(program)],
                         capture_output=True, text=True, check=True)
    result = json.loads(run.stdout)
    assert (result["code"], result["phase"], result["status"]) == (0x3B09, "PHASE_SEGMENT", 9)
    assert result["text"] == "download segment failed: controller status 9"
    # Open, segments 1 and 2, then the close request, all on link 3.
    assert result["requests"] == [[3, 0x3A], [3, 0x3B, 1], [3, 0x3B, 2], [3, 0x3C]]
