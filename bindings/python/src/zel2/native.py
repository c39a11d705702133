"""Every export of zel2 and every function of zel2host as a typed function, under its own name and with the
headers' argument names.

The library is loaded on first use: ``zel2.native.ReadIden(0, ctypes.byref(record))`` works as it stands.
``load()`` picks the library and the transport to load ahead of it explicitly. An int argument beyond its C
type's range raises ``ValueError`` before the call: ctypes would cut it, and another program or object would be
addressed. zel2host, the layer every file transfer goes through, is loaded on its first use from the folder of the
zel2 library loaded (``Library.load_host()``), and uses that zel2.

Every declaration goes through one prototype factory: ``WINFUNCTYPE`` (``__stdcall``) on Windows, which is
what the 32-bit ``zel2.dll`` exports and what 64-bit Windows ignores; ``CFUNCTYPE`` elsewhere.
"""

import ctypes
import os
import re
import subprocess
import sys
import threading
from ctypes import POINTER, Structure, c_char, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_void_p
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple, TypeVar, Union

__all__ = [
    "LoadError", "Library", "MessageRecord", "DirectoryRecord", "DECLARATIONS", "load", "library_name",
    "transport_name", "simulator_for",
]

# ---- Types of the header -----------------------------------------------------------------------------------

LinkHandle = c_uint32
TimeOutValue = c_uint32
StatusCode = c_uint16
ExchangeStep = c_uint16
TransferMode = c_uint16
PhaseMark = c_uint8

# What the typed functions take for an address, as ctypes takes it: a ctypes array of the element type, a pointer
# to it, or a ctypes.byref(). Area is a byte area (c_uint8 * n), TextArea a text buffer the library fills
# (ctypes.create_string_buffer), Ref[T] one value or record of type T (itself, ctypes.pointer() or ctypes.byref()).
# A type checker holds the calls to them: ReadIden(0, 5) is an error for mypy. At run time ctypes checks them.
if TYPE_CHECKING:
    from ctypes import Array, _CArgObject, _CData, _Pointer

    _T = TypeVar("_T", bound=_CData)
    Area = Union[Array[c_uint8], _Pointer[c_uint8], _CArgObject]
    TextArea = Union[Array[c_char], _Pointer[c_char], _CArgObject]
    Ref = Union[_T, _Pointer[_T], _CArgObject]
else:
    Area = TextArea = Any

    class Ref:
        def __class_getitem__(cls, item: Any) -> Any:
            return Any

ZEL_REPLY_ROOM = 128

class MessageRecord(Structure):
    """The capacity word, the length word and the message bytes (132 bytes)."""

    _fields_ = [
        ("capacity", c_uint16),
        ("length", c_uint16),
        ("message", c_uint8 * ZEL_REPLY_ROOM),
    ]


class DirectoryRecord(Structure):
    """Filled by OpenDirectory and Directory: exactly 128 bytes."""

    _fields_ = [
        ("capacity", c_uint16),
        ("length", c_uint16),
        ("code", c_uint8),
        ("byte1", c_uint8),
        ("status", c_uint8),
        ("reserved", c_uint8),
        ("entries", c_uint8 * 120),
    ]


# ---- Constants -----------------------------------------------------------------------------------------------

ZEL_OK = 0
ZEL_ERR_COUNT = 4
ZEL_BUSY = 6
ZEL_REPEAT_SEGMENT = 7
ZEL_LAST_SEGMENT = 15
ZEL_ERR_SEGMENT = 25
ZEL_MORE = 200
ZEL_ERR_NEGATIVE = 253
ZEL_SCRIPT_END = 300
ZEL_ERR_TOO_MANY_SEGMENTS = 65530
ZEL_ERR_REPLY = 65531
ZEL_ERR_NO_TRANSFER = 65532
ZEL_ERR_ARGUMENT = 65533
ZEL_ERR_LOCAL_FILE = 65534

PHASE_HEADER_BLOCK = 0x05
PHASE_OPEN_DOWNLOAD = 0x3A
PHASE_SEGMENT = 0x3B
PHASE_CLOSE_DOWNLOAD = 0x3C
PHASE_OPEN_UPLOAD = 0x3D
PHASE_UPLOAD_SEGMENT = 0x3E

ZEL_STEP_BOTH = 0
ZEL_STEP_REQUEST = 1
ZEL_STEP_REPLY = 2

ZEL_MODE_FIRST = 0
ZEL_MODE_CONTINUE = 1
ZEL_MODE_ABORT = 2
ZEL_MODE_OPEN = 3
ZEL_MODE_CLOSE = 4

# ---- Declarations ----------------------------------------------------------------------------------------------

if sys.platform == "win32":
    _prototype = ctypes.WINFUNCTYPE  # __stdcall
else:
    _prototype = ctypes.CFUNCTYPE

u8 = c_uint8
u16 = c_uint16
u32 = c_uint32
bytes_in = POINTER(c_uint8)  # const uint8_t*
bytes_out = POINTER(c_uint8)  # uint8_t*
text_in = c_char_p  # const char*: a name or a path, in the ANSI code page on Windows
text_out = POINTER(c_char)  # char*: a buffer the library fills
u16_ref = POINTER(c_uint16)
u32_ref = POINTER(c_uint32)
message_ref = POINTER(MessageRecord)
directory_ref = POINTER(DirectoryRecord)

# name: (result, ((argument name, type), ...)), in the order, with the names and the types of include/zel2.h.
DECLARATIONS: Dict[str, Tuple[Any, Tuple[Tuple[str, Any], ...]]] = {}


def _declare(name: str, result: Any, *arguments: Tuple[str, Any]) -> None:
    DECLARATIONS[name] = (result, arguments)


# Object access
_declare("ReadObjectReq", StatusCode, ("link", LinkHandle), ("type", u8), ("first", u16), ("count", u16))
_declare("ReadObjectSpecReq", StatusCode, ("link", LinkHandle), ("type", u8), ("extra", u8), ("first", u16),
         ("count", u16))
_declare("ReadObjectResp", StatusCode, ("link", LinkHandle), ("destination", bytes_out), ("bytes", u16))
_declare("WriteObjectReq", StatusCode, ("link", LinkHandle), ("type", u8), ("first", u16), ("count", u16),
         ("data", bytes_in), ("bytes", u16))
_declare("WriteObjectSpecReq", StatusCode, ("link", LinkHandle), ("type", u8), ("extra", u8), ("first", u16),
         ("count", u16), ("data", bytes_in), ("bytes", u16))
_declare("WriteObjectResp", StatusCode, ("link", LinkHandle), ("record", message_ref))
_declare("ReadVarH", StatusCode, ("link", LinkHandle), ("first", u16), ("count", u16), ("destination", bytes_out),
         ("step", ExchangeStep))
_declare("ReadTool", StatusCode, ("link", LinkHandle), ("first", u16), ("count", u16), ("destination", bytes_out),
         ("step", ExchangeStep))
_declare("InterpoState", StatusCode, ("link", LinkHandle), ("first", u16), ("count", u16),
         ("destination", bytes_out), ("step", ExchangeStep))
_declare("ReadObjectGr36", StatusCode, ("link", LinkHandle), ("type", u8), ("first", u16), ("count", u16),
         ("destination", bytes_out), ("step", ExchangeStep))
_declare("ReadObjectVarious4", StatusCode, ("link", LinkHandle), ("type", u8), ("first", u16), ("count", u16),
         ("destination", bytes_out), ("step", ExchangeStep))
_declare("ReadObjectAxis4", StatusCode, ("link", LinkHandle), ("type", u8), ("first", u16), ("count", u16),
         ("destination", bytes_out), ("step", ExchangeStep))
_declare("ReadObjectVarious2", StatusCode, ("link", LinkHandle), ("type", u8), ("destination", bytes_out),
         ("step", ExchangeStep))
_declare("ReadEndBlocDim", StatusCode, ("link", LinkHandle), ("first", u16), ("count", u16),
         ("destination", bytes_out), ("step", ExchangeStep))
_declare("ReadProgStatus", StatusCode, ("link", LinkHandle), ("first", u16), ("count", u16),
         ("destination", bytes_out), ("step", ExchangeStep))
_declare("ReadLadderVar", StatusCode, ("link", LinkHandle), ("kind", u16), ("first", u16), ("count", u16),
         ("destination", bytes_out), ("step", ExchangeStep))
_declare("WriteVarH", StatusCode, ("link", LinkHandle), ("first", u16), ("count", u16), ("data", bytes_in))
_declare("WriteTool", StatusCode, ("link", LinkHandle), ("first", u16), ("count", u16), ("data", bytes_in))
_declare("WriteObjectGr36", StatusCode, ("link", LinkHandle), ("type", u8), ("first", u16), ("count", u16),
         ("data", bytes_in))
_declare("WriteObjectVarious4", StatusCode, ("link", LinkHandle), ("type", u8), ("first", u16), ("count", u16),
         ("data", bytes_in))
_declare("WriteObjectAxis4", StatusCode, ("link", LinkHandle), ("type", u8), ("first", u16), ("count", u16),
         ("data", bytes_in))
_declare("WriteObjectVarious2", StatusCode, ("link", LinkHandle), ("type", u8), ("data", bytes_in))
_declare("WriteLadderVar", StatusCode, ("link", LinkHandle), ("kind", u16), ("first", u16), ("count", u16),
         ("data", bytes_in))
_declare("ReadLadderList", StatusCode, ("link", LinkHandle), ("count", u16), ("items", bytes_in),
         ("destination", bytes_out), ("step", ExchangeStep))

# Controller services
_declare("OpenDirectory", StatusCode, ("link", LinkHandle), ("record", directory_ref), ("parameter", u32),
         ("count", u16_ref))
_declare("Directory", StatusCode, ("link", LinkHandle), ("record", directory_ref), ("count", u16_ref))
_declare("CloseDirectory", StatusCode, ("link", LinkHandle))
_declare("ReadIden", StatusCode, ("link", LinkHandle), ("record", message_ref))
_declare("InitPLC", StatusCode, ("link", LinkHandle), ("parameter", u8))
_declare("StopPLC", StatusCode, ("link", LinkHandle))
_declare("StartPLC", StatusCode, ("link", LinkHandle))
_declare("InitNC", StatusCode, ("link", LinkHandle))
_declare("StopNC", StatusCode, ("link", LinkHandle))
_declare("StartNC", StatusCode, ("link", LinkHandle))
_declare("Restitution", StatusCode, ("link", LinkHandle))
_declare("ZelDeleteFile", StatusCode, ("link", LinkHandle), ("program", u32))
_declare("DeleteGenFile", StatusCode, ("link", LinkHandle), ("high", u32), ("middle", u32), ("low", u32),
         ("name", text_in))
_declare("ReadMemoryFree", StatusCode, ("link", LinkHandle), ("freeMemory", u32_ref), ("parameter", u8))
_declare("MemoryReserve", StatusCode, ("link", LinkHandle), ("first", u32), ("second", u32))
_declare("WriteBloc", StatusCode, ("link", LinkHandle), ("program", u32), ("address1", u16), ("address2", u16),
         ("text", text_in))
_declare("ReadBloc", StatusCode, ("link", LinkHandle), ("program", u32), ("address1", u16), ("address2", u16),
         ("buffer", text_out))

# Transfer sequences
_declare("OpenDownLoadSequence", StatusCode, ("link", LinkHandle), ("program", u32), ("second", u32))
_declare("OpenWriteGenFile", StatusCode, ("link", LinkHandle), ("high", u32), ("middle", u32), ("low", u32),
         ("name", text_in))
_declare("WriteDownLoadSegment", StatusCode, ("link", LinkHandle), ("segment", u16), ("bytes", u16),
         ("data", bytes_in))
_declare("WriteDownLoadSegmentLong", StatusCode, ("link", LinkHandle), ("segment", u16), ("bytes", u16),
         ("data", bytes_in))
_declare("CloseDownLoadSequence", StatusCode, ("link", LinkHandle))
_declare("CloseDownLoadSequenceTimeOut", StatusCode, ("link", LinkHandle), ("timeout", TimeOutValue))
_declare("OpenUpLoadSequence", StatusCode, ("link", LinkHandle), ("program", u32))
_declare("OpenReadGenFile", StatusCode, ("link", LinkHandle), ("high", u32), ("middle", u32), ("low", u32),
         ("name", text_in))
_declare("OpenReadGenFileTimeOut", StatusCode, ("link", LinkHandle), ("high", u32), ("middle", u32), ("low", u32),
         ("name", text_in), ("timeout", TimeOutValue))
_declare("ReadUpLoadSegReq", StatusCode, ("link", LinkHandle), ("segment", u16_ref))
_declare("ReadUpLoadSegResp", StatusCode, ("link", LinkHandle), ("segment", u16_ref), ("bytes", u16_ref),
         ("data", bytes_out))
_declare("ReadUpLoadSegment", StatusCode, ("link", LinkHandle), ("segment", u16_ref), ("bytes", u16_ref),
         ("data", bytes_out))
_declare("CloseUpLoadSequence", StatusCode, ("link", LinkHandle))
_declare("IncUINT16", u16_ref, ("value", u16_ref))

# File transfers
_declare("DownLoadFile", StatusCode, ("link", LinkHandle), ("program", u32), ("path", text_in))
_declare("DownLoadGenFile", StatusCode, ("link", LinkHandle), ("high", u16), ("middle", u16), ("low", u32),
         ("name", text_in), ("path", text_in))
_declare("UpLoadFile", StatusCode, ("link", LinkHandle), ("program", u32), ("path", text_in))
_declare("UpLoadFileNumber", StatusCode, ("link", LinkHandle), ("program", u32), ("path", text_in))
_declare("UpLoadGenFile", StatusCode, ("link", LinkHandle), ("high", u16), ("middle", u16), ("low", u32),
         ("name", text_in), ("path", text_in))
_declare("UpLoadFileAsyn", StatusCode, ("link", LinkHandle), ("program", u32), ("path", text_in),
         ("mode", TransferMode), ("segment", u16_ref))
_declare("UpLoadGenFileAsyn", StatusCode, ("link", LinkHandle), ("high", u16), ("middle", u16), ("low", u32),
         ("name", text_in), ("path", text_in), ("mode", TransferMode), ("segment", u16_ref))
_declare("UpLoadGenFileAsynTimeOut", StatusCode, ("link", LinkHandle), ("high", u16), ("middle", u16), ("low", u32),
         ("name", text_in), ("path", text_in), ("mode", TransferMode), ("segment", u16_ref),
         ("timeout", TimeOutValue))
_declare("DownLoadFileAsyn", StatusCode, ("link", LinkHandle), ("program", u32), ("path", text_in),
         ("mode", TransferMode), ("segment", u16_ref))
_declare("DownLoadGenFileAsyn", StatusCode, ("link", LinkHandle), ("high", u16), ("middle", u16), ("low", u32),
         ("name", text_in), ("path", text_in), ("mode", TransferMode), ("segment", u16_ref))
_declare("DownLoadGenFileAsynTimeOut", StatusCode, ("link", LinkHandle), ("high", u16), ("middle", u16),
         ("low", u32), ("name", text_in), ("path", text_in), ("mode", TransferMode), ("segment", u16_ref),
         ("timeout", TimeOutValue))
_declare("DownLoadPPPFile", StatusCode, ("link", LinkHandle), ("program", u32), ("second", u32), ("path", text_in),
         ("mode", TransferMode), ("segment", u16_ref))
_declare("DownLoadPPPFile2", StatusCode, ("link", LinkHandle), ("program", u32), ("second", u32), ("path", text_in),
         ("start", u32), ("mode", TransferMode), ("segment", u16_ref))
_declare("DownLoadPPPFileHSL", StatusCode, ("link", LinkHandle), ("program", u32), ("second", u32),
         ("path", text_in), ("mode", TransferMode), ("segment", u16_ref))
_declare("DownLoadPPPFileHSL2", StatusCode, ("link", LinkHandle), ("program", u32), ("second", u32),
         ("path", text_in), ("start", u32), ("mode", TransferMode), ("segment", u16_ref))
_declare("DownLoadPPPScript", StatusCode, ("link", LinkHandle), ("program", u32), ("second", u32),
         ("path", text_in), ("mode", TransferMode), ("segment", u16_ref))
_declare("DownLoadFileMpx", StatusCode, ("link", LinkHandle), ("path", text_in))

# Status text
_declare("ZelStatusText", u16, ("code", StatusCode), ("text", text_out), ("size", u16))

# ---- zel2host: the layer of safe transfers (include/zel2host.h) ----------------------------------------------------
# A library of its own, loaded from the folder of the zel2 library loaded (Library.load_host()). Every file
# transfer of zel2.Link goes through it.

# The layer's own codes, beside the library's.
ZH_ERR_EARLIER_UNKNOWN = 65529
ZH_ERR_STOPPED = 65528
ZH_ERR_DIFFERS = 65527
ZH_ERR_REENTERED = 65526
ZH_ERR_STATE = 65525
ZH_ERR_NOT_SETTLED = 65524

# The form: which exports carry a transfer.
ZH_FORM_FILE = 1
ZH_FORM_GEN_FILE = 2
ZH_FORM_FILE_ASYN = 3
ZH_FORM_GEN_FILE_ASYN = 4
ZH_FORM_GEN_FILE_ASYN_TIMEOUT = 5
ZH_FORM_PPP = 6
ZH_FORM_PPP2 = 7
ZH_FORM_PPP_HSL = 8
ZH_FORM_PPP_HSL2 = 9
ZH_FORM_SCRIPT = 10
ZH_FORM_MPX = 11
ZH_FORM_SEQUENCE = 12
ZH_FORM_GEN_SEQUENCE = 13
ZH_FORM_FILE_NUMBER = 14

# Flags of a transfer.
ZH_LONG_SEGMENTS = 0x1
ZH_SPLIT = 0x2
ZH_TIMED = 0x4

# Flags of the options.
ZH_NO_BACKUP = 0x1
ZH_NO_VERIFY = 0x2
ZH_RESTORE_ON_MISMATCH = 0x4
ZH_KEEP_PARTIAL = 0x8

# Stages, for progress and the outcome.
ZH_STAGE_CHECK = 0
ZH_STAGE_BACKUP = 1
ZH_STAGE_SEND = 2
ZH_STAGE_VERIFY = 3
ZH_STAGE_SETTLE = 4
ZH_STAGE_DONE = 5

# What the controller holds afterwards.
ZH_HOLDS_NONE = 0
ZH_HOLDS_VERIFIED = 1
ZH_HOLDS_UNVERIFIED = 2
ZH_HOLDS_UNCHANGED = 3
ZH_HOLDS_NOTHING_STORED = 4
ZH_HOLDS_STORED_DESPITE_ERROR = 5
ZH_HOLDS_STORED_DIFFERS = 6
ZH_HOLDS_RESTORED = 7
ZH_HOLDS_DELETED = 8
ZH_HOLDS_PARTIAL_KEPT = 9
ZH_HOLDS_UNKNOWN = 10

ZH_TEXT_ROOM = 1024
ZH_TOKEN_ROOM = 24
ZH_SHA256_ROOM = 68

ZH_ALL_LINKS = 0xFFFFFFFF


class Zel2HostTransfer(Structure):
    """What a transfer moves; Zel2HostTransferInit clears it and sets its size."""

    _fields_ = [
        ("size", c_uint32),
        ("form", c_uint32),
        ("flags", c_uint32),
        ("program", c_uint32),
        ("second", c_uint32),
        ("high", c_uint32),
        ("middle", c_uint32),
        ("low", c_uint32),
        ("timeout", c_uint32),
        ("start", c_uint32),
        ("resends", c_uint32),
        ("pathCount", c_uint32),
        ("name", c_char_p),
        ("path", c_char_p),
        ("paths", POINTER(c_char_p)),
    ]


class Zel2HostProgress(Structure):
    """Where a transfer is: handed to the progress callback."""

    _fields_ = [
        ("size", c_uint32),
        ("stage", c_uint32),
        ("bytes", c_uint32),
        ("totalBytes", c_uint32),
        ("segments", c_uint32),
        ("totalSegments", c_uint32),
        ("resends", c_uint32),
        ("program", c_uint32),
    ]


# The callbacks, of the library's convention; the host's user pointer comes first.
Zel2HostProgressFn = _prototype(None, c_void_p, POINTER(Zel2HostProgress))
Zel2HostLogFn = _prototype(None, c_void_p, c_char_p)


class Zel2HostCancelToken(Structure):
    """A stop any thread may ask for, through Zel2HostCancel."""

    _fields_ = [
        ("level", c_int32),
    ]


class Zel2HostOptions(Structure):
    """How the layer works; Zel2HostOptionsInit sets the defaults."""

    _fields_ = [
        ("size", c_uint32),
        ("flags", c_uint32),
        ("absentStatus", c_uint32),
        ("keepBackups", c_uint32),
        ("stateDir", c_char_p),
        ("progress", Zel2HostProgressFn),
        ("log", Zel2HostLogFn),
        ("user", c_void_p),
        ("cancel", POINTER(Zel2HostCancelToken)),
    ]


class Zel2HostOutcome(Structure):
    """What came of a transfer: sizes, digests, the backup, and what the controller holds."""

    _fields_ = [
        ("size", c_uint32),
        ("result", c_uint32),
        ("code", c_uint32),
        ("phase", c_uint32),
        ("stage", c_uint32),
        ("holds", c_uint32),
        ("bytes", c_uint32),
        ("segments", c_uint32),
        ("resends", c_uint32),
        ("stopped", c_uint32),
        ("readBackKnown", c_uint32),
        ("readBackSize", c_uint32),
        ("programs", c_uint32),
        ("holdsToken", c_char * ZH_TOKEN_ROOM),
        ("sentSha256", c_char * ZH_SHA256_ROOM),
        ("readSha256", c_char * ZH_SHA256_ROOM),
        ("backupPath", c_char * ZH_TEXT_ROOM),
        ("intentPath", c_char * ZH_TEXT_ROOM),
        ("message", c_char * ZH_TEXT_ROOM),
        ("difference", c_char * ZH_TEXT_ROOM),
    ]


transfer_ref = POINTER(Zel2HostTransfer)
options_ref = POINTER(Zel2HostOptions)
outcome_ref = POINTER(Zel2HostOutcome)
cancel_ref = POINTER(Zel2HostCancelToken)
i32 = c_int32

# The layer's functions, as DECLARATIONS has the library's: bound to zel2host, not to zel2.
HOST_DECLARATIONS: Dict[str, Tuple[Any, Tuple[Tuple[str, Any], ...]]] = {}


def _declare_host(name: str, result: Any, *arguments: Tuple[str, Any]) -> None:
    HOST_DECLARATIONS[name] = (result, arguments)


_declare_host("Zel2HostOptionsInit", None, ("options", options_ref))
_declare_host("Zel2HostTransferInit", None, ("transfer", transfer_ref))
_declare_host("Zel2HostDownload", StatusCode, ("link", LinkHandle), ("transfer", transfer_ref),
              ("options", options_ref), ("outcome", outcome_ref))
_declare_host("Zel2HostUpload", StatusCode, ("link", LinkHandle), ("transfer", transfer_ref),
              ("options", options_ref), ("outcome", outcome_ref))
_declare_host("Zel2HostRecover", StatusCode, ("link", LinkHandle), ("options", options_ref),
              ("outcome", outcome_ref))
_declare_host("Zel2HostCancel", None, ("token", cancel_ref), ("level", i32))
_declare_host("Zel2HostHoldsToken", text_in, ("holds", u32))
_declare_host("Zel2HostStatusText", u16, ("code", StatusCode), ("text", text_out), ("size", u16))
_declare_host("Zel2HostWriteFile", StatusCode, ("path", text_in), ("data", bytes_in), ("size", u32),
              ("why", text_out), ("whySize", u32))
_declare_host("Zel2HostVersion", u32)

# ---- Loading ------------------------------------------------------------------------------------------------------

_WINDOWS = sys.platform == "win32"
_INTEGERS = {c_uint8: 8, c_uint16: 16, c_uint32: 32, c_int32: 32}
_SIGNED = {c_int32}
_BUNDLED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_lib")


class LoadError(OSError):
    """The library or its transport cannot be loaded; the message says what was tried and how to fix it."""


def library_name() -> str:
    """The file name of the library on this platform: zel2.dll, or libzel2.so.0 (its SONAME) on Linux."""
    return "zel2.dll" if _WINDOWS else "libzel2.so.0"


def host_name() -> str:
    """The file name of the layer of safe transfers: zel2host.dll, or libzel2host.so.0 (its SONAME) on Linux."""
    return "zel2host.dll" if _WINDOWS else "libzel2host.so.0"


def transport_name() -> str:
    """The name the library binds its transport by: travex.dll, or the SONAME libtravex.so on Linux."""
    return "travex.dll" if _WINDOWS else "libtravex.so"


def simulator_for(library: str) -> str:
    """The controller simulator installed with the library at this path, as ZEL2_TRANSPORT=sim takes it.

    Looked for in zel2/sim/ in the library's folder (an install: ${libdir}/zel2/sim/), in sim/ beside it (the
    build tree, a platform wheel) and in ../sim/ (the bin folder of the unpacked Windows zip). Raises LoadError,
    naming every place looked at, when there is none.
    """
    folders = [os.path.dirname(os.path.abspath(library))]
    real = os.path.dirname(os.path.realpath(library))
    if real not in folders:
        folders.append(real)
    tried: List[str] = []
    for folder in folders:
        for relative in (("zel2", "sim"), ("sim",), (os.pardir, "sim")):
            candidate = os.path.normpath(os.path.join(folder, *relative, transport_name()))
            if candidate not in tried:
                tried.append(candidate)
            if os.path.isfile(candidate):
                return candidate
    raise LoadError("ZEL2_TRANSPORT=sim: no simulator installed with %s; looked for %s"
                    % (library, ", ".join(tried)))


def _system_library() -> Optional[str]:
    """Where the system's search would find the library, when that can be told without loading it."""
    name = library_name()
    if _WINDOWS:
        folders = [os.path.dirname(os.path.abspath(sys.executable))] + os.environ.get("PATH", "").split(";")
    else:
        folders = [f for f in os.environ.get("LD_LIBRARY_PATH", "").split(":") if f]
    for folder in folders:
        if folder and os.path.isfile(os.path.join(folder, name)):
            return os.path.join(folder, name)
    if not _WINDOWS:
        try:
            listing = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True, check=False).stdout
        except OSError:
            return None
        for line in listing.splitlines():
            match = re.match(r"\s*%s\s.*=>\s*(\S+)$" % re.escape(name), line)
            if match and os.path.isfile(match.group(1)):
                return match.group(1)
    return None


def _pick_library(library: Union[str, bytes, "os.PathLike[str]", None]) -> Tuple[str, bool]:
    """The library to load and whether it is a path: the argument, ZEL2_LIBRARY, the bundled one, the system's."""
    if library:
        return os.fsdecode(library), True
    named = os.environ.get("ZEL2_LIBRARY")
    if named:
        return named, True
    bundled = os.path.join(_BUNDLED, library_name())
    if os.path.isfile(bundled):
        return bundled, True
    return library_name(), False


class _DlInfo(Structure):
    _fields_ = [("dli_fname", c_char_p), ("dli_fbase", c_void_p), ("dli_sname", c_char_p), ("dli_saddr", c_void_p)]


def _module_path(handle: ctypes.CDLL, symbol: str) -> Optional[str]:
    """The file a loaded library came from, as the system's loader found it."""
    if sys.platform == "win32":
        buffer = ctypes.create_unicode_buffer(32768)
        size = ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(handle._handle), buffer, len(buffer))
        return buffer.value if 0 < size < len(buffer) else None
    info = _DlInfo()
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return None
    dladdr.argtypes = [c_void_p, POINTER(_DlInfo)]
    if not dladdr(ctypes.cast(getattr(handle, symbol), c_void_p), ctypes.byref(info)) or not info.dli_fname:
        return None
    return os.fsdecode(info.dli_fname)


def _open(path: str) -> ctypes.CDLL:
    if sys.platform == "win32":
        return ctypes.WinDLL(path)
    return ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL)


class Library:
    """A loaded zel2: one attribute per export, each a ctypes function of its declared prototype.

    library: as load() takes it. transport: a path, or "sim" for the simulator installed with the library;
    None takes ZEL2_TRANSPORT, and when that is empty too the platform's own search finds the transport.
    """

    def __init__(self, library: Union[str, bytes, "os.PathLike[str]", None] = None,
                 transport: Union[str, bytes, "os.PathLike[str]", None] = None) -> None:
        path, is_path = _pick_library(library)
        chosen = os.fsdecode(transport) if transport else os.environ.get("ZEL2_TRANSPORT") or None
        if chosen == "sim":
            located = path if is_path else _system_library()
            if located is None:
                raise LoadError("ZEL2_TRANSPORT=sim: %s is not in LD_LIBRARY_PATH nor known to ldconfig, so its "
                                "simulator cannot be found; name the library with ZEL2_LIBRARY" % path)
            chosen = simulator_for(located)
        self.transport: Optional[ctypes.CDLL] = None
        self.transport_path = chosen
        if chosen:
            # The library binds to a transport loaded first only under the name it needs: travex.dll on
            # Windows, the SONAME libtravex.so on Linux.
            if _WINDOWS and os.path.basename(chosen).lower() != transport_name():
                raise LoadError("transport %s: zel2.dll binds only to a file named travex.dll" % chosen)
            try:
                self.transport = _open(chosen)
            except OSError as error:
                raise LoadError("transport %s cannot be loaded: %s" % (chosen, error)) from error
        self.path = path
        try:
            self.handle = _open(path)
        except OSError as error:
            hint = (" (the transport %s was loaded first: on Linux its SONAME must be libtravex.so)" % chosen
                    if chosen else "; install the controller's transport, set ZEL2_TRANSPORT to its path, or "
                                   "try the simulator with ZEL2_TRANSPORT=sim")
            raise LoadError("%s cannot be loaded: %s%s" % (path, error, hint)) from error
        if self.transport is not None and not _WINDOWS:
            ours = ctypes.cast(self.transport.travex_send, ctypes.c_void_p).value
            bound = ctypes.cast(self.handle.travex_send, ctypes.c_void_p).value
            if ours != bound:
                raise LoadError("%s bound to another libtravex.so than the transport %s: its SONAME must be "
                                "libtravex.so" % (path, chosen))
        self._bind(DECLARATIONS, self.handle)
        self.host_handle: Optional[ctypes.CDLL] = None
        self.host_path: Optional[str] = None
        self._host_lock = threading.Lock()

    def __getattr__(self, name: str) -> Any:
        # Reached only for what is not bound: a function of zel2host before load_host(), or a name of neither.
        if name in HOST_DECLARATIONS:
            raise AttributeError("%s is zel2host's: call load_host() first" % name)
        raise AttributeError("%s is not a function of zel2 or zel2host" % name)

    def _bind(self, table: Dict[str, Tuple[Any, Tuple[Tuple[str, Any], ...]]], handle: ctypes.CDLL) -> None:
        for name, (result, arguments) in table.items():
            function = _prototype(result, *(kind for _, kind in arguments))((name, handle))
            setattr(self, name, function)

    def folders(self) -> List[str]:
        """The folders of the zel2 library loaded: the one of the path it was loaded by, then the one of the
        file itself when that differs (a link); for a library the system's search found, where it was found."""
        path = self.path
        if not os.path.dirname(path):
            found = _module_path(self.handle, "ZelStatusText")
            if found is None:
                return []
            path = found
        folders = [os.path.dirname(os.path.abspath(path))]
        real = os.path.dirname(os.path.realpath(path))
        if real not in folders:
            folders.append(real)
        return folders

    def load_host(self) -> "Library":
        """Loads zel2host from the folder of the zel2 library loaded (once) and binds its functions here, beside
        the library's. zel2host uses the zel2 already loaded in the process. Raises LoadError, naming where it
        looked, when it is not there or cannot be loaded."""
        with self._host_lock:
            if self.host_handle is None:
                tried = [os.path.join(folder, host_name()) for folder in self.folders()]
                chosen = next((path for path in tried if os.path.isfile(path)), None)
                if chosen is None:
                    raise LoadError("zel2host, which every file transfer goes through, is not installed beside %s: "
                                    "looked for %s" % (self.path, ", ".join(tried) or host_name()))
                try:
                    handle = _open(chosen)
                except OSError as error:
                    raise LoadError("%s cannot be loaded: %s" % (chosen, error)) from error
                self._bind(HOST_DECLARATIONS, handle)
                self.host_path = chosen
                self.host_handle = handle
        return self


_loaded: Optional[Library] = None
_lock = threading.Lock()


def load(library: Union[str, bytes, "os.PathLike[str]", None] = None,
         transport: Union[str, bytes, "os.PathLike[str]", None] = None) -> Library:
    """Loads zel2 (once per process) and returns it.

    library: the path of libzel2.so or zel2.dll; by default $ZEL2_LIBRARY, else the library bundled in a platform
    wheel, else the system's search (libzel2.so.0, zel2.dll).
    transport: loaded before the library: a path, or "sim" for the simulator installed with the library (see
    simulator_for); by default $ZEL2_TRANSPORT, else the platform's search for libtravex.so or travex.dll.
    Raises LoadError when either cannot be loaded, RuntimeError when zel2 is loaded already from elsewhere.
    """
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = Library(library, transport)
        elif library and os.path.abspath(os.fsdecode(library)) != os.path.abspath(_loaded.path):
            raise RuntimeError("zel2 is already loaded from " + _loaded.path)
        return _loaded


def _declaration(name: str) -> Tuple[Any, Tuple[Tuple[str, Any], ...]]:
    return DECLARATIONS[name] if name in DECLARATIONS else HOST_DECLARATIONS[name]


def check_arguments(name: str, arguments: Sequence[Any]) -> None:
    """Refuses an int argument beyond its C type's range with ValueError: ctypes would cut it without a word,
    and another program or object would be addressed (program 2**32 + 5 would be program 5). Another type than
    an int (a float, a bool) raises TypeError: the call is refused before it sends anything."""
    for (argument, kind), value in zip(_declaration(name)[1], arguments):
        bits = _INTEGERS.get(kind)
        if bits is None or isinstance(value, ctypes._SimpleCData):
            continue
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError("%s: %s is %s, not an int" % (name, argument, type(value).__name__))
        low, high = (-(1 << (bits - 1)), 1 << (bits - 1)) if kind in _SIGNED else (0, 1 << bits)
        if not low <= value < high:
            raise ValueError("%s: %s is %d, beyond the %d bits of its type" % (name, argument, value, bits))


def _function(name: str, arguments: Sequence[Any]) -> Any:
    check_arguments(name, arguments)
    return getattr(_loaded if _loaded is not None else load(), name)


def _call(name: str, *arguments: Any) -> int:
    result: int = _function(name, arguments)(*arguments)
    return result


def _host_function(name: str, arguments: Sequence[Any]) -> Any:
    check_arguments(name, arguments)
    return getattr((_loaded if _loaded is not None else load()).load_host(), name)


def _host_call(name: str, *arguments: Any) -> Any:
    return _host_function(name, arguments)(*arguments)


# ---- The exports, in the header's order and with its argument names ------------------------------------------

# Object access


def ReadObjectReq(link: int, type: int, first: int, count: int) -> int:
    return _call("ReadObjectReq", link, type, first, count)


def ReadObjectSpecReq(link: int, type: int, extra: int, first: int, count: int) -> int:
    return _call("ReadObjectSpecReq", link, type, extra, first, count)


def ReadObjectResp(link: int, destination: Area, bytes: int) -> int:
    return _call("ReadObjectResp", link, destination, bytes)


def WriteObjectReq(link: int, type: int, first: int, count: int, data: Area, bytes: int) -> int:
    return _call("WriteObjectReq", link, type, first, count, data, bytes)


def WriteObjectSpecReq(link: int, type: int, extra: int, first: int, count: int, data: Area, bytes: int) -> int:
    return _call("WriteObjectSpecReq", link, type, extra, first, count, data, bytes)


def WriteObjectResp(link: int, record: Ref[MessageRecord]) -> int:
    return _call("WriteObjectResp", link, record)


def ReadVarH(link: int, first: int, count: int, destination: Area, step: int) -> int:
    return _call("ReadVarH", link, first, count, destination, step)


def ReadTool(link: int, first: int, count: int, destination: Area, step: int) -> int:
    return _call("ReadTool", link, first, count, destination, step)


def InterpoState(link: int, first: int, count: int, destination: Area, step: int) -> int:
    return _call("InterpoState", link, first, count, destination, step)


def ReadObjectGr36(link: int, type: int, first: int, count: int, destination: Area, step: int) -> int:
    return _call("ReadObjectGr36", link, type, first, count, destination, step)


def ReadObjectVarious4(link: int, type: int, first: int, count: int, destination: Area, step: int) -> int:
    return _call("ReadObjectVarious4", link, type, first, count, destination, step)


def ReadObjectAxis4(link: int, type: int, first: int, count: int, destination: Area, step: int) -> int:
    return _call("ReadObjectAxis4", link, type, first, count, destination, step)


def ReadObjectVarious2(link: int, type: int, destination: Area, step: int) -> int:
    return _call("ReadObjectVarious2", link, type, destination, step)


def ReadEndBlocDim(link: int, first: int, count: int, destination: Area, step: int) -> int:
    return _call("ReadEndBlocDim", link, first, count, destination, step)


def ReadProgStatus(link: int, first: int, count: int, destination: Area, step: int) -> int:
    return _call("ReadProgStatus", link, first, count, destination, step)


def ReadLadderVar(link: int, kind: int, first: int, count: int, destination: Area, step: int) -> int:
    return _call("ReadLadderVar", link, kind, first, count, destination, step)


def WriteVarH(link: int, first: int, count: int, data: Area) -> int:
    return _call("WriteVarH", link, first, count, data)


def WriteTool(link: int, first: int, count: int, data: Area) -> int:
    return _call("WriteTool", link, first, count, data)


def WriteObjectGr36(link: int, type: int, first: int, count: int, data: Area) -> int:
    return _call("WriteObjectGr36", link, type, first, count, data)


def WriteObjectVarious4(link: int, type: int, first: int, count: int, data: Area) -> int:
    return _call("WriteObjectVarious4", link, type, first, count, data)


def WriteObjectAxis4(link: int, type: int, first: int, count: int, data: Area) -> int:
    return _call("WriteObjectAxis4", link, type, first, count, data)


def WriteObjectVarious2(link: int, type: int, data: Area) -> int:
    return _call("WriteObjectVarious2", link, type, data)


def WriteLadderVar(link: int, kind: int, first: int, count: int, data: Area) -> int:
    return _call("WriteLadderVar", link, kind, first, count, data)


def ReadLadderList(link: int, count: int, items: Area, destination: Area, step: int) -> int:
    return _call("ReadLadderList", link, count, items, destination, step)


# Controller services


def OpenDirectory(link: int, record: Ref[DirectoryRecord], parameter: int, count: Ref[c_uint16]) -> int:
    return _call("OpenDirectory", link, record, parameter, count)


def Directory(link: int, record: Ref[DirectoryRecord], count: Ref[c_uint16]) -> int:
    return _call("Directory", link, record, count)


def CloseDirectory(link: int) -> int:
    return _call("CloseDirectory", link)


def ReadIden(link: int, record: Ref[MessageRecord]) -> int:
    return _call("ReadIden", link, record)


def InitPLC(link: int, parameter: int) -> int:
    return _call("InitPLC", link, parameter)


def StopPLC(link: int) -> int:
    return _call("StopPLC", link)


def StartPLC(link: int) -> int:
    return _call("StartPLC", link)


def InitNC(link: int) -> int:
    return _call("InitNC", link)


def StopNC(link: int) -> int:
    return _call("StopNC", link)


def StartNC(link: int) -> int:
    return _call("StartNC", link)


def Restitution(link: int) -> int:
    return _call("Restitution", link)


def ZelDeleteFile(link: int, program: int) -> int:
    return _call("ZelDeleteFile", link, program)


def DeleteGenFile(link: int, high: int, middle: int, low: int, name: Optional[bytes]) -> int:
    return _call("DeleteGenFile", link, high, middle, low, name)


def ReadMemoryFree(link: int, freeMemory: Ref[c_uint32], parameter: int) -> int:
    return _call("ReadMemoryFree", link, freeMemory, parameter)


def MemoryReserve(link: int, first: int, second: int) -> int:
    return _call("MemoryReserve", link, first, second)


def WriteBloc(link: int, program: int, address1: int, address2: int, text: Optional[bytes]) -> int:
    return _call("WriteBloc", link, program, address1, address2, text)


def ReadBloc(link: int, program: int, address1: int, address2: int, buffer: TextArea) -> int:
    return _call("ReadBloc", link, program, address1, address2, buffer)


# Transfer sequences


def OpenDownLoadSequence(link: int, program: int, second: int) -> int:
    return _call("OpenDownLoadSequence", link, program, second)


def OpenWriteGenFile(link: int, high: int, middle: int, low: int, name: Optional[bytes]) -> int:
    return _call("OpenWriteGenFile", link, high, middle, low, name)


def WriteDownLoadSegment(link: int, segment: int, bytes: int, data: Area) -> int:
    return _call("WriteDownLoadSegment", link, segment, bytes, data)


def WriteDownLoadSegmentLong(link: int, segment: int, bytes: int, data: Area) -> int:
    return _call("WriteDownLoadSegmentLong", link, segment, bytes, data)


def CloseDownLoadSequence(link: int) -> int:
    return _call("CloseDownLoadSequence", link)


def CloseDownLoadSequenceTimeOut(link: int, timeout: int) -> int:
    return _call("CloseDownLoadSequenceTimeOut", link, timeout)


def OpenUpLoadSequence(link: int, program: int) -> int:
    return _call("OpenUpLoadSequence", link, program)


def OpenReadGenFile(link: int, high: int, middle: int, low: int, name: Optional[bytes]) -> int:
    return _call("OpenReadGenFile", link, high, middle, low, name)


def OpenReadGenFileTimeOut(link: int, high: int, middle: int, low: int, name: Optional[bytes], timeout: int) -> int:
    return _call("OpenReadGenFileTimeOut", link, high, middle, low, name, timeout)


def ReadUpLoadSegReq(link: int, segment: Ref[c_uint16]) -> int:
    return _call("ReadUpLoadSegReq", link, segment)


def ReadUpLoadSegResp(link: int, segment: Ref[c_uint16], bytes: Ref[c_uint16], data: Area) -> int:
    return _call("ReadUpLoadSegResp", link, segment, bytes, data)


def ReadUpLoadSegment(link: int, segment: Ref[c_uint16], bytes: Ref[c_uint16], data: Area) -> int:
    return _call("ReadUpLoadSegment", link, segment, bytes, data)


def CloseUpLoadSequence(link: int) -> int:
    return _call("CloseUpLoadSequence", link)


def IncUINT16(value: Ref[c_uint16]) -> "_Pointer[c_uint16]":
    result: "_Pointer[c_uint16]" = _function("IncUINT16", (value,))(value)
    return result


# File transfers


def DownLoadFile(link: int, program: int, path: Optional[bytes]) -> int:
    return _call("DownLoadFile", link, program, path)


def DownLoadGenFile(link: int, high: int, middle: int, low: int, name: Optional[bytes], path: Optional[bytes]) -> int:
    return _call("DownLoadGenFile", link, high, middle, low, name, path)


def UpLoadFile(link: int, program: int, path: Optional[bytes]) -> int:
    return _call("UpLoadFile", link, program, path)


def UpLoadFileNumber(link: int, program: int, path: Optional[bytes]) -> int:
    return _call("UpLoadFileNumber", link, program, path)


def UpLoadGenFile(link: int, high: int, middle: int, low: int, name: Optional[bytes], path: Optional[bytes]) -> int:
    return _call("UpLoadGenFile", link, high, middle, low, name, path)


def UpLoadFileAsyn(link: int, program: int, path: Optional[bytes], mode: int, segment: Ref[c_uint16]) -> int:
    return _call("UpLoadFileAsyn", link, program, path, mode, segment)


def UpLoadGenFileAsyn(
        link: int, high: int, middle: int, low: int, name: Optional[bytes], path: Optional[bytes], mode: int,
        segment: Ref[c_uint16]) -> int:
    return _call("UpLoadGenFileAsyn", link, high, middle, low, name, path, mode, segment)


def UpLoadGenFileAsynTimeOut(
        link: int, high: int, middle: int, low: int, name: Optional[bytes], path: Optional[bytes], mode: int,
        segment: Ref[c_uint16], timeout: int) -> int:
    return _call("UpLoadGenFileAsynTimeOut", link, high, middle, low, name, path, mode, segment, timeout)


def DownLoadFileAsyn(link: int, program: int, path: Optional[bytes], mode: int, segment: Ref[c_uint16]) -> int:
    return _call("DownLoadFileAsyn", link, program, path, mode, segment)


def DownLoadGenFileAsyn(
        link: int, high: int, middle: int, low: int, name: Optional[bytes], path: Optional[bytes], mode: int,
        segment: Ref[c_uint16]) -> int:
    return _call("DownLoadGenFileAsyn", link, high, middle, low, name, path, mode, segment)


def DownLoadGenFileAsynTimeOut(
        link: int, high: int, middle: int, low: int, name: Optional[bytes], path: Optional[bytes], mode: int,
        segment: Ref[c_uint16], timeout: int) -> int:
    return _call("DownLoadGenFileAsynTimeOut", link, high, middle, low, name, path, mode, segment, timeout)


def DownLoadPPPFile(link: int, program: int, second: int, path: Optional[bytes], mode: int, segment: Ref[c_uint16]) -> int:
    return _call("DownLoadPPPFile", link, program, second, path, mode, segment)


def DownLoadPPPFile2(
        link: int, program: int, second: int, path: Optional[bytes], start: int, mode: int, segment: Ref[c_uint16]) -> int:
    return _call("DownLoadPPPFile2", link, program, second, path, start, mode, segment)


def DownLoadPPPFileHSL(link: int, program: int, second: int, path: Optional[bytes], mode: int, segment: Ref[c_uint16]) -> int:
    return _call("DownLoadPPPFileHSL", link, program, second, path, mode, segment)


def DownLoadPPPFileHSL2(
        link: int, program: int, second: int, path: Optional[bytes], start: int, mode: int, segment: Ref[c_uint16]) -> int:
    return _call("DownLoadPPPFileHSL2", link, program, second, path, start, mode, segment)


def DownLoadPPPScript(link: int, program: int, second: int, path: Optional[bytes], mode: int, segment: Ref[c_uint16]) -> int:
    return _call("DownLoadPPPScript", link, program, second, path, mode, segment)


def DownLoadFileMpx(link: int, path: Optional[bytes]) -> int:
    return _call("DownLoadFileMpx", link, path)


# Status text


def ZelStatusText(code: int, text: TextArea, size: int) -> int:
    return _call("ZelStatusText", code, text, size)


# ---- The layer's functions (zel2host.h), in its header's order ------------------------------------------------------


def Zel2HostOptionsInit(options: Ref[Zel2HostOptions]) -> None:
    _host_call("Zel2HostOptionsInit", options)


def Zel2HostTransferInit(transfer: Ref[Zel2HostTransfer]) -> None:
    _host_call("Zel2HostTransferInit", transfer)


def Zel2HostDownload(link: int, transfer: Ref[Zel2HostTransfer], options: Ref[Zel2HostOptions], outcome: Ref[Zel2HostOutcome]) -> int:
    result: int = _host_call("Zel2HostDownload", link, transfer, options, outcome)
    return result


def Zel2HostUpload(link: int, transfer: Ref[Zel2HostTransfer], options: Ref[Zel2HostOptions], outcome: Ref[Zel2HostOutcome]) -> int:
    result: int = _host_call("Zel2HostUpload", link, transfer, options, outcome)
    return result


def Zel2HostRecover(link: int, options: Ref[Zel2HostOptions], outcome: Ref[Zel2HostOutcome]) -> int:
    result: int = _host_call("Zel2HostRecover", link, options, outcome)
    return result


def Zel2HostCancel(token: Ref[Zel2HostCancelToken], level: int) -> None:
    _host_call("Zel2HostCancel", token, level)


def Zel2HostHoldsToken(holds: int) -> Optional[bytes]:
    result: Optional[bytes] = _host_call("Zel2HostHoldsToken", holds)
    return result


def Zel2HostStatusText(code: int, text: TextArea, size: int) -> int:
    result: int = _host_call("Zel2HostStatusText", code, text, size)
    return result


def Zel2HostWriteFile(path: Optional[bytes], data: Area, size: int, why: TextArea, whySize: int) -> int:
    result: int = _host_call("Zel2HostWriteFile", path, data, size, why, whySize)
    return result


def Zel2HostVersion() -> int:
    result: int = _host_call("Zel2HostVersion")
    return result


__all__ += sorted(DECLARATIONS) + sorted(HOST_DECLARATIONS) + [
    "HOST_DECLARATIONS", "Zel2HostTransfer", "Zel2HostProgress", "Zel2HostProgressFn", "Zel2HostLogFn",
    "Zel2HostCancelToken", "Zel2HostOptions", "Zel2HostOutcome", "host_name"] + [
    name for name in list(globals()) if name.startswith(("ZEL_", "PHASE_", "ZH_"))]
