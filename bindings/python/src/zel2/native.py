"""Every export of zel2 as a ctypes function, under its own name, with the header's types.

The library is loaded on first use: ``zel2.native.ReadIden(0, record)`` works as it stands. ``load()`` picks
the library (and, for tests and the simulator, the transport to load ahead of it) explicitly.

Every declaration goes through one prototype factory: ``WINFUNCTYPE`` (``__stdcall``) on Windows, which is
what the 32-bit ``zel2.dll`` exports and what 64-bit Windows ignores; ``CFUNCTYPE`` elsewhere.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

from ctypes import POINTER, Structure, c_char, c_char_p, c_uint8, c_uint16, c_uint32

# ---- Types of the header -----------------------------------------------------------------------------------

LinkHandle = c_uint32
TimeOutValue = c_uint32
StatusCode = c_uint16
ExchangeStep = c_uint16
TransferMode = c_uint16
PhaseMark = c_uint8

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

if os.name == "nt":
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

# name: (result, argument types); the order and types of include/zel2.h.
DECLARATIONS = {}


def _declare(name, result, *arguments):
    DECLARATIONS[name] = (result, arguments)


# Object access
_declare("ReadObjectReq", StatusCode, LinkHandle, u8, u16, u16)
_declare("ReadObjectSpecReq", StatusCode, LinkHandle, u8, u8, u16, u16)
_declare("ReadObjectResp", StatusCode, LinkHandle, bytes_out, u16)
_declare("WriteObjectReq", StatusCode, LinkHandle, u8, u16, u16, bytes_in, u16)
_declare("WriteObjectSpecReq", StatusCode, LinkHandle, u8, u8, u16, u16, bytes_in, u16)
_declare("WriteObjectResp", StatusCode, LinkHandle, message_ref)
_declare("ReadVarH", StatusCode, LinkHandle, u16, u16, bytes_out, ExchangeStep)
_declare("ReadTool", StatusCode, LinkHandle, u16, u16, bytes_out, ExchangeStep)
_declare("InterpoState", StatusCode, LinkHandle, u16, u16, bytes_out, ExchangeStep)
_declare("ReadObjectGr36", StatusCode, LinkHandle, u8, u16, u16, bytes_out, ExchangeStep)
_declare("ReadObjectVarious4", StatusCode, LinkHandle, u8, u16, u16, bytes_out, ExchangeStep)
_declare("ReadObjectAxis4", StatusCode, LinkHandle, u8, u16, u16, bytes_out, ExchangeStep)
_declare("ReadObjectVarious2", StatusCode, LinkHandle, u8, bytes_out, ExchangeStep)
_declare("ReadEndBlocDim", StatusCode, LinkHandle, u16, u16, bytes_out, ExchangeStep)
_declare("ReadProgStatus", StatusCode, LinkHandle, u16, u16, bytes_out, ExchangeStep)
_declare("ReadLadderVar", StatusCode, LinkHandle, u16, u16, u16, bytes_out, ExchangeStep)
_declare("WriteVarH", StatusCode, LinkHandle, u16, u16, bytes_in)
_declare("WriteTool", StatusCode, LinkHandle, u16, u16, bytes_in)
_declare("WriteObjectGr36", StatusCode, LinkHandle, u8, u16, u16, bytes_in)
_declare("WriteObjectVarious4", StatusCode, LinkHandle, u8, u16, u16, bytes_in)
_declare("WriteObjectAxis4", StatusCode, LinkHandle, u8, u16, u16, bytes_in)
_declare("WriteObjectVarious2", StatusCode, LinkHandle, u8, bytes_in)
_declare("WriteLadderVar", StatusCode, LinkHandle, u16, u16, u16, bytes_in)
_declare("ReadLadderList", StatusCode, LinkHandle, u16, bytes_in, bytes_out, ExchangeStep)

# Controller services
_declare("OpenDirectory", StatusCode, LinkHandle, directory_ref, u32, u16_ref)
_declare("Directory", StatusCode, LinkHandle, directory_ref, u16_ref)
_declare("CloseDirectory", StatusCode, LinkHandle)
_declare("ReadIden", StatusCode, LinkHandle, message_ref)
_declare("InitPLC", StatusCode, LinkHandle, u8)
_declare("StopPLC", StatusCode, LinkHandle)
_declare("StartPLC", StatusCode, LinkHandle)
_declare("InitNC", StatusCode, LinkHandle)
_declare("StopNC", StatusCode, LinkHandle)
_declare("StartNC", StatusCode, LinkHandle)
_declare("Restitution", StatusCode, LinkHandle)
_declare("ZelDeleteFile", StatusCode, LinkHandle, u32)
_declare("DeleteGenFile", StatusCode, LinkHandle, u32, u32, u32, text_in)
_declare("ReadMemoryFree", StatusCode, LinkHandle, u32_ref, u8)
_declare("MemoryReserve", StatusCode, LinkHandle, u32, u32)
_declare("WriteBloc", StatusCode, LinkHandle, u32, u16, u16, text_in)
_declare("ReadBloc", StatusCode, LinkHandle, u32, u16, u16, text_out)

# Transfer sequences
_declare("OpenDownLoadSequence", StatusCode, LinkHandle, u32, u32)
_declare("OpenWriteGenFile", StatusCode, LinkHandle, u32, u32, u32, text_in)
_declare("WriteDownLoadSegment", StatusCode, LinkHandle, u16, u16, bytes_in)
_declare("WriteDownLoadSegmentLong", StatusCode, LinkHandle, u16, u16, bytes_in)
_declare("CloseDownLoadSequence", StatusCode, LinkHandle)
_declare("CloseDownLoadSequenceTimeOut", StatusCode, LinkHandle, TimeOutValue)
_declare("OpenUpLoadSequence", StatusCode, LinkHandle, u32)
_declare("OpenReadGenFile", StatusCode, LinkHandle, u32, u32, u32, text_in)
_declare("OpenReadGenFileTimeOut", StatusCode, LinkHandle, u32, u32, u32, text_in, TimeOutValue)
_declare("ReadUpLoadSegReq", StatusCode, LinkHandle, u16_ref)
_declare("ReadUpLoadSegResp", StatusCode, LinkHandle, u16_ref, u16_ref, bytes_out)
_declare("ReadUpLoadSegment", StatusCode, LinkHandle, u16_ref, u16_ref, bytes_out)
_declare("CloseUpLoadSequence", StatusCode, LinkHandle)
_declare("IncUINT16", u16_ref, u16_ref)

# File transfers
_declare("DownLoadFile", StatusCode, LinkHandle, u32, text_in)
_declare("DownLoadGenFile", StatusCode, LinkHandle, u16, u16, u32, text_in, text_in)
_declare("UpLoadFile", StatusCode, LinkHandle, u32, text_in)
_declare("UpLoadFileNumber", StatusCode, LinkHandle, u32, text_in)
_declare("UpLoadGenFile", StatusCode, LinkHandle, u16, u16, u32, text_in, text_in)
_declare("UpLoadFileAsyn", StatusCode, LinkHandle, u32, text_in, TransferMode, u16_ref)
_declare("UpLoadGenFileAsyn", StatusCode, LinkHandle, u16, u16, u32, text_in, text_in, TransferMode, u16_ref)
_declare("UpLoadGenFileAsynTimeOut", StatusCode, LinkHandle, u16, u16, u32, text_in, text_in, TransferMode,
         u16_ref, TimeOutValue)
_declare("DownLoadFileAsyn", StatusCode, LinkHandle, u32, text_in, TransferMode, u16_ref)
_declare("DownLoadGenFileAsyn", StatusCode, LinkHandle, u16, u16, u32, text_in, text_in, TransferMode, u16_ref)
_declare("DownLoadGenFileAsynTimeOut", StatusCode, LinkHandle, u16, u16, u32, text_in, text_in, TransferMode,
         u16_ref, TimeOutValue)
_declare("DownLoadPPPFile", StatusCode, LinkHandle, u32, u32, text_in, TransferMode, u16_ref)
_declare("DownLoadPPPFile2", StatusCode, LinkHandle, u32, u32, text_in, u32, TransferMode, u16_ref)
_declare("DownLoadPPPFileHSL", StatusCode, LinkHandle, u32, u32, text_in, TransferMode, u16_ref)
_declare("DownLoadPPPFileHSL2", StatusCode, LinkHandle, u32, u32, text_in, u32, TransferMode, u16_ref)
_declare("DownLoadPPPScript", StatusCode, LinkHandle, u32, u32, text_in, TransferMode, u16_ref)
_declare("DownLoadFileMpx", StatusCode, LinkHandle, text_in)

# Status text
_declare("ZelStatusText", u16, StatusCode, text_out, u16)

# ---- Loading ------------------------------------------------------------------------------------------------------


def library_name():
    """The file name of the library on this platform."""
    return "zel2.dll" if os.name == "nt" else "libzel2.so"


class Library:
    """A loaded zel2: one attribute per export, each a ctypes function of its declared prototype."""

    def __init__(self, library=None, transport=None):
        mode = ctypes.RTLD_GLOBAL if os.name != "nt" else 0
        # A transport loaded first answers the library's needed libtravex.so (they match by soname).
        self.transport = ctypes.CDLL(os.fspath(transport), mode=mode) if transport else None
        path = os.fspath(library) if library else os.environ.get("ZEL2_LIBRARY") or _find_default()
        self.path = path
        self.handle = ctypes.CDLL(path, mode=mode) if os.name != "nt" else ctypes.WinDLL(path)
        for name, (result, arguments) in DECLARATIONS.items():
            function = _prototype(result, *arguments)((name, self.handle))
            setattr(self, name, function)


def _find_default():
    if os.name == "nt":
        return "zel2.dll"
    return ctypes.util.find_library("zel2") or "libzel2.so"


_loaded = None
_lock = threading.Lock()


def load(library=None, transport=None):
    """Loads zel2 (once per process) and returns it.

    library: the path of libzel2.so or zel2.dll; by default $ZEL2_LIBRARY, else the system's search.
    transport: a libtravex.so to load first (the simulator, the tests' fake); by default the system's.
    """
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = Library(library, transport)
        elif library and os.path.abspath(os.fspath(library)) != os.path.abspath(_loaded.path):
            raise RuntimeError("zel2 is already loaded from " + _loaded.path)
        return _loaded


def __getattr__(name):
    if name in DECLARATIONS:
        return getattr(load(), name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


__all__ = sorted(DECLARATIONS) + [n for n in dir(sys.modules[__name__]) if n.startswith(("ZEL_", "PHASE_"))]
