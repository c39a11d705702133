"""A Pythonic layer over zel2.native: a Link with a method per family, bytes and ints in and out, exceptions.

Transfers end safely. A download that fails or is stopped after its open deletes the partial program when the
library is known to have opened it and sent a close or an abort after data (a refused segment, a local read
error, too many resends, a stop); in every other failure nothing is deleted and the error says that the program
may be incomplete, or may still be the earlier one. Uploads write into a private folder beside the target and
rename the file over it only when it came whole. Each stateful export is driven by one transfer at a time in
the process: a lock per export is held from a transfer's first call to its last.
"""

import ctypes
import enum
import os
import shutil
import signal
import stat
import struct
import tempfile
import threading
import time
from typing import (Any, Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence,
                    Tuple, Union)

from . import native as n

__all__ = ["Link", "ZelError", "TransferCancelled", "Status", "Phase", "Outcome", "Progress", "ProgressCallback",
           "Path", "SimulatorIdentity", "SimulatorEntry", "status_text", "decode_simulator_identity",
           "decode_simulator_entry", "SEGMENT_BYTES", "PHASES"]

SEGMENT_BYTES = 122  # file bytes of one download or upload segment

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
"""A local path: str, bytes or a path object. On Windows it must fit the ANSI code page."""


class Status(enum.IntEnum):
    """The library's status codes. 1 to 255 are also the controller's own status bytes, whose meaning is the
    controller's; any other code is a transport's failure code."""

    OK = n.ZEL_OK
    ERR_COUNT = n.ZEL_ERR_COUNT
    BUSY = n.ZEL_BUSY
    REPEAT_SEGMENT = n.ZEL_REPEAT_SEGMENT
    LAST_SEGMENT = n.ZEL_LAST_SEGMENT
    ERR_SEGMENT = n.ZEL_ERR_SEGMENT
    MORE = n.ZEL_MORE
    ERR_NEGATIVE = n.ZEL_ERR_NEGATIVE
    SCRIPT_END = n.ZEL_SCRIPT_END
    ERR_TOO_MANY_SEGMENTS = n.ZEL_ERR_TOO_MANY_SEGMENTS
    ERR_REPLY = n.ZEL_ERR_REPLY
    ERR_NO_TRANSFER = n.ZEL_ERR_NO_TRANSFER
    ERR_ARGUMENT = n.ZEL_ERR_ARGUMENT
    ERR_LOCAL_FILE = n.ZEL_ERR_LOCAL_FILE


class Phase(enum.IntEnum):
    """The phase marks a transfer ORs into the high byte of its failing step's code."""

    HEADER_BLOCK = n.PHASE_HEADER_BLOCK
    OPEN_DOWNLOAD = n.PHASE_OPEN_DOWNLOAD
    SEGMENT = n.PHASE_SEGMENT
    CLOSE_DOWNLOAD = n.PHASE_CLOSE_DOWNLOAD
    OPEN_UPLOAD = n.PHASE_OPEN_UPLOAD
    UPLOAD_SEGMENT = n.PHASE_UPLOAD_SEGMENT


PHASES: Dict[int, str] = {int(phase): "PHASE_" + phase.name for phase in Phase}


class Outcome(enum.Enum):
    """What a failed or stopped download left on the controller."""

    DELETED = "deleted"  # the partial program was deleted
    KEPT = "kept"  # the partial program is there, kept on request (keep_partial)
    DELETE_FAILED = "delete failed"  # the partial program is there: its delete failed
    UNKNOWN = "unknown"  # it may be incomplete, or may still be the earlier one
    COMPLETE = "complete"  # the transfer had finished before it could be stopped


def status_text(code: int) -> str:
    """ZelStatusText's words for a status code. Raises ValueError for a code beyond 16 bits."""
    size = 128
    while True:
        text = ctypes.create_string_buffer(size)
        needed = n.ZelStatusText(code, text, size)
        if needed < size:
            return text.value.decode("ascii", "replace")
        size = needed + 1


class ZelError(Exception):
    """A call that did not succeed.

    call: the export that returned the code; code: the StatusCode as returned; text: ZelStatusText's words;
    phase: the Phase a transfer marked (None when none is placed); phase_name: "PHASE_..." or None; status: the
    step's own code (the low byte when a phase is marked). For a download that failed after it may have changed
    the controller: target ("program 601", or the designation), outcome (an Outcome) and note, which the message
    ends with. It pickles, so it crosses a process pool.
    """

    def __init__(self, call: str, code: int, phased: bool = False, target: Optional[str] = None,
                 outcome: Optional[Outcome] = None, note: str = "") -> None:
        self.call = call
        self.code = code
        self.phased = phased
        self.text = status_text(code)
        mark = code >> 8
        self.phase: Optional[Phase] = Phase(mark) if phased and mark in PHASES else None
        self.phase_name: Optional[str] = PHASES.get(mark) if self.phase is not None else None
        self.status = code & 0xFF if self.phase is not None else code
        self.target = target
        self.outcome = outcome
        self.note = note
        message = "%s: %s (code %d, 0x%04X)" % (call, self.text, code, code)
        super().__init__(message + (": " + note if note else ""))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.call, self.code, self.phased, self.target, self.outcome, self.note))


class TransferCancelled(ZelError):
    """A transfer stopped by the progress callback's exception, which is its __cause__; code is the abort's
    result (0 when nothing was left to abort). The outcome says what the controller holds."""


class Progress(NamedTuple):
    """One progress report of a transfer.

    bytes: bytes moved so far (whole segments of a stepwise transfer; 0 while a whole-file call runs, which
    reports nothing until it ends); total: the local file's size for downloads, None for uploads; segments:
    segments moved (0 while a whole-file call runs); elapsed: seconds since the start; done: True in the last
    report, which a transfer makes only when it succeeded.
    """

    bytes: int
    total: Optional[int]
    segments: int
    elapsed: float
    done: bool


ProgressCallback = Callable[[Progress], Any]


class SimulatorIdentity(NamedTuple):
    """The identification reply as the project's simulator lays it out (a controller's own may differ)."""

    name: str
    version: Tuple[int, int]
    plc_running: bool
    nc_running: bool
    link: int


class SimulatorEntry(NamedTuple):
    """A directory entry as the project's simulator lays it out: program number, then size, 32 bits each."""

    program: int
    size: int


def decode_simulator_identity(reply: bytes) -> SimulatorIdentity:
    """Decodes Link.identify()'s bytes in the simulator's layout. Raises ValueError when they are too short."""
    if len(reply) < 24:
        raise ValueError("an identification of %d bytes: the simulator's has 24" % len(reply))
    name = reply[2:18].split(b"\0", 1)[0].decode("ascii", "replace")
    return SimulatorIdentity(name, (reply[18], reply[19]), bool(reply[20]), bool(reply[21]),
                             struct.unpack_from("<H", reply, 22)[0])


def decode_simulator_entry(entry: bytes) -> SimulatorEntry:
    """Decodes one of Link.directory()'s entries in the simulator's layout. Raises ValueError unless 8 bytes."""
    if len(entry) != 8:
        raise ValueError("a directory entry of %d bytes: the simulator's have 8" % len(entry))
    program, size = struct.unpack("<II", entry)
    return SimulatorEntry(program, size)


def _check(call: str, code: int, phased: bool = False) -> None:
    if code != n.ZEL_OK:
        raise ZelError(call, code, phased)


def _path(path: Path) -> bytes:
    """A path as the library takes it: narrow, and on Windows in the ANSI code page (strict: a character the
    code page cannot hold raises UnicodeEncodeError instead of becoming a look-alike)."""
    raw = os.fspath(path)
    if isinstance(raw, bytes):
        return raw
    return raw.encode("mbcs", "strict") if os.name == "nt" else os.fsencode(raw)


def _name(name: Union[str, bytes, None]) -> Optional[bytes]:
    if name is None:
        return None
    return name if isinstance(name, bytes) else name.encode("ascii")


def _buffer(data: bytes) -> Tuple[Any, int]:
    data = bytes(data)
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0")), len(data)


def _h_numbers(call: str, first: int, count: int) -> None:
    # H variables are numbered in 16 bits: a run past 65535 is refused before the first call, not cut.
    if count > 0 and not 0 <= first <= first + count - 1 <= 0xFFFF:
        raise ValueError("%s: H%d to H%d lie beyond H65535" % (call, first, first + count - 1))


# ---- One transfer per stateful export, in the whole process -------------------------------------------------------

class _ExportLock:
    """Held from a stepwise transfer's first call to its last. The same thread asking again (a progress callback
    starting a transfer through the same export) is refused at once instead of waiting for itself."""

    def __init__(self, name: str) -> None:
        self.name = name
        self._lock = threading.Lock()
        self._owner: Optional[int] = None

    def __enter__(self) -> "_ExportLock":
        if self._owner == threading.get_ident():
            raise RuntimeError("%s already runs a transfer on this thread: a progress callback cannot start "
                               "another through the same export" % self.name)
        self._lock.acquire()
        self._owner = threading.get_ident()
        return self

    def __exit__(self, *exc: Any) -> None:
        self._owner = None
        self._lock.release()


_LOCKS: Dict[str, _ExportLock] = {}
_LOCKS_GUARD = threading.Lock()


def _export_lock(name: str) -> _ExportLock:
    with _LOCKS_GUARD:
        if name not in _LOCKS:
            _LOCKS[name] = _ExportLock(name)
        return _LOCKS[name]


class _Interrupts:
    """Holds Ctrl-C back during a transfer's library calls, so that a stop lands between two calls, where the
    wrapper knows whether a transfer is open. Only in the main thread, and only while Python's own handler is in
    place: a host's handler is left alone."""

    def __init__(self) -> None:
        self.hit = False
        self._previous: Any = None

    def __enter__(self) -> "_Interrupts":
        if threading.current_thread() is threading.main_thread() \
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            self._previous = signal.signal(signal.SIGINT, self._note)
        return self

    def _note(self, number: int, frame: Any) -> None:
        self.hit = True

    def check(self) -> None:
        if self.hit:
            self.hit = False
            raise KeyboardInterrupt

    def __exit__(self, *exc: Any) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)
            self._previous = None
        if self.hit and exc[0] is None:
            raise KeyboardInterrupt


# ---- Local files --------------------------------------------------------------------------------------------------

class _LocalCopy:
    """The local file read whole into a new private folder (mode 0700) of the system's temporary folder before
    the first request, so that the library's own read cannot fail part way; removed on every exit."""

    def __init__(self, path: Path) -> None:
        self.source = path
        self.folder = tempfile.mkdtemp(prefix="zel2-download-")
        self.path = os.path.join(self.folder, "file")
        try:
            with open(os.fspath(path), "rb") as source, open(self.path, "xb") as copy:
                shutil.copyfileobj(source, copy)
            self.size = os.path.getsize(self.path)
        except BaseException:
            self.remove()
            raise

    def remove(self) -> None:
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self) -> "_LocalCopy":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.remove()


class _PartFile:
    """An upload's part file in a new private folder beside the target (mkdtemp: mode 0700, a new unique name on
    Windows), so that nothing planted at FILE.part is ever opened. commit() renames it over the target (the file
    a link at the target names: the link stays); every other exit removes it and the folder."""

    def __init__(self, path: Path) -> None:
        target = os.fsdecode(os.fspath(path))
        if os.path.islink(target):
            target = os.path.realpath(target)
        self.target = target
        self.folder = tempfile.mkdtemp(prefix=".zel2-upload-", dir=os.path.dirname(os.path.abspath(target)))
        self.path = os.path.join(self.folder, os.path.basename(target) + ".part")

    def commit(self) -> None:
        try:
            mode = os.stat(self.target).st_mode
        except FileNotFoundError:
            mode = None
        if mode is not None and not stat.S_ISREG(mode):
            # A device or a pipe is written as it is: it cannot be replaced.
            with open(self.path, "rb") as part, open(self.target, "wb") as device:
                shutil.copyfileobj(part, device)
        else:
            os.replace(self.path, self.target)

    def remove(self) -> None:
        shutil.rmtree(self.folder, ignore_errors=True)


# ---- The link -----------------------------------------------------------------------------------------------------

class _Target:
    """The program a download writes, and how to delete it."""

    def __init__(self, description: str, delete: Callable[[], int], call: str) -> None:
        self.description = description
        self.delete = delete
        self.call = call


class Link:
    """One link to a controller: every call goes over this LinkHandle.

    Make one call at a time per link. The stepwise transfers (download_stepwise, download_generic,
    download_part_program, download_script, upload, upload_generic) hold their export's lock for the whole
    transfer, so threads driving the same export on different links take turns; the whole-file calls
    (download, download_mpx, upload_with_header) keep nothing between calls and run in parallel on different
    links.
    """

    def __init__(self, handle: int = 0, library: Optional[n.Library] = None) -> None:
        if not 0 <= handle <= 0xFFFFFFFF:
            raise ValueError("link %d is beyond 32 bits" % handle)
        self.handle = handle
        self.lib = library or n.load()

    def _call(self, name: str, *arguments: Any) -> int:
        n.check_arguments(name, (self.handle,) + arguments)
        result: int = getattr(self.lib, name)(self.handle, *arguments)
        return result

    # ---- Object access --------------------------------------------------------------------------------------------

    def read_objects(self, object_type: int, first: int, count: int, size: int, extra: Optional[int] = None) -> bytes:
        """ReadObjectReq (ReadObjectSpecReq with extra), then ReadObjectResp: size data bytes (at most 126).

        Raises ZelError for a failed call, ValueError for an argument beyond its C type.
        """
        if extra is None:
            _check("ReadObjectReq", self._call("ReadObjectReq", object_type, first, count))
        else:
            _check("ReadObjectSpecReq", self._call("ReadObjectSpecReq", object_type, extra, first, count))
        area = (ctypes.c_uint8 * max(size, 1))()
        _check("ReadObjectResp", self._call("ReadObjectResp", area, size))
        return bytes(area[:size])

    def write_objects(self, object_type: int, first: int, count: int, data: bytes,
                      extra: Optional[int] = None) -> None:
        """WriteObjectReq (WriteObjectSpecReq with extra), then WriteObjectResp.

        Raises ZelError for a failed call, ValueError for an argument beyond its C type.
        """
        area, size = _buffer(data)
        if extra is None:
            _check("WriteObjectReq", self._call("WriteObjectReq", object_type, first, count, area, size))
        else:
            _check("WriteObjectSpecReq", self._call("WriteObjectSpecReq", object_type, extra, first, count, area, size))
        record = n.MessageRecord()
        _check("WriteObjectResp", self._call("WriteObjectResp", ctypes.byref(record)))

    def read_h(self, first: int, count: int) -> List[int]:
        """H variables first to first + count - 1, as signed 32-bit ints (ReadVarH, four per call).

        Raises ZelError for a failed call, ValueError for numbers beyond H65535.
        """
        _h_numbers("ReadVarH", first, count)
        values: List[int] = []
        while count > 0:
            step = min(count, 4)
            area = (ctypes.c_uint8 * 16)()
            _check("ReadVarH", self._call("ReadVarH", first, step, area, n.ZEL_STEP_BOTH))
            values += struct.unpack("<%di" % step, bytes(area[:4 * step]))
            first, count = first + step, count - step
        return values

    def write_h(self, first: int, values: Iterable[int]) -> None:
        """Writes H variables from first on (WriteVarH, four per call); each value signed or unsigned 32-bit.

        Raises ZelError for a failed call, ValueError for a value beyond 32 bits or numbers beyond H65535.
        """
        values = list(values)
        _h_numbers("WriteVarH", first, len(values))
        for value in values:
            if not -0x80000000 <= value <= 0xFFFFFFFF:
                raise ValueError("WriteVarH: %d is beyond 32 bits" % value)
        for at in range(0, len(values), 4):
            part = values[at:at + 4]
            area, _ = _buffer(b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in part))
            _check("WriteVarH", self._call("WriteVarH", first + at, len(part), area))

    def _read_typed(self, call: str, size: int, args: Tuple[int, ...], count: int) -> bytes:
        area = (ctypes.c_uint8 * max(size * count, 1))()
        _check(call, self._call(call, *args, area, n.ZEL_STEP_BOTH))
        return bytes(area[:size * count])

    def read_tools(self, first: int, count: int) -> bytes:
        """ReadTool: count (at most 4) tools of 28 bytes. Raises ZelError (ZEL_ERR_COUNT above 4), ValueError."""
        return self._read_typed("ReadTool", 28, (first, count), count)

    def interpolation_state(self, first: int, count: int) -> bytes:
        """InterpoState: count (at most 7) objects of 16 bytes. Raises ZelError, ValueError."""
        return self._read_typed("InterpoState", 16, (first, count), count)

    def read_gr36(self, object_type: int, first: int, count: int) -> bytes:
        """ReadObjectGr36: count (at most 3) objects of 36 bytes of the type. Raises ZelError, ValueError."""
        return self._read_typed("ReadObjectGr36", 36, (object_type, first, count), count)

    def read_various4(self, object_type: int, first: int, count: int) -> bytes:
        """ReadObjectVarious4 (also ReadObjectAxis4): count (at most 31) objects of 4 bytes. Raises ZelError,
        ValueError."""
        return self._read_typed("ReadObjectVarious4", 4, (object_type, first, count), count)

    def read_various2(self, object_type: int) -> bytes:
        """ReadObjectVarious2: object 0 of the type, 2 bytes. Raises ZelError, ValueError."""
        return self._read_typed("ReadObjectVarious2", 2, (object_type,), 1)

    def end_of_block_dimensions(self, first: int, count: int) -> bytes:
        """ReadEndBlocDim: count objects of 44 bytes. Raises ZelError, ValueError."""
        return self._read_typed("ReadEndBlocDim", 44, (first, count), count)

    def program_status(self, first: int, count: int) -> bytes:
        """ReadProgStatus: count objects of 22 bytes. Raises ZelError, ValueError."""
        return self._read_typed("ReadProgStatus", 22, (first, count), count)

    @staticmethod
    def ladder_size(kind: int) -> int:
        """Bytes of one ladder variable of this kind: letter "A" 2, "B" 4, else 1."""
        return {0x41: 2, 0x42: 4}.get(kind & 0xFF, 1)

    def read_ladder(self, kind: int, first: int, count: int) -> bytes:
        """ReadLadderVar: count ladder variables of the kind (object type << 8 | letter). Raises ZelError,
        ValueError."""
        return self._read_typed("ReadLadderVar", self.ladder_size(kind), (kind, first, count), count)

    # The export reads size * count bytes from the area, whatever the host passed: data of another length is
    # refused here, before the library could read past it.
    def _write_typed(self, call: str, size: int, args: Tuple[int, ...], count: int, data: bytes) -> None:
        data = bytes(data)
        if len(data) != size * count:
            raise ValueError("%s: %d objects of %d bytes need %d bytes of data, not %d"
                             % (call, count, size, size * count, len(data)))
        area, _ = _buffer(data)
        _check(call, self._call(call, *args, area))

    def write_tools(self, first: int, count: int, data: bytes) -> None:
        """WriteTool: count (at most 4) tools of 28 bytes. Raises ZelError, ValueError (data of another size)."""
        self._write_typed("WriteTool", 28, (first, count), count, data)

    def write_gr36(self, object_type: int, first: int, count: int, data: bytes) -> None:
        """WriteObjectGr36: count objects of 36 bytes of the type. Raises ZelError, ValueError."""
        self._write_typed("WriteObjectGr36", 36, (object_type, first, count), count, data)

    def write_various4(self, object_type: int, first: int, count: int, data: bytes) -> None:
        """WriteObjectVarious4 (also WriteObjectAxis4): count objects of 4 bytes. Raises ZelError, ValueError."""
        self._write_typed("WriteObjectVarious4", 4, (object_type, first, count), count, data)

    def write_various2(self, object_type: int, data: bytes) -> None:
        """WriteObjectVarious2: object 0 of the type, 2 bytes. Raises ZelError, ValueError."""
        self._write_typed("WriteObjectVarious2", 2, (object_type,), 1, data)

    def write_ladder(self, kind: int, first: int, count: int, data: bytes) -> None:
        """WriteLadderVar: count ladder variables of the kind, each of its letter's size. Raises ZelError,
        ValueError."""
        self._write_typed("WriteLadderVar", self.ladder_size(kind), (kind, first, count), count, data)

    def read_ladder_list(self, items: Iterable[Tuple[int, int]]) -> bytes:
        """ReadLadderList: items are (object number, kind) pairs, the kind as for read_ladder.

        Returns the variables' bytes, one after another, each of its letter's size. Raises ZelError, ValueError.
        """
        pairs = list(items)
        for number, kind in pairs:
            if not (0 <= number <= 0xFFFF and 0 <= kind <= 0xFFFF):
                raise ValueError("ReadLadderList: (%d, %d) is beyond 16 bits" % (number, kind))
        packed = b"".join(struct.pack("<HBB", number, kind >> 8, kind & 0xFF) for number, kind in pairs)
        area, _ = _buffer(packed)
        out = (ctypes.c_uint8 * 125)()
        _check("ReadLadderList", self._call("ReadLadderList", len(pairs), area, out, n.ZEL_STEP_BOTH))
        return bytes(out[:sum(self.ladder_size(kind) for _, kind in pairs)])

    # ---- Commands and identification ------------------------------------------------------------------------------

    def identify(self) -> bytes:
        """ReadIden: the identification reply's raw bytes (at most 24), in the controller's own layout;
        decode_simulator_identity() reads the simulator's. Raises ZelError."""
        record = n.MessageRecord()
        _check("ReadIden", self._call("ReadIden", ctypes.byref(record)))
        return bytes(record.message[:min(record.length, 24)])

    def init_plc(self, parameter: int = 0) -> None:
        """InitPLC with its parameter byte. Raises ZelError, ValueError."""
        _check("InitPLC", self._call("InitPLC", parameter))

    def stop_plc(self) -> None:
        """StopPLC. Raises ZelError."""
        _check("StopPLC", self._call("StopPLC"))

    def start_plc(self) -> None:
        """StartPLC. Raises ZelError."""
        _check("StartPLC", self._call("StartPLC"))

    def init_nc(self) -> None:
        """InitNC. Raises ZelError."""
        _check("InitNC", self._call("InitNC"))

    def stop_nc(self) -> None:
        """StopNC. Raises ZelError."""
        _check("StopNC", self._call("StopNC"))

    def start_nc(self) -> None:
        """StartNC. Raises ZelError."""
        _check("StartNC", self._call("StartNC"))

    def restitution(self) -> None:
        """Restitution. Raises ZelError."""
        _check("Restitution", self._call("Restitution"))

    # ---- Directory, files, memory, blocks -------------------------------------------------------------------------

    def directory(self, parameter: int = 0) -> Iterator[bytes]:
        """Yields the directory's raw entries, 8 bytes each, in the controller's layout (decode_simulator_entry()
        reads the simulator's).

        OpenDirectory, then Directory while a batch is full (15 entries), then CloseDirectory, also when the
        loop over the generator ends early and when the open or a batch fails. Raises ZelError.
        """
        record = n.DirectoryRecord()
        count = ctypes.c_uint16()
        opened = self._call("OpenDirectory", ctypes.byref(record), parameter, ctypes.byref(count))
        finished = False
        try:
            _check("OpenDirectory", opened)
            while True:
                entries = bytes(record.entries)
                for k in range(count.value):
                    yield entries[8 * k:8 * k + 8]
                if count.value < 15:
                    break
                _check("Directory", self._call("Directory", ctypes.byref(record), ctypes.byref(count)))
            finished = True
        finally:
            code = self._call("CloseDirectory")
            if finished:
                _check("CloseDirectory", code)

    def delete(self, program: int) -> None:
        """ZelDeleteFile: deletes a numbered program. Raises ZelError, ValueError."""
        _check("ZelDeleteFile", self._call("ZelDeleteFile", program))

    def delete_generic(self, high: int, middle: int, low: int, name: Union[str, bytes, None] = None) -> None:
        """DeleteGenFile: deletes a file by its designation. Raises ZelError, ValueError."""
        _check("DeleteGenFile", self._call("DeleteGenFile", high, middle, low, _name(name)))

    def memory_free(self, parameter: int = 0) -> int:
        """ReadMemoryFree: the free program memory in bytes. Raises ZelError, ValueError."""
        free = ctypes.c_uint32()
        _check("ReadMemoryFree", self._call("ReadMemoryFree", ctypes.byref(free), parameter))
        return free.value

    def reserve_memory(self, first: int, second: int = 0) -> None:
        """MemoryReserve with its two values. Raises ZelError, ValueError."""
        _check("MemoryReserve", self._call("MemoryReserve", first, second))

    def read_block(self, program: int, address1: int = 0, address2: int = 0) -> bytes:
        """ReadBloc: the block's text, as bytes. Raises ZelError, ValueError."""
        buffer = ctypes.create_string_buffer(128)
        _check("ReadBloc", self._call("ReadBloc", program, address1, address2, buffer))
        return buffer.value

    def write_block(self, program: int, address1: int, address2: int, text: Union[str, bytes]) -> None:
        """WriteBloc: a block's text (at most 120 bytes). Raises ZelError, ValueError."""
        _check("WriteBloc", self._call("WriteBloc", program, address1, address2, _name(text)))

    # ---- Sequences, one request per call --------------------------------------------------------------------------

    def open_download(self, program: int, second: int = 0) -> None:
        """OpenDownLoadSequence. Raises ZelError, ValueError."""
        _check("OpenDownLoadSequence", self._call("OpenDownLoadSequence", program, second))

    def open_download_generic(self, high: int, middle: int, low: int, name: Union[str, bytes, None] = None) -> None:
        """OpenWriteGenFile. Raises ZelError, ValueError."""
        _check("OpenWriteGenFile", self._call("OpenWriteGenFile", high, middle, low, _name(name)))

    def write_segment(self, segment: int, data: bytes, long: bool = False) -> int:
        """WriteDownLoadSegment (WriteDownLoadSegmentLong with long): returns ZEL_OK, or ZEL_REPEAT_SEGMENT when
        the controller asks for the segment again. Raises ZelError for any other code, ValueError."""
        area, size = _buffer(data)
        call = "WriteDownLoadSegmentLong" if long else "WriteDownLoadSegment"
        code = self._call(call, segment, size, area)
        if code not in (n.ZEL_OK, n.ZEL_REPEAT_SEGMENT):
            raise ZelError(call, code)
        return code

    def close_download(self, timeout: Optional[int] = None) -> None:
        """CloseDownLoadSequence (CloseDownLoadSequenceTimeOut with timeout). Raises ZelError, ValueError."""
        if timeout is None:
            _check("CloseDownLoadSequence", self._call("CloseDownLoadSequence"))
        else:
            _check("CloseDownLoadSequenceTimeOut", self._call("CloseDownLoadSequenceTimeOut", timeout))

    def open_upload(self, program: int) -> None:
        """OpenUpLoadSequence. Raises ZelError, ValueError."""
        _check("OpenUpLoadSequence", self._call("OpenUpLoadSequence", program))

    def open_upload_generic(self, high: int, middle: int, low: int, name: Union[str, bytes, None] = None,
                            timeout: Optional[int] = None) -> None:
        """OpenReadGenFile (OpenReadGenFileTimeOut with timeout). Raises ZelError, ValueError."""
        if timeout is None:
            _check("OpenReadGenFile", self._call("OpenReadGenFile", high, middle, low, _name(name)))
        else:
            _check("OpenReadGenFileTimeOut",
                   self._call("OpenReadGenFileTimeOut", high, middle, low, _name(name), timeout))

    def read_segment(self, segment: int) -> Tuple[int, bytes, bool]:
        """ReadUpLoadSegment: (segment number delivered, data, last). Raises ZelError, ValueError."""
        if not 0 <= segment <= 0xFFFF:
            raise ValueError("ReadUpLoadSegment: segment %d is beyond 16 bits" % segment)
        number = ctypes.c_uint16(segment)
        size = ctypes.c_uint16()
        area = (ctypes.c_uint8 * SEGMENT_BYTES)()
        code = self._call("ReadUpLoadSegment", ctypes.byref(number), ctypes.byref(size), area)
        if code not in (n.ZEL_OK, n.ZEL_LAST_SEGMENT):
            raise ZelError("ReadUpLoadSegment", code)
        return number.value, bytes(area[:size.value]), code == n.ZEL_LAST_SEGMENT

    def close_upload(self) -> None:
        """CloseUpLoadSequence. Raises ZelError."""
        _check("CloseUpLoadSequence", self._call("CloseUpLoadSequence"))

    # ---- Downloads ------------------------------------------------------------------------------------------------

    def _numbered(self, program: int) -> _Target:
        return _Target("program %d" % program, lambda: self._call("ZelDeleteFile", program), "ZelDeleteFile")

    def _designated(self, high: int, middle: int, low: int, name: Union[str, bytes, None]) -> _Target:
        shown = "file %d/%d/%d%s" % (high, middle, low, " " + repr(name) if name is not None else "")
        return _Target(shown, lambda: self._call("DeleteGenFile", high, middle, low, _name(name)), "DeleteGenFile")

    def download(self, program: int, path: Path, progress: Optional[ProgressCallback] = None,
                 keep_partial: bool = False) -> None:
        """Sends a local file as a numbered program with DownLoadFile: its bytes as they are, the "%" header line
        included, and a line feed added when the file does not end with one.

        The file is read whole before the first request. DownLoadFile runs in a worker thread and returns only at
        the end; progress (if given) is called from this thread at the start and every 0.2 s with the time
        elapsed, and once more at the end. Nothing stops that call once it runs: an exception of progress, or
        KeyboardInterrupt, is raised once the call has returned, and says whether the program is complete
        (TransferCancelled for an exception of progress). Raises ZelError for a failure (the module's rule says
        what it deletes), OSError when the local file cannot be read, ValueError.
        """
        n.check_arguments("DownLoadFile", (self.handle, program, b""))
        with _LocalCopy(path) as copy:
            self._whole("DownLoadFile", (program, _path(copy.path)), copy.size, self._numbered(program),
                        progress, keep_partial)

    def download_generic_whole(self, high: int, middle: int, low: int, name: Union[str, bytes, None], path: Path,
                               progress: Optional[ProgressCallback] = None, keep_partial: bool = False) -> None:
        """Sends a local file, unchanged, as a file named by its designation in one call (DownLoadGenFile).

        As download() for progress, stopping and failures. Raises ZelError, OSError, ValueError.
        """
        n.check_arguments("DownLoadGenFile", (self.handle, high, middle, low, None, b""))
        with _LocalCopy(path) as copy:
            self._whole("DownLoadGenFile", (high, middle, low, _name(name), _path(copy.path)), copy.size,
                        self._designated(high, middle, low, name), progress, keep_partial)

    def _whole(self, call: str, arguments: Tuple[Any, ...], total: int, target: _Target,
               progress: Optional[ProgressCallback], keep_partial: bool) -> None:
        n.check_arguments(call, (self.handle,) + arguments)  # here, not in the worker
        function = getattr(self.lib, call)
        result: List[int] = []
        start = time.monotonic()
        worker = threading.Thread(target=lambda: result.append(function(self.handle, *arguments)), daemon=True)
        worker.start()
        stopped: Optional[BaseException] = None
        try:
            while True:
                if progress is not None:
                    progress(Progress(0, total, 0, time.monotonic() - start, False))
                worker.join(0.2)
                if not worker.is_alive():
                    break
        except BaseException as error:
            stopped = error
            while worker.is_alive():
                worker.join(0.2)
        code = result[0] if result else n.ZEL_ERR_LOCAL_FILE
        if stopped is not None:
            if code == n.ZEL_OK:
                self._raise_stopped(stopped, call, code, target, Outcome.COMPLETE,
                                    "the download had finished before it could be stopped: %s is complete"
                                    % target.description)
            self._fail(call, code, target, keep_partial, self._whole_deletes(code), stopped)
        if code != n.ZEL_OK:
            self._fail(call, code, target, keep_partial, self._whole_deletes(code))
        if progress is not None:
            progress(Progress(total, total, 0, time.monotonic() - start, True))

    @staticmethod
    def _whole_deletes(code: int) -> bool:
        # Only a refused segment shows that the open succeeded and that a close went out after data; every
        # other code (the open, the close, 65530 to 65534, a code whose phase cannot be placed) tells nothing.
        return code >> 8 == n.PHASE_SEGMENT

    def download_stepwise(self, program: int, path: Path, progress: Optional[ProgressCallback] = None,
                          keep_partial: bool = False) -> None:
        """Sends a local file as a numbered program with DownLoadFileAsyn, one segment per call.

        The header rule: in segment 1 the library drops everything up to and including the byte after the first
        CR that follows the first "%" (searching the first 122-byte chunk, stopping at a zero byte). That is
        exactly a "%" header line only when the file begins with a "%" line ending in CR LF; download() keeps
        the file as it is. A line feed is added when the file does not end with one.

        The file is read whole before the first request. An exception of progress (TransferCancelled, with the
        exception as its cause) or KeyboardInterrupt stops the transfer with the export's abort. A partial
        program is then deleted (ZelDeleteFile) when the library opened it and a close or an abort went out
        after data, unless keep_partial; the error says which, or that the program may be incomplete, or may
        still be the earlier one. Raises ZelError, TransferCancelled, OSError, ValueError, and RuntimeError when a
        transfer through DownLoadFileAsyn is already running on this thread.
        """
        n.check_arguments("DownLoadFileAsyn", (self.handle, program, b"", 0, None))
        with _LocalCopy(path) as copy:
            self._stepwise("DownLoadFileAsyn", (program, _path(copy.path)), (), copy.size, progress,
                           self._numbered(program), keep_partial)

    def download_generic(self, high: int, middle: int, low: int, name: Union[str, bytes, None], path: Path,
                         progress: Optional[ProgressCallback] = None, timeout: Optional[int] = None,
                         keep_partial: bool = False) -> None:
        """Sends a local file, unchanged, as a file named by its designation (DownLoadGenFileAsyn, or
        DownLoadGenFileAsynTimeOut with timeout), one segment per call.

        As download_stepwise() for stopping and failures; a partial file is deleted with DeleteGenFile.
        Raises ZelError, TransferCancelled, OSError, ValueError, RuntimeError.
        """
        call = "DownLoadGenFileAsyn" if timeout is None else "DownLoadGenFileAsynTimeOut"
        tail: Tuple[int, ...] = () if timeout is None else (timeout,)
        n.check_arguments(call, (self.handle, high, middle, low, None, b"", 0, None) + tail)
        with _LocalCopy(path) as copy:
            self._stepwise(call, (high, middle, low, _name(name), _path(copy.path)), tail, copy.size, progress,
                           self._designated(high, middle, low, name), keep_partial)

    def download_part_program(self, program: int, path: Path, second: int = 0, start: Optional[int] = None,
                              long: bool = False, max_resends: int = 3,
                              progress: Optional[ProgressCallback] = None, keep_partial: bool = False) -> None:
        """Sends a part program through the resending download: DownLoadPPPFile, ...2 with a start position,
        ...HSL with long segments (975 bytes).

        The header rule of download_stepwise() holds, on the first chunk read from start. A segment the
        controller asks for again is sent again, at most max_resends times in a row; one more request aborts
        the download and raises ZelError with code 7. Stopping and failures as download_stepwise(). Raises
        ZelError, TransferCancelled, OSError, ValueError, RuntimeError.
        """
        if max_resends < 0:
            raise ValueError("max_resends: a count of 0 or more")
        call = "DownLoadPPPFile" + ("HSL" if long else "") + ("2" if start is not None else "")
        extra: Tuple[int, ...] = (start,) if start is not None else ()
        n.check_arguments(call, (self.handle, program, second, b"") + extra)
        with _LocalCopy(path) as copy:
            head = (program, second, _path(copy.path)) + extra
            self._stepwise(call, head, (), copy.size, progress, self._numbered(program), keep_partial,
                           chunk=975 if long else SEGMENT_BYTES, max_resends=max_resends)

    def download_mpx(self, path: Path) -> None:
        """DownLoadFileMpx: every program of a file that holds several, each begun by "%" and its number.

        The file is read whole before the first request. The export does not say which program failed, so a
        failure deletes nothing: the error says that the programs of the file from the failed one on may be
        incomplete, and to check them with directory(). Raises ZelError, OSError, ValueError.
        """
        with _LocalCopy(path) as copy:
            code = self._call("DownLoadFileMpx", _path(copy.path))
        if code != n.ZEL_OK:
            raise ZelError("DownLoadFileMpx", code, True, "the file's programs", Outcome.UNKNOWN,
                           "the programs of the file from the failed one on may be incomplete, or may still be "
                           "the earlier ones: check them with directory()")

    def download_script(self, program: int, paths: Sequence[Path], second: int = 0, max_resends: int = 3,
                        keep_partial: bool = False) -> None:
        """DownLoadPPPScript: the files, one after another, in one download sequence, which is then closed.

        Every file is read whole before the first request. The header rule of download_stepwise() holds for the
        first file. A segment the controller asks for again is sent again, at most max_resends times in a row.
        A failure once the sequence is open, or an exception (KeyboardInterrupt included), aborts the sequence;
        the program is then deleted, or kept, as download_stepwise() says. Raises ZelError, OSError,
        ValueError, RuntimeError.
        """
        if not paths:
            raise ValueError("DownLoadPPPScript: no file to send")
        if max_resends < 0:
            raise ValueError("max_resends: a count of 0 or more")
        n.check_arguments("DownLoadPPPScript", (self.handle, program, second, b"", 0, None))
        copies: List[_LocalCopy] = []
        try:
            for path in paths:
                copies.append(_LocalCopy(path))
            with _export_lock("DownLoadPPPScript"):
                self._script(program, second, [_path(c.path) for c in copies], max_resends, keep_partial)
        finally:
            for copy in copies:
                copy.remove()

    def _script(self, program: int, second: int, paths: List[bytes], max_resends: int, keep_partial: bool) -> None:
        function = getattr(self.lib, "DownLoadPPPScript")
        segment = ctypes.c_uint16()
        target = self._numbered(program)
        call = "DownLoadPPPScript"

        def step(mode: int, path: Optional[bytes] = None) -> int:
            code: int = function(self.handle, program, second, path, mode, ctypes.byref(segment))
            return code

        opened = False  # the sequence: after a failure or a stop once it is open, the abort closes it
        pending = False
        failure: Optional[int] = None
        stopped: Optional[BaseException] = None
        with _Interrupts() as interrupts:
            try:
                for index, path in enumerate(paths):
                    pending = True
                    code = step(n.ZEL_MODE_OPEN, path)
                    pending = False
                    if code != n.ZEL_OK:
                        failure = code
                        break
                    if index == 0:
                        pending = True
                        code = step(n.ZEL_MODE_FIRST)
                        pending = False
                        if code != n.ZEL_OK:
                            failure = code
                            break
                        opened = True
                    interrupts.check()
                    resends = 0
                    while True:
                        pending = True
                        code = step(n.ZEL_MODE_CONTINUE)
                        pending = False
                        interrupts.check()
                        if code == n.ZEL_SCRIPT_END:
                            break
                        if code == n.ZEL_REPEAT_SEGMENT:
                            resends += 1
                            if resends > max_resends:
                                failure = code
                                break
                            continue
                        if code != n.ZEL_MORE:
                            failure = code
                            break
                        resends = 0
                    if failure is not None:
                        break
            except BaseException as error:
                stopped = error
        if stopped is None and failure is None:
            code = self._call("CloseDownLoadSequence")
            if code != n.ZEL_OK:
                self._fail("CloseDownLoadSequence", code, target, keep_partial, False)
            return
        if not opened:
            step(n.ZEL_MODE_CLOSE)  # the local file alone: nothing was opened on the controller
            if stopped is not None:
                self._fail(call, n.ZEL_OK, target, keep_partial, False, stopped)
            self._fail(call, failure or n.ZEL_OK, target, keep_partial, False)
        # The sequence is open after data: the abort sends the marker and the close.
        aborted = step(n.ZEL_MODE_ABORT)
        deletes = self._abort_went_out(aborted)
        if stopped is not None:
            self._fail(call, aborted, target, keep_partial, deletes, stopped)
        self._fail(call, failure or n.ZEL_OK, target, keep_partial, deletes)

    @staticmethod
    def _abort_went_out(code: int) -> bool:
        # An abort's close was answered: no mark, or the close's mark, over a controller's status byte. A
        # transport failure code, 65530 (the marker would be segment 65,536: nothing sent) and 65532 (nothing
        # to abort) tell that it did not go out.
        return code >> 8 in (0, n.PHASE_CLOSE_DOWNLOAD)

    # One loop for every stepwise download: the first call, then continue while ZEL_MORE (or, for the
    # part-program downloads, a resend), under the export's lock. Whatever ends the loop early while the
    # transfer is open (the progress callback raising, KeyboardInterrupt included, or too many resends) sends
    # the export's abort; the abort sends a close whether or not a transfer is open, so it is sent only when
    # the last result left one open. max_resends is None for the exports that never answer ZEL_REPEAT_SEGMENT
    # unmarked.
    def _stepwise(self, call: str, head: Tuple[Any, ...], tail: Tuple[Any, ...], total: int,
                  progress: Optional[ProgressCallback], target: _Target, keep_partial: bool,
                  chunk: int = SEGMENT_BYTES, max_resends: Optional[int] = None) -> None:
        with _export_lock(call), _Interrupts() as interrupts:
            function = getattr(self.lib, call)
            segment = ctypes.c_uint16()
            start = time.monotonic()
            mode = n.ZEL_MODE_FIRST
            resends = 0
            code = n.ZEL_OK
            opened = moved = pending = too_many = False
            stopped: Optional[BaseException] = None
            try:
                while True:
                    pending = True
                    code = function(self.handle, *head, mode, ctypes.byref(segment), *tail)
                    pending = False
                    mode = n.ZEL_MODE_CONTINUE
                    repeat = code == n.ZEL_REPEAT_SEGMENT and max_resends is not None
                    opened = code == n.ZEL_MORE or repeat
                    moved = moved or opened
                    interrupts.check()
                    if repeat:
                        resends += 1
                        if max_resends is not None and resends > max_resends:
                            too_many = True
                            break
                        continue
                    resends = 0
                    if code != n.ZEL_MORE:
                        break
                    if progress is not None:
                        done = segment.value
                        progress(Progress(min(done * chunk, total), total, done, time.monotonic() - start, False))
                    interrupts.check()
            except BaseException as error:
                stopped = error
            if opened and (stopped is not None or too_many):
                aborted = self._abort(function, head, tail)
                self._fail(call, aborted if stopped is not None else code, target, keep_partial,
                           self._abort_went_out(aborted), stopped)
            if stopped is not None and pending:
                self._fail(call, n.ZEL_OK, target, keep_partial, False, stopped,
                           "stopped during a call whose result is unknown: ")
            if code != n.ZEL_OK:
                # A refused segment, or a local read error after data, went with a close; nothing else tells.
                deletes = code >> 8 == n.PHASE_SEGMENT or (moved and code == n.ZEL_ERR_LOCAL_FILE)
                self._fail(call, code, target, keep_partial, deletes, stopped)
            if stopped is not None:
                self._raise_stopped(stopped, call, code, target, Outcome.COMPLETE,
                                    "the download had finished before it could be stopped: %s is complete"
                                    % target.description)
        if progress is not None:
            progress(Progress(total, total, segment.value, time.monotonic() - start, True))

    def _abort(self, function: Any, head: Tuple[Any, ...], tail: Tuple[Any, ...]) -> int:
        segment = ctypes.c_uint16()
        code: int = function(self.handle, *head, n.ZEL_MODE_ABORT, ctypes.byref(segment), *tail)
        return code

    def _fail(self, call: str, code: int, target: _Target, keep_partial: bool, deletes: bool,
              stopped: Optional[BaseException] = None, prefix: str = "") -> None:
        """Raises the error of a failed or stopped download, after deleting its partial program when deletes."""
        if not deletes:
            outcome, note = Outcome.UNKNOWN, "%s may be incomplete, or may still be the earlier one" % (
                target.description)
        elif keep_partial:
            outcome, note = Outcome.KEPT, "%s is incomplete and was kept (keep_partial)" % target.description
        else:
            deleted = target.delete()
            if deleted == n.ZEL_OK:
                outcome, note = Outcome.DELETED, "%s was incomplete and has been deleted" % target.description
            else:
                outcome, note = Outcome.DELETE_FAILED, "%s is incomplete; deleting it failed (%s: %s)" % (
                    target.description, target.call, status_text(deleted))
        if stopped is not None:
            self._raise_stopped(stopped, call, code, target, outcome, "stopped: " + prefix + note)
        raise ZelError(call, code, True, target.description, outcome, prefix + note)

    @staticmethod
    def _raise_stopped(stopped: BaseException, call: str, code: int, target: _Target, outcome: Outcome,
                       note: str) -> None:
        if isinstance(stopped, Exception):
            raise TransferCancelled(call, code, True, target.description, outcome, note) from stopped
        # KeyboardInterrupt, SystemExit: they go on as they are, with what the controller holds noted.
        setattr(stopped, "zel2_outcome", outcome)
        if hasattr(stopped, "add_note"):
            stopped.add_note("zel2: " + note)
        raise stopped

    # ---- Uploads --------------------------------------------------------------------------------------------------

    def upload(self, program: int, path: Path, progress: Optional[ProgressCallback] = None) -> None:
        """Fetches a numbered program into a local file (UpLoadFileAsyn), one segment per call.

        The bytes go to a part file in a new private folder beside path, renamed over path only when the whole
        program has arrived (a link at path stays, and the file it names is replaced); after a failure or a stop
        the earlier file at path is as it was, and no part file is left. An exception of progress, or
        KeyboardInterrupt, sends the abort and propagates. Raises ZelError, OSError, ValueError, RuntimeError.
        """
        self._upload("UpLoadFileAsyn", (program,), (), path, progress)

    def upload_generic(self, high: int, middle: int, low: int, name: Union[str, bytes, None], path: Path,
                       progress: Optional[ProgressCallback] = None, timeout: Optional[int] = None) -> None:
        """Fetches a file named by its designation (UpLoadGenFileAsyn, or UpLoadGenFileAsynTimeOut with
        timeout), as upload() does. Raises ZelError, OSError, ValueError, RuntimeError."""
        head = (high, middle, low, _name(name))
        if timeout is None:
            self._upload("UpLoadGenFileAsyn", head, (), path, progress)
        else:
            self._upload("UpLoadGenFileAsynTimeOut", head, (timeout,), path, progress)

    def upload_with_header(self, program: int, path: Path) -> None:
        """UpLoadFileNumber: the program's first block as the first line, then the program, through a private
        part file as upload() does. Raises ZelError, OSError, ValueError."""
        n.check_arguments("UpLoadFileNumber", (self.handle, program, b""))
        part = _PartFile(path)
        try:
            _check("UpLoadFileNumber", self._call("UpLoadFileNumber", program, _path(part.path)), phased=True)
            part.commit()
        finally:
            part.remove()

    def _upload(self, call: str, head: Tuple[Any, ...], tail: Tuple[Any, ...], path: Path,
                progress: Optional[ProgressCallback]) -> None:
        n.check_arguments(call, (self.handle,) + head + (b"", 0, None) + tail)
        part = _PartFile(path)
        try:
            with _export_lock(call), _Interrupts() as interrupts:
                function = getattr(self.lib, call)
                arguments = head + (_path(part.path),)
                segment = ctypes.c_uint16()
                start = time.monotonic()
                mode = n.ZEL_MODE_FIRST
                opened = False
                try:
                    while True:
                        code = function(self.handle, *arguments, mode, ctypes.byref(segment), *tail)
                        # A first call whose local file cannot be made leaves the sequence open.
                        opened = code == n.ZEL_MORE or (code == n.ZEL_ERR_LOCAL_FILE and mode == n.ZEL_MODE_FIRST)
                        mode = n.ZEL_MODE_CONTINUE
                        interrupts.check()
                        if code != n.ZEL_MORE:
                            break
                        if progress is not None:
                            progress(Progress(segment.value * SEGMENT_BYTES, None, segment.value,
                                              time.monotonic() - start, False))
                        interrupts.check()
                finally:
                    if opened:
                        self._abort(function, arguments, tail)
                _check(call, code, phased=True)
                part.commit()
        finally:
            part.remove()
        if progress is not None:
            size = os.path.getsize(part.target)
            progress(Progress(size, None, segment.value, time.monotonic() - start, True))
