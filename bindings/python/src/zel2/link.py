"""A Pythonic layer over zel2.native: a Link with a method per family, bytes and ints in and out, exceptions."""

import ctypes
import os
import struct
import threading
import time
from collections import namedtuple

from . import native as n

SEGMENT_BYTES = 122  # file bytes of one download or upload segment

PHASES = {
    n.PHASE_HEADER_BLOCK: "PHASE_HEADER_BLOCK",
    n.PHASE_OPEN_DOWNLOAD: "PHASE_OPEN_DOWNLOAD",
    n.PHASE_SEGMENT: "PHASE_SEGMENT",
    n.PHASE_CLOSE_DOWNLOAD: "PHASE_CLOSE_DOWNLOAD",
    n.PHASE_OPEN_UPLOAD: "PHASE_OPEN_UPLOAD",
    n.PHASE_UPLOAD_SEGMENT: "PHASE_UPLOAD_SEGMENT",
}


def status_text(code):
    """ZelStatusText's words for a status code."""
    lib = n.load()
    size = 128
    while True:
        text = ctypes.create_string_buffer(size)
        needed = lib.ZelStatusText(code, text, size)
        if needed < size:
            return text.value.decode("ascii", "replace")
        size = needed + 1


class ZelError(Exception):
    """A call that did not succeed: its status code, ZelStatusText's words and, for a transfer, the phase.

    code: the StatusCode as returned; status: the step's own code (the low byte when a phase is marked);
    phase: the PHASE_ mark (an int) or None; phase_name: its name or None; call: the export that returned it.
    """

    def __init__(self, call, code, phased=False):
        self.call = call
        self.code = code
        self.text = status_text(code)
        mark = code >> 8
        self.phase = mark if phased and mark in PHASES else None
        self.phase_name = PHASES.get(self.phase)
        self.status = code & 0xFF if self.phase is not None else code
        super().__init__("%s: %s (code %d, 0x%04X)" % (call, self.text, code, code))


Progress = namedtuple("Progress", "bytes total segments elapsed done")
Progress.__doc__ = """One progress report of a transfer.

bytes: bytes moved so far (whole segments while a stepwise transfer runs; None while a whole-file call runs);
total: the local file's size for downloads, None for uploads; segments: segments moved (None while a whole-file
call runs); elapsed: seconds since the start; done: True in the last report.
"""


def _check(call, code, phased=False):
    if code != n.ZEL_OK:
        raise ZelError(call, code, phased)


def _path(path):
    # The library takes narrow paths; on Windows, those of the ANSI code page.
    if isinstance(path, bytes):
        return path
    return os.fsencode(path) if os.name != "nt" else os.fspath(path).encode("mbcs", "strict")


def _name(name):
    if name is None:
        return None
    return name if isinstance(name, bytes) else name.encode("ascii")


def _buffer(data):
    data = bytes(data)
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0")), len(data)


_INTEGERS = (ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32)


def _hold(call, arguments):
    """Refuses an int argument beyond its declared width: ctypes would cut it without a word, and another
    program or object would be addressed (program 2**32 + 5 would be program 5)."""
    for position, (value, kind) in enumerate(zip(arguments, n.DECLARATIONS[call][1]), 1):
        if kind in _INTEGERS and isinstance(value, int) and not 0 <= value < 1 << (8 * ctypes.sizeof(kind)):
            raise ValueError("%s: argument %d is %d, beyond its %d bits" % (call, position, value,
                                                                          8 * ctypes.sizeof(kind)))


def _h_numbers(call, first, count):
    # H variables are numbered in 16 bits: a run past 65535 is refused before the first call, not cut.
    if count > 0 and not 0 <= first <= first + count - 1 <= 0xFFFF:
        raise ValueError("%s: H%d to H%d lie beyond H65535" % (call, first, first + count - 1))


class _Exports:
    """The library's exports, each holding its int arguments to their widths before the call."""

    def __init__(self, library):
        self._library = library

    def __getattr__(self, call):
        function = getattr(self._library, call)

        def checked(*arguments):
            _hold(call, arguments)
            return function(*arguments)

        setattr(self, call, checked)
        return checked


class Link:
    """One link to a controller: every call goes over this LinkHandle.

    Make one call at a time per link. The stepwise transfers keep one state per export in the library, so run
    one of each at a time in the process.
    """

    def __init__(self, handle=0, library=None):
        self.handle = handle
        self.lib = library or n.load()
        self._exports = _Exports(self.lib)

    # ---- Object access ----------------------------------------------------------------------------------------

    def read_objects(self, object_type, first, count, size, extra=None):
        """ReadObjectReq (or ReadObjectSpecReq with extra) then ReadObjectResp: size bytes."""
        if extra is None:
            _check("ReadObjectReq", self._exports.ReadObjectReq(self.handle, object_type, first, count))
        else:
            _check("ReadObjectSpecReq",
                   self._exports.ReadObjectSpecReq(self.handle, object_type, extra, first, count))
        area = (ctypes.c_uint8 * max(size, 1))()
        _check("ReadObjectResp", self._exports.ReadObjectResp(self.handle, area, size))
        return bytes(area[:size])

    def write_objects(self, object_type, first, count, data, extra=None):
        """WriteObjectReq (or WriteObjectSpecReq with extra) then WriteObjectResp."""
        area, size = _buffer(data)
        if extra is None:
            _check("WriteObjectReq", self._exports.WriteObjectReq(self.handle, object_type, first, count, area, size))
        else:
            _check("WriteObjectSpecReq",
                   self._exports.WriteObjectSpecReq(self.handle, object_type, extra, first, count, area, size))
        record = n.MessageRecord()
        _check("WriteObjectResp", self._exports.WriteObjectResp(self.handle, ctypes.byref(record)))

    def read_h(self, first, count):
        """H variables first to first + count - 1, as signed 32-bit ints (ReadVarH, four per call)."""
        _h_numbers("ReadVarH", first, count)
        values = []
        while count > 0:
            step = min(count, 4)
            area = (ctypes.c_uint8 * 16)()
            _check("ReadVarH", self._exports.ReadVarH(self.handle, first, step, area, n.ZEL_STEP_BOTH))
            values += struct.unpack("<%di" % step, bytes(area[:4 * step]))
            first, count = first + step, count - step
        return values

    def write_h(self, first, values):
        """Writes H variables from first on (WriteVarH, four per call); values are 32-bit, signed or not."""
        values = list(values)
        _h_numbers("WriteVarH", first, len(values))
        for at in range(0, len(values), 4):
            part = values[at:at + 4]
            data = b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in part)
            area, _ = _buffer(data)
            _check("WriteVarH", self._exports.WriteVarH(self.handle, first + at, len(part), area))

    def _read_typed(self, call, size, args, count):
        area = (ctypes.c_uint8 * max(size * count, 1))()
        _check(call, getattr(self._exports, call)(self.handle, *args, area, n.ZEL_STEP_BOTH))
        return bytes(area[:size * count])

    def read_tools(self, first, count):
        """ReadTool: count (at most 4) tools of 28 bytes."""
        return self._read_typed("ReadTool", 28, (first, count), count)

    def interpolation_state(self, first, count):
        """InterpoState: count objects of 16 bytes."""
        return self._read_typed("InterpoState", 16, (first, count), count)

    def read_gr36(self, object_type, first, count):
        """ReadObjectGr36: count objects of 36 bytes of the given type."""
        return self._read_typed("ReadObjectGr36", 36, (object_type, first, count), count)

    def read_various4(self, object_type, first, count):
        """ReadObjectVarious4 (also ReadObjectAxis4): count objects of 4 bytes."""
        return self._read_typed("ReadObjectVarious4", 4, (object_type, first, count), count)

    def read_various2(self, object_type):
        """ReadObjectVarious2: object 0 of the type, 2 bytes."""
        return self._read_typed("ReadObjectVarious2", 2, (object_type,), 1)

    def end_of_block_dimensions(self, first, count):
        """ReadEndBlocDim: count objects of 44 bytes."""
        return self._read_typed("ReadEndBlocDim", 44, (first, count), count)

    def program_status(self, first, count):
        """ReadProgStatus: count objects of 22 bytes."""
        return self._read_typed("ReadProgStatus", 22, (first, count), count)

    @staticmethod
    def ladder_size(kind):
        """Bytes of one ladder variable of this kind: letter "A" 2, "B" 4, else 1."""
        return {0x41: 2, 0x42: 4}.get(kind & 0xFF, 1)

    def read_ladder(self, kind, first, count):
        """ReadLadderVar: count ladder variables of the kind (object type << 8 | letter)."""
        return self._read_typed("ReadLadderVar", self.ladder_size(kind), (kind, first, count), count)

    # The export reads size * count bytes from the area, whatever the host passed: data of another length is
    # refused here, before the library could read past it.
    def _write_typed(self, call, size, args, count, data):
        data = bytes(data)
        if len(data) != size * count:
            raise ValueError("%s: %d objects of %d bytes need %d bytes of data, not %d"
                             % (call, count, size, size * count, len(data)))
        area, _ = _buffer(data)
        _check(call, getattr(self._exports, call)(self.handle, *args, area))

    def write_tools(self, first, count, data):
        """WriteTool: count (at most 4) tools of 28 bytes."""
        self._write_typed("WriteTool", 28, (first, count), count, data)

    def write_gr36(self, object_type, first, count, data):
        """WriteObjectGr36: count objects of 36 bytes of the given type."""
        self._write_typed("WriteObjectGr36", 36, (object_type, first, count), count, data)

    def write_various4(self, object_type, first, count, data):
        """WriteObjectVarious4 (also WriteObjectAxis4): count objects of 4 bytes."""
        self._write_typed("WriteObjectVarious4", 4, (object_type, first, count), count, data)

    def write_various2(self, object_type, data):
        """WriteObjectVarious2: object 0 of the type, 2 bytes."""
        self._write_typed("WriteObjectVarious2", 2, (object_type,), 1, data)

    def write_ladder(self, kind, first, count, data):
        """WriteLadderVar: count ladder variables of the kind, each of its letter's size."""
        self._write_typed("WriteLadderVar", self.ladder_size(kind), (kind, first, count), count, data)

    def read_ladder_list(self, items):
        """ReadLadderList: items is a sequence of (object number, kind) pairs, the kind as for read_ladder.

        Returns the variables' bytes, one after another, each of its letter's size.
        """
        items = list(items)
        packed = b"".join(struct.pack("<HBB", number, kind >> 8, kind & 0xFF) for number, kind in items)
        area, _ = _buffer(packed)
        out = (ctypes.c_uint8 * 125)()
        _check("ReadLadderList", self._exports.ReadLadderList(self.handle, len(items), area, out, n.ZEL_STEP_BOTH))
        return bytes(out[:sum(self.ladder_size(kind) for _, kind in items)])

    # ---- Commands and identification ------------------------------------------------------------------------------

    def identify(self):
        """ReadIden: the identification reply's bytes, as the controller lays them out."""
        record = n.MessageRecord()
        _check("ReadIden", self._exports.ReadIden(self.handle, ctypes.byref(record)))
        return bytes(record.message[:min(record.length, 24)])

    def init_plc(self, parameter=0):
        _check("InitPLC", self._exports.InitPLC(self.handle, parameter))

    def stop_plc(self):
        _check("StopPLC", self._exports.StopPLC(self.handle))

    def start_plc(self):
        _check("StartPLC", self._exports.StartPLC(self.handle))

    def init_nc(self):
        _check("InitNC", self._exports.InitNC(self.handle))

    def stop_nc(self):
        _check("StopNC", self._exports.StopNC(self.handle))

    def start_nc(self):
        _check("StartNC", self._exports.StartNC(self.handle))

    def restitution(self):
        _check("Restitution", self._exports.Restitution(self.handle))

    # ---- Directory, files, memory, blocks ---------------------------------------------------------------------------

    def directory(self, parameter=0):
        """Yields the directory's entries, 8 bytes each, in the controller's layout.

        OpenDirectory, then Directory while a batch is full (15 entries), then CloseDirectory, also when the
        loop over the generator ends early and when the open or a batch fails, as the command-line tool does.
        """
        record = n.DirectoryRecord()
        count = ctypes.c_uint16()
        opened = self._exports.OpenDirectory(self.handle, ctypes.byref(record), parameter, ctypes.byref(count))
        finished = False
        try:
            _check("OpenDirectory", opened)
            while True:
                entries = bytes(record.entries)
                for k in range(count.value):
                    yield entries[8 * k:8 * k + 8]
                if count.value < 15:
                    break
                _check("Directory", self._exports.Directory(self.handle, ctypes.byref(record), ctypes.byref(count)))
            finished = True
        finally:
            code = self._exports.CloseDirectory(self.handle)
            if finished:
                _check("CloseDirectory", code)

    def delete(self, program):
        _check("ZelDeleteFile", self._exports.ZelDeleteFile(self.handle, program))

    def delete_generic(self, high, middle, low, name=None):
        _check("DeleteGenFile", self._exports.DeleteGenFile(self.handle, high, middle, low, _name(name)))

    def memory_free(self, parameter=0):
        """ReadMemoryFree: the free program memory in bytes."""
        free = ctypes.c_uint32()
        _check("ReadMemoryFree", self._exports.ReadMemoryFree(self.handle, ctypes.byref(free), parameter))
        return free.value

    def reserve_memory(self, first, second=0):
        _check("MemoryReserve", self._exports.MemoryReserve(self.handle, first, second))

    def read_block(self, program, address1=0, address2=0):
        """ReadBloc: the block's text, as bytes."""
        buffer = ctypes.create_string_buffer(128)
        _check("ReadBloc", self._exports.ReadBloc(self.handle, program, address1, address2, buffer))
        return buffer.value

    def write_block(self, program, address1, address2, text):
        _check("WriteBloc", self._exports.WriteBloc(self.handle, program, address1, address2, _name(text)))

    # ---- Sequences, one request per call ------------------------------------------------------------------------------

    def open_download(self, program, second=0):
        _check("OpenDownLoadSequence", self._exports.OpenDownLoadSequence(self.handle, program, second))

    def open_download_generic(self, high, middle, low, name=None):
        _check("OpenWriteGenFile", self._exports.OpenWriteGenFile(self.handle, high, middle, low, _name(name)))

    def write_segment(self, segment, data, long=False):
        """WriteDownLoadSegment (WriteDownLoadSegmentLong with long): returns ZEL_OK or ZEL_REPEAT_SEGMENT."""
        area, size = _buffer(data)
        call = "WriteDownLoadSegmentLong" if long else "WriteDownLoadSegment"
        code = getattr(self._exports, call)(self.handle, segment, size, area)
        if code not in (n.ZEL_OK, n.ZEL_REPEAT_SEGMENT):
            raise ZelError(call, code)
        return code

    def close_download(self, timeout=None):
        if timeout is None:
            _check("CloseDownLoadSequence", self._exports.CloseDownLoadSequence(self.handle))
        else:
            _check("CloseDownLoadSequenceTimeOut", self._exports.CloseDownLoadSequenceTimeOut(self.handle, timeout))

    def open_upload(self, program):
        _check("OpenUpLoadSequence", self._exports.OpenUpLoadSequence(self.handle, program))

    def open_upload_generic(self, high, middle, low, name=None, timeout=None):
        if timeout is None:
            _check("OpenReadGenFile", self._exports.OpenReadGenFile(self.handle, high, middle, low, _name(name)))
        else:
            _check("OpenReadGenFileTimeOut",
                   self._exports.OpenReadGenFileTimeOut(self.handle, high, middle, low, _name(name), timeout))

    def read_segment(self, segment):
        """ReadUpLoadSegment: (segment number delivered, data, last)."""
        if not 0 <= segment <= 0xFFFF:
            raise ValueError("ReadUpLoadSegment: segment %d is beyond 16 bits" % segment)
        number = ctypes.c_uint16(segment)
        size = ctypes.c_uint16()
        area = (ctypes.c_uint8 * SEGMENT_BYTES)()
        code = self._exports.ReadUpLoadSegment(self.handle, ctypes.byref(number), ctypes.byref(size), area)
        if code not in (n.ZEL_OK, n.ZEL_LAST_SEGMENT):
            raise ZelError("ReadUpLoadSegment", code)
        return number.value, bytes(area[:size.value]), code == n.ZEL_LAST_SEGMENT

    def close_upload(self):
        _check("CloseUpLoadSequence", self._exports.CloseUpLoadSequence(self.handle))

    # ---- File transfers -------------------------------------------------------------------------------------------------

    def download(self, program, path, progress=None):
        """Sends a local file as a numbered program with DownLoadFile: its bytes as they are, the "%" header line
        included, and a line feed added when the file does not end with one.

        DownLoadFile returns only at the end, so progress (if given) is called from this thread every 0.2 s with
        the time elapsed and the file's size, while the call runs in a worker thread, and once more at the end.
        Nothing stops that call once it runs: an exception raised by progress (an interrupt included) propagates
        only once the call has ended, so that the link is free again when the caller sees it.
        """
        total = os.path.getsize(path)
        encoded = _path(path)
        if progress is None:
            _check("DownLoadFile", self._exports.DownLoadFile(self.handle, program, encoded), phased=True)
            return
        _hold("DownLoadFile", (self.handle, program, encoded))  # here, not in the worker
        start = time.monotonic()
        result = []
        worker = threading.Thread(
            target=lambda: result.append(self._exports.DownLoadFile(self.handle, program, encoded)), daemon=True)
        worker.start()
        try:
            while True:
                worker.join(0.2)
                if not worker.is_alive():
                    break
                progress(Progress(None, total, None, time.monotonic() - start, False))
        except BaseException:
            worker.join()
            raise
        _check("DownLoadFile", result[0], phased=True)
        progress(Progress(total, total, None, time.monotonic() - start, True))

    def download_stepwise(self, program, path, progress=None):
        """Sends a local file as a numbered program with DownLoadFileAsyn, one segment per call.

        Unlike download(), this leaves the program's "%" header line out of the first segment, as the
        controller's stepwise download does; a line feed is added when the file does not end with one.
        """
        self._stepwise("DownLoadFileAsyn", (program, _path(path)), (), os.path.getsize(path), progress)

    def download_generic(self, high, middle, low, name, path, progress=None, timeout=None):
        """Sends a local file, unchanged, as a generic file (DownLoadGenFileAsyn[TimeOut]), with progress."""
        head = (high, middle, low, _name(name), _path(path))
        if timeout is None:
            self._stepwise("DownLoadGenFileAsyn", head, (), os.path.getsize(path), progress)
        else:
            self._stepwise("DownLoadGenFileAsynTimeOut", head, (timeout,), os.path.getsize(path), progress)

    def upload(self, program, path, progress=None):
        """Fetches a numbered program into a local file (UpLoadFileAsyn), with progress.

        The bytes go to path + ".part", which replaces path only when the whole program has arrived; after a
        failure the earlier file at path is left as it was.
        """
        self._upload("UpLoadFileAsyn", (program,), (), path, progress)

    def upload_generic(self, high, middle, low, name, path, progress=None, timeout=None):
        """Fetches a generic file into a local file (UpLoadGenFileAsyn[TimeOut]), through path + ".part"."""
        head = (high, middle, low, _name(name))
        if timeout is None:
            self._upload("UpLoadGenFileAsyn", head, (), path, progress)
        else:
            self._upload("UpLoadGenFileAsynTimeOut", head, (timeout,), path, progress)

    def upload_with_header(self, program, path):
        """UpLoadFileNumber: the program's first block as the first line, then the program (through .part)."""
        part = os.fspath(path) + ".part"
        try:
            _check("UpLoadFileNumber", self._exports.UpLoadFileNumber(self.handle, program, _path(part)), phased=True)
            os.replace(part, path)
        except BaseException:
            _remove(part)
            raise

    def download_part_program(self, program, path, second=0, start=None, long=False, max_resends=3,
                              progress=None):
        """Sends a part program through the resending download (DownLoadPPPFile, ...2 with a start position,
        ...HSL with long segments): the "%" header line is left out; a segment the controller asks for again
        is sent again, at most max_resends times in a row, after which the download is aborted.
        """
        call = "DownLoadPPPFile" + ("HSL" if long else "") + ("2" if start is not None else "")
        head = (program, second, _path(path)) + ((start,) if start is not None else ())
        chunk = 975 if long else SEGMENT_BYTES
        if max_resends is None or max_resends < 0:
            raise ValueError("max_resends: a count of 0 or more")
        self._stepwise(call, head, (), os.path.getsize(path), progress, chunk=chunk, max_resends=max_resends)

    def download_mpx(self, path):
        """DownLoadFileMpx: every program of a multi-program file."""
        _check("DownLoadFileMpx", self._exports.DownLoadFileMpx(self.handle, _path(path)), phased=True)

    def download_script(self, program, paths, second=0, max_resends=3):
        """DownLoadPPPScript: the files, one after another, in one download sequence, which is then closed.

        The "%" header line of the first file is left out; a segment the controller asks for again is sent
        again, at most max_resends times in a row. A failure (or an exception raised meanwhile) aborts the
        sequence.
        """
        paths = list(paths)
        if not paths:
            raise ValueError("DownLoadPPPScript: no file to send")
        function = self._exports.DownLoadPPPScript
        segment = ctypes.c_uint16()

        def step(mode, path=None):
            return function(self.handle, program, second, _path(path) if path else None, mode,
                            ctypes.byref(segment))

        opened = False  # the sequence: aborted on a failure once it is open
        try:
            for index, path in enumerate(paths):
                _check("DownLoadPPPScript", step(n.ZEL_MODE_OPEN, path))
                if index == 0:
                    _check("DownLoadPPPScript", step(n.ZEL_MODE_FIRST), phased=True)
                    opened = True
                resends = 0
                while True:
                    code = step(n.ZEL_MODE_CONTINUE)
                    if code == n.ZEL_SCRIPT_END:
                        break
                    if code == n.ZEL_REPEAT_SEGMENT:
                        resends += 1
                        if resends > max_resends:
                            raise ZelError("DownLoadPPPScript", code)
                        continue
                    if code != n.ZEL_MORE:
                        raise ZelError("DownLoadPPPScript", code, phased=True)
                    resends = 0
        except BaseException:
            if opened:
                step(n.ZEL_MODE_ABORT)
            else:
                step(n.ZEL_MODE_CLOSE)  # the local file alone
            raise
        self.close_download()

    # One loop for every stepwise export: first call, then continue while ZEL_MORE (or, for the part-program
    # downloads, a resend). Whatever ends the loop early while the transfer is open (the progress callback
    # raising, KeyboardInterrupt included, or too many resends) sends the export's abort, so that the close
    # request goes out and the library's local file is closed. max_resends is None for the exports that never
    # answer ZEL_REPEAT_SEGMENT unmarked.
    def _stepwise(self, call, head, tail, total, progress, chunk=SEGMENT_BYTES, max_resends=None):
        function = getattr(self._exports, call)
        segment = ctypes.c_uint16()
        start = time.monotonic()
        mode = n.ZEL_MODE_FIRST
        resends = 0
        active = False
        try:
            while True:
                code = function(self.handle, *head, mode, ctypes.byref(segment), *tail)
                mode = n.ZEL_MODE_CONTINUE
                repeat = code == n.ZEL_REPEAT_SEGMENT and max_resends is not None
                active = code == n.ZEL_MORE or repeat
                if repeat:
                    resends += 1
                    if resends > max_resends:
                        raise ZelError(call, code)
                    continue
                resends = 0
                if code != n.ZEL_MORE:
                    break
                if progress is not None:
                    moved = segment.value
                    progress(Progress(min(moved * chunk, total), total, moved, time.monotonic() - start, False))
        except BaseException:
            if active:
                self._abort(function, head, tail)
            raise
        _check(call, code, phased=True)
        if progress is not None:
            progress(Progress(total, total, None, time.monotonic() - start, True))

    # The upload loop: into path + ".part", renamed over path once the whole file is there; on every failure
    # the .part file is removed and path is left as it was.
    def _upload(self, call, head, tail, path, progress):
        function = getattr(self._exports, call)
        part = os.fspath(path) + ".part"
        head = head + (_path(part),)
        segment = ctypes.c_uint16()
        start = time.monotonic()
        mode = n.ZEL_MODE_FIRST
        active = False
        try:
            while True:
                code = function(self.handle, *head, mode, ctypes.byref(segment), *tail)
                if code == n.ZEL_ERR_LOCAL_FILE and mode == n.ZEL_MODE_FIRST:
                    # The sequence is open but the local file could not be made: close it on the controller.
                    active = True
                    break
                mode = n.ZEL_MODE_CONTINUE
                active = code == n.ZEL_MORE
                if code != n.ZEL_MORE:
                    break
                if progress is not None:
                    progress(Progress(segment.value * SEGMENT_BYTES, None, segment.value,
                                      time.monotonic() - start, False))
            _check(call, code, phased=True)
            os.replace(part, path)
        except BaseException:
            if active:
                self._abort(function, head, tail)
            _remove(part)
            raise
        if progress is not None:
            progress(Progress(os.path.getsize(path), None, segment.value, time.monotonic() - start, True))

    def _abort(self, function, head, tail):
        segment = ctypes.c_uint16()
        function(self.handle, *head, n.ZEL_MODE_ABORT, ctypes.byref(segment), *tail)


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
