"""A Pythonic layer over zel2.native: a Link with a method per family, bytes and ints in and out, exceptions.

Every file transfer goes through zel2host, which backs up the controller's copy before a download, verifies the
target by reading it back, and settles a failure or a stop by evidence: it restores or deletes only what it read
back and found changed. Uploads go through a private part file that replaces the local file only on success.
A transfer returns an Outcome whose controller_holds says what the controller holds; a failure raises ZelError
with that Outcome attached. This module holds no rule of its own about what a failure left: it checks the
arguments (TypeError, ValueError before anything is sent), hands them to the layer and reports what it says.
"""

import collections.abc
import ctypes
import enum
import operator
import os
import signal
import struct
import threading
import time
from typing import (Any, Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union)

from . import native as n

__all__ = ["Link", "ZelError", "ZelArgumentError", "ZelLocalFileError", "TransferCancelled", "Status", "Phase",
           "Stage", "Holds", "Outcome", "Progress", "ProgressCallback", "LogCallback", "Cancel", "CancelCallback",
           "Path", "SimulatorIdentity", "SimulatorEntry", "status_text", "decode_simulator_identity",
           "decode_simulator_entry", "SEGMENT_BYTES", "PHASES"]

SEGMENT_BYTES = 122  # file bytes of one download or upload segment

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
"""A local path: str, bytes or a path object. The layer takes it as UTF-8 on every platform."""


class Status(enum.IntEnum):
    """The library's status codes and the layer's. 1 to 255 are also the controller's own status bytes, whose
    meaning is the controller's; any other code is a transport's failure code."""

    OK = n.ZEL_OK
    ERR_COUNT = n.ZEL_ERR_COUNT
    BUSY = n.ZEL_BUSY
    REPEAT_SEGMENT = n.ZEL_REPEAT_SEGMENT
    LAST_SEGMENT = n.ZEL_LAST_SEGMENT
    ERR_SEGMENT = n.ZEL_ERR_SEGMENT
    MORE = n.ZEL_MORE
    ERR_NEGATIVE = n.ZEL_ERR_NEGATIVE
    SCRIPT_END = n.ZEL_SCRIPT_END
    ERR_NOT_SETTLED = n.ZH_ERR_NOT_SETTLED
    ERR_STATE = n.ZH_ERR_STATE
    ERR_REENTERED = n.ZH_ERR_REENTERED
    ERR_DIFFERS = n.ZH_ERR_DIFFERS
    ERR_STOPPED = n.ZH_ERR_STOPPED
    ERR_EARLIER_UNKNOWN = n.ZH_ERR_EARLIER_UNKNOWN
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


class Stage(enum.IntEnum):
    """Where a transfer is: checking its arguments, backing up, sending, verifying, settling, done."""

    CHECK = n.ZH_STAGE_CHECK
    BACKUP = n.ZH_STAGE_BACKUP
    SEND = n.ZH_STAGE_SEND
    VERIFY = n.ZH_STAGE_VERIFY
    SETTLE = n.ZH_STAGE_SETTLE
    DONE = n.ZH_STAGE_DONE


class Holds(str, enum.Enum):
    """What the controller holds after a transfer, as the project's tokens: a Holds compares equal to its token
    ("verified" ...). NONE ("") for an upload, or a call that touched no controller."""

    NONE = ""
    VERIFIED = "verified"
    UNVERIFIED = "unverified"
    UNCHANGED = "unchanged"
    NOTHING_STORED = "nothing_stored"
    STORED_DESPITE_ERROR = "stored_despite_error"
    STORED_DIFFERS = "stored_differs"
    RESTORED = "restored"
    DELETED = "deleted"
    PARTIAL_KEPT = "partial_kept"
    UNKNOWN = "unknown"

    def __str__(self) -> str:
        return str(self.value)

    def __format__(self, format_spec: str) -> str:
        return format(str(self.value), format_spec)


_HOLDS: Dict[int, Holds] = {
    n.ZH_HOLDS_NONE: Holds.NONE, n.ZH_HOLDS_VERIFIED: Holds.VERIFIED, n.ZH_HOLDS_UNVERIFIED: Holds.UNVERIFIED,
    n.ZH_HOLDS_UNCHANGED: Holds.UNCHANGED, n.ZH_HOLDS_NOTHING_STORED: Holds.NOTHING_STORED,
    n.ZH_HOLDS_STORED_DESPITE_ERROR: Holds.STORED_DESPITE_ERROR, n.ZH_HOLDS_STORED_DIFFERS: Holds.STORED_DIFFERS,
    n.ZH_HOLDS_RESTORED: Holds.RESTORED, n.ZH_HOLDS_DELETED: Holds.DELETED,
    n.ZH_HOLDS_PARTIAL_KEPT: Holds.PARTIAL_KEPT, n.ZH_HOLDS_UNKNOWN: Holds.UNKNOWN,
}
_LAYER_CODES = range(n.ZH_ERR_NOT_SETTLED, n.ZH_ERR_EARLIER_UNKNOWN + 1)


class Outcome(NamedTuple):
    """What came of a transfer, as zel2host reports it (Zel2HostOutcome).

    controller_holds: what the controller holds (a Holds, equal to its token); result: what the layer returned
    (0 on success); code: the library's code of the step that failed, with its phase mark (0); phase: that step's
    Phase (None when none or unknown); stage: the Stage where it ended; bytes and segments: what the controller
    accepted (download) or delivered (upload); resends; stopped: a cancel stopped it; read_back_size: the size
    read back, None when unknown; programs: the programs it covered; sent_sha256 and read_sha256: of what the
    controller should hold and of what was read back (None when not computed); backup_path: the backup taken;
    intent_path: an intent record left behind; message: what happened, in one line; difference: the first
    differing line of both sides. The paths and texts are None when the layer gave none.
    """

    controller_holds: Holds
    result: int
    code: int
    phase: Optional[Phase]
    stage: Stage
    bytes: int
    segments: int
    resends: int
    stopped: bool
    read_back_size: Optional[int]
    programs: int
    sent_sha256: Optional[str]
    read_sha256: Optional[str]
    backup_path: Optional[str]
    intent_path: Optional[str]
    message: str
    difference: Optional[str]


def _text(raw: bytes) -> Optional[str]:
    return raw.decode("utf-8", "replace") if raw else None


def _outcome(native: Any) -> Outcome:
    return Outcome(
        controller_holds=_HOLDS.get(native.holds, Holds.UNKNOWN), result=native.result, code=native.code,
        phase=Phase(native.phase) if native.phase in PHASES else None,
        stage=Stage(native.stage) if native.stage in Stage._value2member_map_ else Stage.DONE,
        bytes=native.bytes, segments=native.segments, resends=native.resends, stopped=bool(native.stopped),
        read_back_size=native.readBackSize if native.readBackKnown else None, programs=native.programs,
        sent_sha256=_text(native.sentSha256), read_sha256=_text(native.readSha256),
        backup_path=_text(native.backupPath), intent_path=_text(native.intentPath),
        message=_text(native.message) or "", difference=_text(native.difference))


def status_text(code: int) -> str:
    """ZelStatusText's words for a status code (Zel2HostStatusText's for the layer's codes). Raises ValueError for
    a code beyond 16 bits."""
    function = n.ZelStatusText
    if code in _LAYER_CODES:
        try:
            function = n.Zel2HostStatusText
            n.load().load_host()
        except n.LoadError:
            function = n.ZelStatusText
    size = 128
    while True:
        text = ctypes.create_string_buffer(size)
        needed = function(code, text, size)
        if needed < size:
            return text.value.decode("utf-8", "replace")
        size = needed + 1


class ZelError(Exception):
    """A call that did not succeed.

    call: the function that returned the code (an export, or Zel2HostDownload, Zel2HostUpload, Zel2HostRecover
    for a transfer); code: the StatusCode as returned; text: its words; phase: the Phase a transfer marked (None
    when none is placed); phase_name: "PHASE_..." or None; status: the step's own code (the low byte when a phase
    is marked). For a transfer: target ("program 601", or the designation) and outcome (an Outcome: what the
    controller holds), whose message the error's ends with (note). It pickles, so it crosses a process pool.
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


class ZelArgumentError(ZelError, ValueError):
    """A transfer the layer refused before anything was sent, for an argument it does not take (a start
    position beyond the file, a name too long, a source larger than its segments can carry ...): a ValueError
    too."""


class ZelLocalFileError(ZelError, OSError):
    """A transfer whose local file the layer could not read or write (ZEL_ERR_LOCAL_FILE): an OSError too. Before
    anything is sent when the source cannot be read or the upload target is a link, a folder or not writable."""


class TransferCancelled(ZelError):
    """A transfer stopped: by a Cancel or a cancel callable (code ZH_ERR_STOPPED, no cause), or by an exception of
    a callback, which is its __cause__ (the code is then the layer's result, 0 when it had finished). The outcome
    says what the controller holds; the message begins with what stopped it (stopped_by), never with the words
    of a success."""

    def __init__(self, call: str, code: int, phased: bool = False, target: Optional[str] = None,
                 outcome: Optional[Outcome] = None, note: str = "", stopped_by: str = "") -> None:
        super().__init__(call, code, phased, target, outcome, note)
        self.stopped_by = stopped_by
        if stopped_by or code != n.ZH_ERR_STOPPED:
            ended = "" if code == n.ZH_ERR_STOPPED else " (the layer had returned %s, code %d, 0x%04X)" \
                % ("success" if code == n.ZEL_OK else self.text, code, code)
            message = "%s: stopped %s%s" % (call, "by " + stopped_by if stopped_by else "on request", ended)
            self.args = (message + (": " + note if note else ""),)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.call, self.code, self.phased, self.target, self.outcome, self.note,
                             self.stopped_by))


class Progress(NamedTuple):
    """One progress report of a transfer, as the layer makes it.

    stage: the Stage it is in (backup, send, verify, settle; DONE last); bytes: bytes of this stage done; total:
    the bytes this stage moves (None when unknown); segments and total_segments (None when unknown) likewise;
    resends: segments sent again; program: the program this stage works on; elapsed: seconds since the start;
    done: True in the report of stage DONE. The whole-file forms report their stages only, not bytes.
    """

    stage: Stage
    bytes: int
    total: Optional[int]
    segments: int
    total_segments: Optional[int]
    resends: int
    program: int
    elapsed: float
    done: bool


ProgressCallback = Callable[[Progress], Any]
LogCallback = Callable[[str], Any]
CancelCallback = Callable[[], Any]


class Cancel:
    """A stop that any thread may ask for (a GUI's Cancel button): hand it to a transfer as cancel=, then call
    cancel(). The layer honours it between two exchanges, settles what the controller holds (unless
    skip_settling) and the transfer raises TransferCancelled. A Cancel stays cancelled: make one per transfer."""

    def __init__(self) -> None:
        self.token = n.Zel2HostCancelToken()
        self._lib: Optional[n.Library] = None

    def cancel(self, skip_settling: bool = False) -> None:
        """Asks the transfer to stop; with skip_settling it stops without reading back or restoring anything
        (the outcome then says what may be left, and where the backup is)."""
        lib = (self._lib or n.load()).load_host()
        lib.Zel2HostCancel(ctypes.byref(self.token), 2 if skip_settling else 1)

    @property
    def cancelled(self) -> bool:
        return bool(self.token.level)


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
    """A path as the library's own exports take it: narrow, and on Windows in the ANSI code page (strict: a
    character the code page cannot hold raises UnicodeEncodeError instead of becoming a look-alike)."""
    raw = os.fspath(path)
    if isinstance(raw, bytes):
        return raw
    return raw.encode("mbcs", "strict") if os.name == "nt" else os.fsencode(raw)


def _name(name: Union[str, bytes, None], what: str = "name") -> Optional[bytes]:
    """A name or a text for the library's own exports: ASCII str or bytes, or None for none."""
    if name is None:
        return None
    if isinstance(name, str):
        return name.encode("ascii")
    if isinstance(name, bytes):
        return name
    raise TypeError("%s: a str, bytes or None, not %s" % (what, type(name).__name__))


def _data(data: Any, what: str = "data") -> bytes:
    # bytes(5) would be five zero bytes: only a bytes-like object is data.
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("%s: bytes, not %s" % (what, type(data).__name__))
    return bytes(data)


def _buffer(data: Any, what: str = "data") -> Tuple[Any, int]:
    data = _data(data, what)
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0")), len(data)


def _h_numbers(call: str, first: Any, count: Any) -> Tuple[int, int]:
    # H variables are numbered in 16 bits: a run past 65535 is refused before the first call, not cut.
    first = _integer(first, "%s: first" % call, 0, 0xFFFF)
    count = _integer(count, "%s: count" % call, 0, 0x10000)
    if first + count - 1 > 0xFFFF:
        raise ValueError("%s: H%d to H%d lie beyond H65535" % (call, first, first + count - 1))
    return first, count


# ---- The arguments of a transfer, checked before anything is sent ------------------------------------------------

def _integer(value: Any, what: str, low: int = 0, high: int = 0xFFFFFFFF) -> int:
    """An int argument (not a bool, not a float): TypeError for another type, ValueError beyond [low, high]."""
    if isinstance(value, bool):
        raise TypeError("%s: an int, not a bool" % what)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s: an int, not %s" % (what, type(value).__name__)) from None
    if not low <= number <= high:
        raise ValueError("%s is %d: it must lie in %d to %d" % (what, number, low, high))
    return number


def _flag(value: Any, what: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError("%s: True or False, not %s" % (what, type(value).__name__))
    return value


def _no_zero_byte(raw: bytes, what: str) -> bytes:
    if b"\0" in raw:
        raise ValueError("%s holds a zero byte: the layer would read only what comes before it" % what)
    return raw


def _host_path(path: Any, what: str = "path") -> bytes:
    """A local path as zel2host takes it: UTF-8 (on Windows too; bytes as they are, the OS's own elsewhere)."""
    try:
        raw = os.fspath(path)
    except TypeError:
        raise TypeError("%s: a str, bytes or path object, not %s" % (what, type(path).__name__)) from None
    if isinstance(raw, str):
        raw = raw.encode("utf-8", "strict") if os.name == "nt" else os.fsencode(raw)
    if not raw:
        raise ValueError("%s is empty" % what)
    return _no_zero_byte(raw, what)


def _host_name(name: Any) -> Optional[bytes]:
    if name is None:
        return None
    if isinstance(name, str):
        return _no_zero_byte(name.encode("utf-8", "strict"), "name")
    if isinstance(name, bytes):
        return _no_zero_byte(name, "name")
    raise TypeError("name: a str, bytes or None, not %s" % type(name).__name__)


def _callable(value: Any, what: str) -> Any:
    if value is not None and not callable(value):
        raise TypeError("%s: a function or None, not %s" % (what, type(value).__name__))
    return value


def _designation(high: Any, middle: Any, low: Any) -> Tuple[int, int, int]:
    # The library sends the low 8 bits of each value: one beyond them would name another file.
    return (_integer(high, "high", 0, 0xFF), _integer(middle, "middle", 0, 0xFF), _integer(low, "low", 0, 0xFF))


def _resends(value: Any) -> int:
    # 0 tells the layer to take its default (10).
    return 0 if value is None else _integer(value, "max_resends", 1)


class _Watch:
    """The callbacks of one transfer. Reports the layer's progress and log lines to the host's functions, polls a
    cancel callable, and turns an exception of the host's (or Ctrl-C, in the main thread, as long as Python's
    own handler is in place) into a stop of the layer's: a first Ctrl-C stops and settles, a second skips the
    settling. The progress callback is always handed over, so that a stop is seen between two exchanges."""

    def __init__(self, lib: n.Library, progress: Optional[ProgressCallback], log: Optional[LogCallback],
                 cancel: Union[Cancel, CancelCallback, None]) -> None:
        self.lib = lib
        self.progress = progress
        self.log = log
        self.cancel = cancel if isinstance(cancel, Cancel) else Cancel()
        self.cancel._lib = lib
        self.poll = None if isinstance(cancel, Cancel) else cancel
        self.error: Optional[BaseException] = None
        self.interrupts = 0
        self.start = time.monotonic()
        self._previous: Any = None
        self.progress_function = n.Zel2HostProgressFn(self._progress)
        self.log_function = n.Zel2HostLogFn(self._log)

    def options(self, options: Any) -> None:
        options.progress = self.progress_function
        if self.log is not None:
            options.log = self.log_function
        options.cancel = ctypes.pointer(self.cancel.token)

    def _stop(self, level: int) -> None:
        self.lib.Zel2HostCancel(ctypes.byref(self.cancel.token), level)

    def _failed(self, error: BaseException) -> None:
        if self.error is None:
            self.error = error
        self._stop(1)

    def _progress(self, user: Any, report: Any) -> None:
        try:
            now = report.contents
            stage = Stage(now.stage) if now.stage in Stage._value2member_map_ else Stage.SEND
            if self.progress is not None:
                self.progress(Progress(stage, now.bytes, now.totalBytes or None, now.segments,
                                       now.totalSegments or None, now.resends, now.program,
                                       time.monotonic() - self.start, stage == Stage.DONE))
            if self.poll is not None and self.poll():
                self._stop(1)
        except BaseException as error:  # a callback's exception cannot cross the layer: it stops the transfer
            self._failed(error)

    def _log(self, user: Any, line: Optional[bytes]) -> None:
        try:
            if self.log is not None:
                self.log((line or b"").decode("utf-8", "replace"))
        except BaseException as error:
            self._failed(error)

    def _interrupt(self, number: int, frame: Any) -> None:
        self.interrupts += 1
        self._stop(1 if self.interrupts == 1 else 2)

    def __enter__(self) -> "_Watch":
        if threading.current_thread() is threading.main_thread() \
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            self._previous = signal.signal(signal.SIGINT, self._interrupt)
        return self

    def __exit__(self, *exc: Any) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)
            self._previous = None

# ---- The link -----------------------------------------------------------------------------------------------------

class Link:
    """One link to a controller: every call goes over this LinkHandle.

    Make one call at a time per link. The file transfers go through zel2host, which holds a lock per stepwise
    export for a whole transfer (threads driving the same export on different links take turns) and refuses a
    transfer started from inside one of its callbacks (ZelError with ZH_ERR_REENTERED). The whole-file transfers
    and the sequences keep nothing between calls and run in parallel on different links.

    state_dir: the folder of the backups and intent records (None: ZEL2_STATE_DIR, else the user's state folder);
    absent_status: the controller's status for "no such program" on an upload open (None: the layer's, 0x20);
    keep_backups: backups kept per target (None: the layer's, 10).
    """

    def __init__(self, handle: int = 0, library: Optional[n.Library] = None, *, state_dir: Optional[Path] = None,
                 absent_status: Optional[int] = None, keep_backups: Optional[int] = None) -> None:
        self.handle = _integer(handle, "link")
        self.state_dir = None if state_dir is None else _host_path(state_dir, "state_dir")
        self.absent_status = None if absent_status is None else _integer(absent_status, "absent_status", 1, 0xFF)
        self.keep_backups = None if keep_backups is None else _integer(keep_backups, "keep_backups", 1)
        if library is not None and not isinstance(library, n.Library):
            raise TypeError("library: a zel2.native.Library (zel2.load() gives one) or None, not %s"
                            % type(library).__name__)
        self.lib = library or n.load()

    def _call(self, name: str, *arguments: Any) -> int:
        n.check_arguments(name, (self.handle,) + arguments)
        result: int = getattr(self.lib, name)(self.handle, *arguments)
        return result

    # ---- Object access --------------------------------------------------------------------------------------------

    def read_objects(self, object_type: int, first: int, count: int, size: int, extra: Optional[int] = None) -> bytes:
        """ReadObjectReq (ReadObjectSpecReq with extra), then ReadObjectResp: size data bytes (0 to 126).

        Every argument of both halves is checked before the request goes (TypeError, ValueError), so that a
        refusal never leaves the link out of step with a reply nobody reads. Raises ZelError for a failed call.
        """
        size = _integer(size, "ReadObjectResp: size", 0, 126)
        request = ("ReadObjectReq", (object_type, first, count)) if extra is None else \
            ("ReadObjectSpecReq", (object_type, extra, first, count))
        for name, arguments in (request, ("ReadObjectResp", (None, size))):
            n.check_arguments(name, (self.handle,) + arguments)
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

        Every argument is checked before the request goes: data are bytes, at most 122 (128 with extra). Raises
        ZelError for a failed call, TypeError, ValueError for an argument beyond its C type.
        """
        area, size = _buffer(data)
        _integer(size, "%s: data's length" % ("WriteObjectReq" if extra is None else "WriteObjectSpecReq"), 0,
                 122 if extra is None else 128)
        if extra is None:
            _check("WriteObjectReq", self._call("WriteObjectReq", object_type, first, count, area, size))
        else:
            _check("WriteObjectSpecReq", self._call("WriteObjectSpecReq", object_type, extra, first, count, area, size))
        record = n.MessageRecord()
        _check("WriteObjectResp", self._call("WriteObjectResp", ctypes.byref(record)))

    def read_h(self, first: int, count: int) -> List[int]:
        """H variables first to first + count - 1, as signed 32-bit ints (ReadVarH, four per call).

        Raises ZelError for a failed call, TypeError, ValueError for a negative count or numbers beyond H65535.
        """
        first, count = _h_numbers("ReadVarH", first, count)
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

        Every value is checked before the first call. Raises ZelError for a failed call, TypeError, ValueError
        for a value beyond 32 bits or numbers beyond H65535.
        """
        if isinstance(values, (str, bytes)) or not isinstance(values, collections.abc.Iterable):
            raise TypeError("WriteVarH: values: ints, not %s" % type(values).__name__)
        values = [_integer(v, "WriteVarH: values[%d]" % k, -0x80000000, 0xFFFFFFFF) for k, v in enumerate(values)]
        first, _ = _h_numbers("WriteVarH", first, len(values))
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
        return {0x41: 2, 0x42: 4}.get(_integer(kind, "kind", 0, 0xFFFF) & 0xFF, 1)

    def read_ladder(self, kind: int, first: int, count: int) -> bytes:
        """ReadLadderVar: count ladder variables of the kind (object type << 8 | letter). Raises ZelError,
        ValueError."""
        return self._read_typed("ReadLadderVar", self.ladder_size(kind), (kind, first, count), count)

    # The export reads size * count bytes from the area, whatever the host passed: data of another length is
    # refused here, before the library could read past it.
    def _write_typed(self, call: str, size: int, args: Tuple[int, ...], count: int, data: bytes) -> None:
        data = _data(data, "%s: data" % call)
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
        pairs = []
        for k, item in enumerate(items):
            if not isinstance(item, tuple) or len(item) != 2:
                raise TypeError("ReadLadderList: items[%d]: a pair (number, kind), not %r" % (k, item))
            pairs.append((_integer(item[0], "ReadLadderList: items[%d]'s number" % k, 0, 0xFFFF),
                          _integer(item[1], "ReadLadderList: items[%d]'s kind" % k, 0, 0xFFFF)))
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
        _check("WriteBloc", self._call("WriteBloc", program, address1, address2, _name(text, "text")))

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
        call = "WriteDownLoadSegmentLong" if _flag(long, "long") else "WriteDownLoadSegment"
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
        number = ctypes.c_uint16(_integer(segment, "ReadUpLoadSegment: segment", 0, 0xFFFF))
        size = ctypes.c_uint16()
        area = (ctypes.c_uint8 * SEGMENT_BYTES)()
        code = self._call("ReadUpLoadSegment", ctypes.byref(number), ctypes.byref(size), area)
        if code not in (n.ZEL_OK, n.ZEL_LAST_SEGMENT):
            raise ZelError("ReadUpLoadSegment", code)
        return number.value, bytes(area[:size.value]), code == n.ZEL_LAST_SEGMENT

    def close_upload(self) -> None:
        """CloseUpLoadSequence. Raises ZelError."""
        _check("CloseUpLoadSequence", self._call("CloseUpLoadSequence"))


    # ---- File transfers, through zel2host -------------------------------------------------------------------------
    #
    # Every download takes, by keyword, the layer's options with the tool's defaults: backup=True (read the
    # controller's copy first, so that a failure can be settled by comparing), verify=True (read the target back
    # after a success), restore_on_mismatch=False (undo a download that succeeded but reads back otherwise),
    # keep_partial=False (keep a cut-off copy instead of restoring or deleting it); and, like every upload,
    # progress (called with a Progress), cancel (a Cancel, or a function polled at each progress report that
    # stops the transfer by returning true) and log (called with each of the layer's decisions, a line). A
    # backed-up, verified download moves about three times the bytes: the old program read, the new one sent,
    # then read back.
    #
    # Each returns the Outcome. A failure raises ZelError (ZelLocalFileError when the local file is at fault,
    # ZelArgumentError when the layer refuses an argument), a stop TransferCancelled, each with the outcome
    # attached; KeyboardInterrupt (Ctrl-C stops the transfer; a second one skips the settling) goes on as itself
    # once the layer has settled, with the outcome as its zel2_outcome. Wrong argument types and values raise
    # TypeError and ValueError before anything is sent.

    def download(self, program: int, path: Path, progress: Optional[ProgressCallback] = None, *,
                 cancel: Union[Cancel, CancelCallback, None] = None, log: Optional[LogCallback] = None,
                 backup: bool = True, verify: bool = True, restore_on_mismatch: bool = False,
                 keep_partial: bool = False) -> Outcome:
        """Sends a local file as a numbered program with DownLoadFile: its bytes as they are, the "%" header line
        included, and a line feed added when its size is a multiple of 122 or it does not end with one. One
        blocking call: it reports its stages only, and a stop takes effect when the call returns."""
        return self._download(n.ZH_FORM_FILE, "program %d" % _integer(program, "program"), locals(),
                              program=program, path=path)

    def download_generic_whole(self, high: int, middle: int, low: int, name: Union[str, bytes, None], path: Path,
                               progress: Optional[ProgressCallback] = None, *,
                               cancel: Union[Cancel, CancelCallback, None] = None,
                               log: Optional[LogCallback] = None, backup: bool = True, verify: bool = True,
                               restore_on_mismatch: bool = False, keep_partial: bool = False) -> Outcome:
        """Sends a local file, unchanged, as a file named by its designation in one call (DownLoadGenFile); each
        of high, middle and low is one byte. As download() for its stages and stops."""
        return self._download(n.ZH_FORM_GEN_FILE, _designated(high, middle, low, name), locals(),
                              designation=(high, middle, low), name=name, path=path)

    def download_stepwise(self, program: int, path: Path, progress: Optional[ProgressCallback] = None, *,
                          cancel: Union[Cancel, CancelCallback, None] = None, log: Optional[LogCallback] = None,
                          backup: bool = True, verify: bool = True, restore_on_mismatch: bool = False,
                          keep_partial: bool = False) -> Outcome:
        """Sends a local file as a numbered program with DownLoadFileAsyn, one segment per call, with progress per
        segment.

        The header rule: in segment 1 the library drops everything up to and including the byte after the first
        CR that follows the first "%" (searching the first 122-byte chunk, stopping at a zero byte). That is
        exactly a "%" header line only when the file begins with a "%" line ending in CR LF; download() keeps
        the file as it is. A line feed is added as download() adds it."""
        return self._download(n.ZH_FORM_FILE_ASYN, "program %d" % _integer(program, "program"), locals(),
                              program=program, path=path)

    def download_generic(self, high: int, middle: int, low: int, name: Union[str, bytes, None], path: Path,
                         progress: Optional[ProgressCallback] = None, *, timeout: Optional[int] = None,
                         cancel: Union[Cancel, CancelCallback, None] = None, log: Optional[LogCallback] = None,
                         backup: bool = True, verify: bool = True, restore_on_mismatch: bool = False,
                         keep_partial: bool = False) -> Outcome:
        """Sends a local file, unchanged, as a file named by its designation (DownLoadGenFileAsyn, or
        DownLoadGenFileAsynTimeOut with timeout), one segment per call."""
        form = n.ZH_FORM_GEN_FILE_ASYN if timeout is None else n.ZH_FORM_GEN_FILE_ASYN_TIMEOUT
        return self._download(form, _designated(high, middle, low, name), locals(),
                              designation=(high, middle, low), name=name, path=path, timeout=timeout)

    def download_part_program(self, program: int, path: Path, second: int = 0, start: Optional[int] = None,
                              long: bool = False, max_resends: Optional[int] = None,
                              progress: Optional[ProgressCallback] = None, *,
                              cancel: Union[Cancel, CancelCallback, None] = None, log: Optional[LogCallback] = None,
                              backup: bool = True, verify: bool = True, restore_on_mismatch: bool = False,
                              keep_partial: bool = False) -> Outcome:
        """Sends a part program through the resending download: DownLoadPPPFile, ...2 from a start position
        (from 1; a start beyond the file's size is refused before anything is sent), ...HSL with long segments
        (975 bytes).

        The header rule of download_stepwise() holds, on the first chunk read from start. A segment the
        controller asks for again is sent again, at most max_resends times in a row (None: the layer's 10); one
        more aborts the download. With a second open value other than 0 the controller's copy cannot be read
        back: nothing is backed up, verified or settled, and the outcome is unverified or unknown."""
        _flag(long, "long")
        form = (n.ZH_FORM_PPP_HSL if long else n.ZH_FORM_PPP) if start is None else \
            (n.ZH_FORM_PPP_HSL2 if long else n.ZH_FORM_PPP2)
        return self._download(form, "program %d" % _integer(program, "program"), locals(), program=program,
                              path=path, second=second, start=start, resends=_resends(max_resends))

    def download_script(self, program: int, paths: Sequence[Path], second: int = 0,
                        max_resends: Optional[int] = None, progress: Optional[ProgressCallback] = None, *,
                        cancel: Union[Cancel, CancelCallback, None] = None, log: Optional[LogCallback] = None,
                        backup: bool = True, verify: bool = True, restore_on_mismatch: bool = False,
                        keep_partial: bool = False) -> Outcome:
        """DownLoadPPPScript: the files, one after another, in one download sequence, which is then closed. The
        header rule of download_stepwise() holds at the sequence's first segment; resends and the second open
        value as download_part_program() has them."""
        if isinstance(paths, (str, bytes)) or not isinstance(paths, collections.abc.Sequence):
            raise TypeError("paths: a list of paths, not %s" % type(paths).__name__)
        if not paths:
            raise ValueError("DownLoadPPPScript: no file to send")
        return self._download(n.ZH_FORM_SCRIPT, "program %d" % _integer(program, "program"), locals(),
                              program=program, paths=paths, second=second, resends=_resends(max_resends))

    def download_mpx(self, path: Path, progress: Optional[ProgressCallback] = None, *,
                     cancel: Union[Cancel, CancelCallback, None] = None, log: Optional[LogCallback] = None,
                     backup: bool = True, verify: bool = True, restore_on_mismatch: bool = False,
                     keep_partial: bool = False) -> Outcome:
        """DownLoadFileMpx: every program of a file that holds several, each begun by "%" and its number (a file
        without "%" is refused before anything is sent). Every program the driver opens is backed up first and,
        after a failure, settled on its own; outcome.programs counts them. One blocking call, as download()."""
        return self._download(n.ZH_FORM_MPX, "the file's programs", locals(), path=path)

    def download_sequence(self, program: int, path: Path, second: int = 0, long: bool = False,
                          timeout: Optional[int] = None, progress: Optional[ProgressCallback] = None, *,
                          cancel: Union[Cancel, CancelCallback, None] = None, log: Optional[LogCallback] = None,
                          backup: bool = True, verify: bool = True, restore_on_mismatch: bool = False,
                          keep_partial: bool = False) -> Outcome:
        """The file's bytes as they are, through the download sequence: OpenDownLoadSequence, its segments
        (WriteDownLoadSegmentLong with long), CloseDownLoadSequence (CloseDownLoadSequenceTimeOut with
        timeout)."""
        flags = (n.ZH_LONG_SEGMENTS if _flag(long, "long") else 0) | (0 if timeout is None else n.ZH_TIMED)
        return self._download(n.ZH_FORM_SEQUENCE, "program %d" % _integer(program, "program"), locals(),
                              program=program, path=path, second=second, timeout=timeout, flags=flags)

    def download_sequence_generic(self, high: int, middle: int, low: int, name: Union[str, bytes, None],
                                  path: Path, timeout: Optional[int] = None,
                                  progress: Optional[ProgressCallback] = None, *,
                                  cancel: Union[Cancel, CancelCallback, None] = None,
                                  log: Optional[LogCallback] = None, backup: bool = True, verify: bool = True,
                                  restore_on_mismatch: bool = False, keep_partial: bool = False) -> Outcome:
        """The file's bytes as they are, as a file named by its designation: OpenWriteGenFile, the segments,
        the close (CloseDownLoadSequenceTimeOut with timeout)."""
        return self._download(n.ZH_FORM_GEN_SEQUENCE, _designated(high, middle, low, name), locals(),
                              designation=(high, middle, low), name=name, path=path, timeout=timeout,
                              flags=0 if timeout is None else n.ZH_TIMED)

    def upload(self, program: int, path: Path, progress: Optional[ProgressCallback] = None, *,
               cancel: Union[Cancel, CancelCallback, None] = None, log: Optional[LogCallback] = None) -> Outcome:
        """Fetches a numbered program into a local file (UpLoadFileAsyn), one segment per call.

        The bytes go to a private part file beside path, renamed over it only when the whole program has
        arrived; the new file keeps the earlier one's mode. A FIFO, a character device or "-" (standard output)
        gets the bytes once the upload has succeeded, and is never replaced. A path that is a symbolic link, a
        folder or a file the user may not write is refused before the first request (ZelLocalFileError). After a
        failure or a stop the earlier file is as it was."""
        return self._upload(n.ZH_FORM_FILE_ASYN, "program %d" % _integer(program, "program"), locals(),
                            program=program, path=path)

    def upload_whole(self, program: int, path: Path, progress: Optional[ProgressCallback] = None, *,
                     cancel: Union[Cancel, CancelCallback, None] = None,
                     log: Optional[LogCallback] = None) -> Outcome:
        """UpLoadFile: a numbered program in one blocking call, into path as upload() writes it."""
        return self._upload(n.ZH_FORM_FILE, "program %d" % _integer(program, "program"), locals(),
                            program=program, path=path)

    def upload_generic(self, high: int, middle: int, low: int, name: Union[str, bytes, None], path: Path,
                       progress: Optional[ProgressCallback] = None, *, timeout: Optional[int] = None,
                       cancel: Union[Cancel, CancelCallback, None] = None,
                       log: Optional[LogCallback] = None) -> Outcome:
        """Fetches a file named by its designation (UpLoadGenFileAsyn, or UpLoadGenFileAsynTimeOut with timeout),
        as upload() does."""
        form = n.ZH_FORM_GEN_FILE_ASYN if timeout is None else n.ZH_FORM_GEN_FILE_ASYN_TIMEOUT
        return self._upload(form, _designated(high, middle, low, name), locals(), designation=(high, middle, low),
                            name=name, path=path, timeout=timeout)

    def upload_generic_whole(self, high: int, middle: int, low: int, name: Union[str, bytes, None], path: Path,
                             progress: Optional[ProgressCallback] = None, *,
                             cancel: Union[Cancel, CancelCallback, None] = None,
                             log: Optional[LogCallback] = None) -> Outcome:
        """UpLoadGenFile: a file named by its designation in one blocking call, as upload() writes it."""
        return self._upload(n.ZH_FORM_GEN_FILE, _designated(high, middle, low, name), locals(),
                            designation=(high, middle, low), name=name, path=path)

    def upload_with_header(self, program: int, path: Path, progress: Optional[ProgressCallback] = None, *,
                           cancel: Union[Cancel, CancelCallback, None] = None,
                           log: Optional[LogCallback] = None) -> Outcome:
        """UpLoadFileNumber: the program's first block as the first line, then the program, into path as upload()
        writes it."""
        return self._upload(n.ZH_FORM_FILE_NUMBER, "program %d" % _integer(program, "program"), locals(),
                            program=program, path=path)

    def upload_sequence(self, program: int, path: Path, split: bool = False,
                        progress: Optional[ProgressCallback] = None, *,
                        cancel: Union[Cancel, CancelCallback, None] = None,
                        log: Optional[LogCallback] = None) -> Outcome:
        """The program's bytes as they are, through the upload sequence: OpenUpLoadSequence, ReadUpLoadSegment per
        segment (ReadUpLoadSegReq then ReadUpLoadSegResp with split), CloseUpLoadSequence; into path as upload()
        writes it."""
        return self._upload(n.ZH_FORM_SEQUENCE, "program %d" % _integer(program, "program"), locals(),
                            program=program, path=path, flags=n.ZH_SPLIT if _flag(split, "split") else 0)

    def upload_sequence_generic(self, high: int, middle: int, low: int, name: Union[str, bytes, None], path: Path,
                                timeout: Optional[int] = None, split: bool = False,
                                progress: Optional[ProgressCallback] = None, *,
                                cancel: Union[Cancel, CancelCallback, None] = None,
                                log: Optional[LogCallback] = None) -> Outcome:
        """A designated file's bytes as they are: OpenReadGenFile (OpenReadGenFileTimeOut with timeout), the
        segments as upload_sequence() reads them, the close."""
        flags = (n.ZH_SPLIT if _flag(split, "split") else 0) | (0 if timeout is None else n.ZH_TIMED)
        return self._upload(n.ZH_FORM_GEN_SEQUENCE, _designated(high, middle, low, name), locals(),
                            designation=(high, middle, low), name=name, path=path, timeout=timeout, flags=flags)

    def recover(self, every_link: bool = False, *, log: Optional[LogCallback] = None) -> Outcome:
        """Settles the intent records a process that ended mid-transfer left on this link (every_link: on every
        link) by reading the targets back, as the layer settles a failure (Zel2HostRecover). Returns the outcome
        of the last one (controller_holds NONE when there was none). Raises ZelError for the first failure."""
        target = "every link" if _flag(every_link, "every_link") else "link %d" % self.handle
        lib = self.lib.load_host()
        options = self._options(lib, {"log": log})
        outcome = n.Zel2HostOutcome()
        outcome.size = ctypes.sizeof(outcome)
        with _Watch(lib, None, _callable(log, "log"), None) as watch:
            watch.options(options)
            result = lib.Zel2HostRecover(n.ZH_ALL_LINKS if every_link else self.handle, ctypes.byref(options),
                                         ctypes.byref(outcome))
        return self._settled("Zel2HostRecover", target, result, _outcome(outcome), watch)

    # ---- The one path of every transfer ------------------------------------------------------------------------

    def _options(self, lib: n.Library, given: Dict[str, Any]) -> Any:
        options = n.Zel2HostOptions()
        lib.Zel2HostOptionsInit(ctypes.byref(options))
        flags = 0
        for argument, flag, inverted in (("backup", n.ZH_NO_BACKUP, True), ("verify", n.ZH_NO_VERIFY, True),
                                         ("restore_on_mismatch", n.ZH_RESTORE_ON_MISMATCH, False),
                                         ("keep_partial", n.ZH_KEEP_PARTIAL, False)):
            if argument in given and _flag(given[argument], argument) != inverted:
                flags |= flag
        options.flags = flags
        if self.state_dir is not None:
            options.stateDir = self.state_dir
        if self.absent_status is not None:
            options.absentStatus = self.absent_status
        if self.keep_backups is not None:
            options.keepBackups = self.keep_backups
        return options

    def _download(self, form: int, target: str, given: Dict[str, Any], **fields: Any) -> Outcome:
        return self._transfer("Zel2HostDownload", form, target, given, fields)

    def _upload(self, form: int, target: str, given: Dict[str, Any], **fields: Any) -> Outcome:
        return self._transfer("Zel2HostUpload", form, target, given, fields)

    def _transfer(self, call: str, form: int, target: str, given: Dict[str, Any], fields: Dict[str, Any]) -> Outcome:
        # Every argument is checked before the layer is called: it sends nothing for an argument error either,
        # but a type the layer cannot see (a float, a bool, a path that is not one) must not reach it.
        progress = _callable(given.get("progress"), "progress")
        log = _callable(given.get("log"), "log")
        cancel = given.get("cancel")
        if cancel is not None and not isinstance(cancel, Cancel):
            _callable(cancel, "cancel")
        lib = self.lib.load_host()
        options = self._options(lib, given)
        transfer = n.Zel2HostTransfer()
        lib.Zel2HostTransferInit(ctypes.byref(transfer))
        transfer.form = form
        transfer.flags = fields.get("flags", 0)
        if "program" in fields:
            transfer.program = _integer(fields["program"], "program")
        transfer.second = _integer(fields.get("second", 0), "second")
        if "designation" in fields:
            transfer.high, transfer.middle, transfer.low = _designation(*fields["designation"])
            transfer.name = _host_name(fields.get("name"))
        if fields.get("timeout") is not None:
            transfer.timeout = _integer(fields["timeout"], "timeout")
        if fields.get("start") is not None:
            transfer.start = _integer(fields["start"], "start")
        transfer.resends = fields.get("resends", 0)
        keep: List[Any] = []  # what the transfer's pointers point into, alive until the call returns
        if "path" in fields:
            transfer.path = _host_path(fields["path"])
        if "paths" in fields:
            encoded = [_host_path(path, "paths[%d]" % index) for index, path in enumerate(fields["paths"])]
            array = (ctypes.c_char_p * len(encoded))(*encoded)
            keep += [encoded, array]
            transfer.paths = ctypes.cast(array, ctypes.POINTER(ctypes.c_char_p))
            transfer.pathCount = len(encoded)
        outcome = n.Zel2HostOutcome()
        outcome.size = ctypes.sizeof(outcome)
        with _Watch(lib, progress, log, cancel) as watch:
            watch.options(options)
            result = getattr(lib, call)(self.handle, ctypes.byref(transfer), ctypes.byref(options),
                                        ctypes.byref(outcome))
        del keep
        return self._settled(call, target, result, _outcome(outcome), watch)

    @staticmethod
    def _settled(call: str, target: str, result: int, outcome: Outcome, watch: _Watch) -> Outcome:
        """The outcome of a transfer the layer has settled, or the exception that tells of it."""
        note = outcome.message
        if watch.error is not None:
            if isinstance(watch.error, Exception):
                raise TransferCancelled(call, result, True, target, outcome, note,
                                        "%s of a callback: %s" % (type(watch.error).__name__, watch.error)) \
                    from watch.error
            # KeyboardInterrupt, SystemExit: they go on as they are, with what the controller holds noted.
            _noted(watch.error, outcome)
            raise watch.error
        if watch.interrupts:
            raise _noted(KeyboardInterrupt(), outcome)
        if result == n.ZEL_OK:
            return outcome
        if result == n.ZH_ERR_STOPPED or outcome.stopped:
            raise TransferCancelled(call, result, True, target, outcome, note)
        # Refused before the first request: an argument the layer does not take, or a source larger than its
        # segments can carry.
        if result in (n.ZEL_ERR_ARGUMENT, n.ZEL_ERR_TOO_MANY_SEGMENTS) and outcome.stage == Stage.CHECK:
            raise ZelArgumentError(call, result, True, target, outcome, note)
        if result == n.ZEL_ERR_LOCAL_FILE:
            raise ZelLocalFileError(call, result, True, target, outcome, note)
        raise ZelError(call, result, True, target, outcome, note)


def _designated(high: Any, middle: Any, low: Any, name: Any) -> str:
    shown = _designation(high, middle, low)
    _host_name(name)
    return "file %d/%d/%d%s" % (shown + (" " + repr(name) if name is not None else "",))


def _noted(stopped: BaseException, outcome: Outcome) -> BaseException:
    setattr(stopped, "zel2_outcome", outcome)
    if hasattr(stopped, "add_note"):
        stopped.add_note("zel2: " + (outcome.message or "controller holds: " + outcome.controller_holds.value))
    return stopped
