"""Failures the simulator does not make, through the tests' fake transport: a download segment refused, and
segments the controller asks for again.

The fake must be the process's libtravex.so, so this runs in a process of its own.
"""

import json
import os
import subprocess
import sys

import pytest

# Runs in a process of its own: loads zel2 over the fake, runs the case's code (which sets "result") and prints
# the result with the requests sent: [link, request code] and, for a segment, its number, for a service its
# service number.
PREFIX = r"""
import ctypes, json, sys
import zel2
lib = zel2.load(sys.argv[1], sys.argv[2])
fake = lib.transport
fake.fake_reset()
result = {}
"""

SUFFIX = r"""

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
        extra = {0x3B: [call.bytes[2] | call.bytes[3] << 8], 0xF5: [call.bytes[2]]}.get(call.bytes[0], [])
        requests.append([call.link, call.bytes[0]] + extra)
result["requests"] = requests
print(json.dumps(result))
"""

SCRIPT = PREFIX + r"""
# Segment 2 is refused with status 9; every other request is accepted.
fake.fake_rule(ctypes.c_uint8(0x3B), ctypes.c_uint32(2), ctypes.c_uint16(0),
               (ctypes.c_uint8 * 4)(0x3B, 9, 2, 0), ctypes.c_uint16(4))
try:
    zel2.Link(3, lib).download_stepwise(77, sys.argv[3], progress=lambda report: None)
except zel2.ZelError as error:
    result = {"code": error.code, "phase": error.phase_name, "status": error.status, "text": error.text,
              "outcome": error.outcome.value, "message": str(error)}
""" + SUFFIX


def run(script, program, *arguments):
    fake = os.environ.get("ZEL2_TEST_FAKE_TRANSPORT")
    if not fake:
        pytest.skip("ZEL2_TEST_FAKE_TRANSPORT is not set")
    run = subprocess.run([sys.executable, "-c", script, os.environ["ZEL2_LIBRARY"], fake, str(program)]
                         + [str(a) for a in arguments],
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def test_refused_segment_raises_with_its_phase_and_closes_the_sequence(tmp_path):
    program = tmp_path / "program.txt"
    program.write_bytes(b"N10 G00\r\n" * 40)  # three segments
    result = run(SCRIPT, program)
    assert (result["code"], result["phase"], result["status"]) == (0x3B09, "PHASE_SEGMENT", 9)
    assert result["text"] == "download segment failed: controller status 9"
    # Open, segments 1 and 2, the close request, then the partial program's delete, all on link 3.
    assert result["requests"] == [[3, 0x3A], [3, 0x3B, 1], [3, 0x3B, 2], [3, 0x3C], [3, 0xF5, 0x46]]
    assert result["outcome"] == "deleted"
    assert result["message"].endswith("program 77 was incomplete and has been deleted")


RESEND = PREFIX + r"""
# Segment 2 is asked for again (status 7) as often as the case says; every other request is accepted.
for _ in range(int(sys.argv[4])):
    fake.fake_rule(ctypes.c_uint8(0x3B), ctypes.c_uint32(2), ctypes.c_uint16(0),
                   (ctypes.c_uint8 * 4)(0x3B, 7, 2, 0), ctypes.c_uint16(4))
try:
    zel2.Link(3, lib).download_part_program(77, sys.argv[3], max_resends=int(sys.argv[5]))
    result = {"code": 0}
except zel2.ZelError as error:
    result = {"code": error.code}
""" + SUFFIX


@pytest.mark.parametrize("repeats, max_resends, code, tail", [
    # Resent within the limit: the same segment number again, then the rest and the close.
    (1, 1, 0, [[3, 0x3B, 2], [3, 0x3B, 3], [3, 0x3C]]),
    (2, 3, 0, [[3, 0x3B, 2], [3, 0x3B, 2], [3, 0x3B, 3], [3, 0x3C]]),
    # Beyond the limit, 0 included: ZEL_REPEAT_SEGMENT raised after the abort (its marker segment and the close)
    # and the partial program's delete.
    (1, 0, 7, [[3, 0x3B, 3], [3, 0x3C], [3, 0xF5, 0x46]]),
    (3, 2, 7, [[3, 0x3B, 2], [3, 0x3B, 2], [3, 0x3B, 3], [3, 0x3C], [3, 0xF5, 0x46]]),
])
def test_part_program_resends_up_to_its_limit_then_aborts(tmp_path, repeats, max_resends, code, tail):
    program = tmp_path / "program.txt"
    program.write_bytes(b"N10 G00\r\n" * 30)  # three segments, the last short
    result = run(RESEND, program, repeats, max_resends)
    assert result["code"] == code
    assert result["requests"] == [[3, 0x3A], [3, 0x3B, 1], [3, 0x3B, 2]] + tail


LISTING = PREFIX + r"""
# The open of the listing is answered with status 5.
fake.fake_rule(ctypes.c_uint8(0xF5), ctypes.c_uint32(0xFFFFFFFF), ctypes.c_uint16(0),
               (ctypes.c_uint8 * 3)(0xF5, 0, 5), ctypes.c_uint16(3))
try:
    list(zel2.Link(3, lib).directory(7))
except zel2.ZelError as error:
    result = {"code": error.code, "call": error.call}
""" + SUFFIX


def test_directory_whose_open_fails_raises_and_still_closes_the_listing(tmp_path):
    result = run(LISTING, tmp_path)
    assert (result["code"], result["call"]) == (5, "OpenDirectory")
    assert result["requests"] == [[3, 0xF5, 0x48], [3, 0xF5, 0x4A]]


CLOSE = PREFIX + r"""
# The close is refused with status 5: every segment went, so the program may be complete or the earlier one.
fake.fake_rule(ctypes.c_uint8(0x3C), ctypes.c_uint32(0xFFFFFFFF), ctypes.c_uint16(0),
               (ctypes.c_uint8 * 2)(0x3C, 5), ctypes.c_uint16(2))
try:
    zel2.Link(3, lib).download_stepwise(77, sys.argv[3])
except zel2.ZelError as error:
    result = {"code": error.code, "outcome": error.outcome.value, "message": str(error)}
""" + SUFFIX


def test_a_refused_close_deletes_nothing_and_says_the_program_may_be_the_earlier_one(tmp_path):
    program = tmp_path / "program.txt"
    program.write_bytes(b"N10 G00\r\n" * 20)
    result = run(CLOSE, program)
    assert (result["code"], result["outcome"]) == (0x3C05, "unknown")
    assert result["message"].endswith("program 77 may be incomplete, or may still be the earlier one")
    assert [3, 0xF5, 0x46] not in result["requests"]
