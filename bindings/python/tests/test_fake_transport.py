"""Failures the simulator does not make, through the tests' fake transport: a listing whose open is refused.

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


def run(script, program, *arguments):
    fake = os.environ.get("ZEL2_TEST_FAKE_TRANSPORT")
    if not fake:
        pytest.skip("ZEL2_TEST_FAKE_TRANSPORT is not set")
    run = subprocess.run([sys.executable, "-c", script, os.environ["ZEL2_LIBRARY"], fake, str(program)]
                         + [str(a) for a in arguments],
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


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
