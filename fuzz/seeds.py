#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets: the exchanges of the tests
(the replies they script, the files they move) in each target's input layout.
The committed corpora grew from these and were minimised with -merge=1.

    fuzz/seeds.py FOLDER    writes FOLDER/TARGET/NAME for every target
"""
import os
import struct
import sys


def w16(v):
    return struct.pack("<H", v)


def w32(v):
    return struct.pack("<I", v)


# The fuzz transport's answers (fuzz/link/fuzz_link.h).
SEND = b"\x00"


def send_fail(code):
    return b"\xf8" + w16(code)


def ok():  # well-formed, status 0; an upload segment: last one, no data
    return b"\x00"


def ok_upload(data=b"", last=True):
    return (b"\x00" if last else b"\x80") + bytes([len(data)]) + data


def status(s):
    return b"\x60" + bytes([s])


def raw(reply):
    return b"\xa0" + bytes([len(reply)]) + reply


def forced(word, reply, busy=0):
    return bytes([0xC0 | busy]) + w16(word) + bytes([len(reply)]) + reply


def fail(code):
    return b"\xe0" + w16(code)


def replies():
    s = {}
    s["object-read"] = b"\x00\x08" + raw(b"\x36\x00" + bytes(range(8)))
    s["object-read-negative"] = b"\x00\x04" + raw(b"\xfd\x00")
    s["read-varh"] = b"\x01\x00\x00\x00\x00\x00\x00\x04\x00" + SEND + raw(b"\x36\x00" + bytes(range(16)))
    s["read-ladder-var"] = b"\x01\x09\x00\x41\x20\x01\x00\x03\x00" + SEND + raw(b"\x36\x00" + bytes(6))
    s["read-tool-split"] = b"\x01\x01\x00\x00\x00\x00\x00\x02\x01" + SEND + b"\x01\x01\x00\x00\x00\x00\x00\x02\x02" + raw(b"\x36\x00" + bytes(56))
    s["iden"] = b"\x02\x01" + SEND + raw(bytes(range(24)))
    s["write-resp"] = b"\x02\x00" + forced(5, b"\x37\x00", busy=3)
    s["directory"] = b"\x03\x01\x00\x00\x00\x00" + SEND + raw(b"\xf5\x00\x00" + bytes(range(8)))
    s["directory-full"] = b"\x03\x00" + SEND + raw(b"\xf5\x00\x00" + bytes(120))
    s["directory-forced"] = b"\x03\x00" + SEND + forced(500, b"\xf5\x00\x02" + bytes(16))
    s["init-plc"] = b"\x04\x01\x2a" + bytes(8) + SEND + raw(b"\xfd\x00\x09")
    s["stop-nc"] = b"\x04\x05\x00" + bytes(8) + SEND + raw(b"\xfd")
    s["close-timeout"] = b"\x04\x0c\x00" + bytes(4) + w32(77) + SEND + fail(0x0123)
    s["ladder-list"] = b"\x05\x02\x00\x01\x02\x03\x04\x05\x06\x07\x08" + SEND + raw(b"\xf5\x06\x00" + bytes(range(7)))
    s["ladder-list-short"] = b"\x05\x00\x02" + raw(b"\xfd\x00")
    s["read-bloc"] = b"\x06" + w32(12) + bytes(4) + SEND + raw(b"\xf5\x50\x05\x00N1234")
    s["read-bloc-long"] = b"\x06" + bytes(8) + SEND + forced(124, b"\xf5\x50\x79\x00")
    s["memory-free"] = b"\x07\x00" + SEND + raw(b"\xf5\x00\x03\x78\x56\x34\x12")
    s["upload-segment"] = b"\x08\x01\x09\x00" + SEND + raw(b"\x3e\x0f\x09\x00\x28\x00" + bytes(range(40)))
    s["upload-segment-count"] = b"\x08\x00\x01\x00" + raw(b"\x3e\x00\x01\x00\x7b\x00")
    s["download-segment"] = b"\x09\x00\x05\x00\x04abcd" + SEND + raw(b"\x3b\x00\x04\x00")
    s["null-addresses"] = b"".join(bytes([0xFF, k, 1, 0]) for k in (0, 7, 9, 14, 16, 21, 23))
    s["download-segment-long"] = b"\x09\x01\x01\x00\x81" + w16(975) + bytes(975) + SEND + ok()
    return s


def requests():
    s = {}
    s["write-object"] = b"\x00\x00\x93\x00\x0a\x00\x02\x00\x04\x01\x02\x03\x04" + SEND
    s["write-object-lettered"] = b"\x00\x01\x20\x41\x01\x00\x03\x00\x80" + bytes(128) + SEND
    s["write-tool"] = b"\x01\x01\x00\x00\x00\x00\x00\x02" + bytes(56) + SEND + raw(b"\xfd\x00")
    s["write-ladder"] = b"\x01\x06\x00\x42\x20\x00\x00\x02" + bytes(8) + SEND + ok()
    s["write-bloc"] = b"\x02" + bytes(8) + b"\x00\x03N12" + SEND + ok()
    s["write-bloc-long"] = b"\x02" + bytes(8) + b"\x00\x90" + b"x" * 120 + SEND
    s["delete-gen"] = b"\x03\x00" + w32(0x12) + w32(1) + w32(7) + bytes(4) + b"\x00\x03ABC" + SEND + ok()
    s["open-write-gen-null"] = b"\x03\x01" + w32(0x112) + w32(1) + w32(7) + bytes(4) + b"\xff\x00" + SEND + ok()
    s["open-read-gen-timeout"] = b"\x03\x03" + bytes(12) + w32(9) + b"\x00\x90" + b"N" * 120 + SEND + ok()
    s["segment-request"] = b"\x04\x03\x00" + SEND
    s["read-request-lettered"] = b"\x05\x01\x20\x41\x01\x00\x03\x00" + SEND
    s["status-text"] = b"\x06\x09\x3b\x10\xff\xff"
    return s


def whole_download(which, data, program=123):
    how = bytes([len(data)]) if len(data) < 0x7F else b"\x80" + w16(len(data))
    return bytes([which]) + how + data + w32(program) + bytes(8) + b"\x01"


def whole():
    text = (b"%12\r\n" + b"N10 G0 X1\r\n" * 20)[:200]
    s = {}
    s["download-empty"] = whole_download(0, b"")
    s["download-200"] = whole_download(0, text[:199] + b"\n")
    s["download-244"] = whole_download(0, text[:122] + text[:121] + b"\n")
    s["download-gen-refused"] = whole_download(1, text) + SEND + ok() + SEND + ok() + SEND + status(9)
    s["download-close-fails"] = whole_download(0, text[:50]) + SEND + ok() + SEND + ok() + SEND + ok() + SEND + status(4)
    seg = lambda n, data, st: raw(bytes([0x3E, st]) + w16(n) + w16(len(data)) + data)
    s["upload-three"] = b"\x02\x00" + bytes(12) + SEND + ok() + SEND + seg(1, b"A" * 122, 0) + SEND + seg(2, b"B" * 10, 0) + SEND + seg(3, b"C" * 5, 15)
    s["upload-number"] = b"\x03\x00" + bytes(12) + SEND + raw(b"\xf5\x50\x05\x00%1234") + SEND + ok() + SEND + ok_upload(b"N1\r\n")
    s["upload-gen-refused"] = b"\x04\x00" + bytes(12) + SEND + ok() + SEND + seg(1, b"x" * 30, 0) + SEND + status(9)
    s["upload-open-fails"] = b"\x02\x00" + bytes(12) + SEND + status(2)
    s["upload-no-file"] = b"\x02\xff" + bytes(12)
    return s


def step(export, mode_byte, data=None, program=0, start=0):
    out = bytes([export, mode_byte]) + w32(program) + bytes([start]) + bytes(4)
    if data is not None:
        out += (bytes([len(data)]) if len(data) < 0x80 else b"\x80" + w16(len(data))) + data
    return out


def stepwise():
    # Mode bytes: 0 first, 1 continue, 5 abort; for the script 3 open, 4 first, 0 continue, 5 close, 6 abort.
    text = b"%12\r\nN10 G0 X1\r\n" * 20
    s = {}
    s["download-asyn"] = step(3, 0, text[:244]) + SEND + ok() + SEND + ok() + step(3, 1) + SEND + ok() + step(3, 1)
    s["download-gen-asyn-abort"] = step(4, 0, text[:300]) + SEND + ok() + SEND + ok() + step(4, 5) + SEND + ok()
    s["upload-asyn"] = step(0, 0) + SEND + ok() + SEND + ok_upload(b"A" * 50, last=False) + step(0, 1) + SEND + raw(b"\x3e\x00\x02\x00\x03\x00abc") + step(0, 1)
    s["upload-gen-timeout"] = step(2, 0, program=0x100) + SEND + ok() + SEND + ok_upload(b"x" * 12)
    s["ppp-repeat"] = step(6, 0, text[:300]) + SEND + ok() + SEND + status(7) + step(6, 1) + SEND + ok() + step(6, 1)
    s["ppp2-start"] = step(7, 0, text[:100], start=5) + SEND + ok()
    s["ppp-hsl"] = step(8, 0, b"N" * 2000) + step(8, 1) + step(8, 1)
    s["ppp-hsl2-abort"] = step(9, 0, b"N" * 1000) + SEND + ok() + SEND + ok() + step(9, 5)
    s["script"] = step(10, 3, text[:300]) + step(10, 4) + step(10, 0) + step(10, 0) + step(10, 0) + step(10, 3, text[:50]) + step(10, 0) + step(10, 6)
    s["script-repeat-close"] = step(10, 3, text[:130]) + step(10, 4) + SEND + ok() + step(10, 0) + SEND + status(7) + step(10, 5) + step(10, 0)
    s["continue-idle"] = step(1, 1) + step(5, 1) + step(6, 1) + step(10, 0)
    return s


def mpx():
    def f(data):
        return w16(len(data)) + data
    s = {}
    s["two-programs"] = f(b"%12\r\nN1\r\n%13\r\nN2\r\n")
    s["full-segment"] = f(b"%1\r" + b"x" * 122 + b"%2\rN")
    s["last-full"] = f(b"%7.25 " + b"y" * 122)
    s["before-first"] = f(b"junk\r\n%1.2.3\r\nN3\r\n%")
    s["no-percent"] = f(b"N1 G0\r\nN2\r\n")
    s["long-field"] = f(b"%" + b"9" * 130 + b"\r\n")
    s["third-open-fails"] = f(b"%1\nA%2\nB%3\nC") + SEND + ok() + SEND + ok() + SEND + ok() + SEND + ok() + SEND + ok() + SEND + ok() + SEND + ok() + SEND + ok() + SEND + ok() + SEND + ok() + SEND + status(5)
    return s


def trace_reader():  # exchange traces, as the tracer and the simulator write them
    return {
        "session": b"link=5 op=6 request=0F0600 result=0\n"
                   b"link=5 op=7 busy=1 reply=0F005A454C322053494D554C41544F520000010001000500 result=0\n"
                   b"link=5 op=17 request=3B00010003004E310A result=0\n"
                   b"link=5 op=7 busy=1 reply=3B000100 result=0\n"
                   b"link=5 op=16 timeout=1000 request=3C00 result=0\n"
                   b"link=5 op=15 timeout=1000 busy=1 reply=3C00 result=0\n"
                   b"link=6 op=7 busy=0 result=32769\n",
        "timed": b"time=2026-12-24T03:30:00.123456Z link=3 op=6 request=3A007B0000120000000000 result=0\n"
                 b"time=2026-12-24T03:30:00.323456Z link=3 op=7 busy=4000 reply=3A00 result=0\r\n",
        "odd": b"link=1 op=6 length=200 result=32770\nlink=1 op=17 record=null result=32771\n"
               b"link=1 op=7 busy=0 record=null result=0\nlink=1 op=6 request= result=0\n",
        "bad": b"link=1 op=9 request=0F0 result=0\n",
    }


def main():
    folder = sys.argv[1]
    for target, seeds in (("replies", replies()), ("requests", requests()), ("whole", whole()),
                          ("stepwise", stepwise()), ("mpx", mpx()), ("trace_reader", trace_reader())):
        os.makedirs(os.path.join(folder, target), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, target, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
