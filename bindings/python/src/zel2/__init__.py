"""zel2 for Python: the numerical-controller library over ctypes.

zel2.native declares every export of zel2 and every function of zel2host, the layer through which every file
transfer goes; zel2.Link is the Pythonic layer over them. zel2.load() picks the library and the transport loaded
ahead of it (ZEL2_LIBRARY and ZEL2_TRANSPORT by default); zel2host is loaded from the library's folder.
"""

from . import native
from .link import (PHASES, SEGMENT_BYTES, Cancel, CancelCallback, Holds, Link, LogCallback, Outcome, Path, Phase,
                   Progress, ProgressCallback, SimulatorEntry, SimulatorIdentity, Stage, Status, TransferCancelled,
                   ZelArgumentError, ZelError, ZelLocalFileError, decode_simulator_entry, decode_simulator_identity,
                   status_text)
from .native import (PHASE_CLOSE_DOWNLOAD, PHASE_HEADER_BLOCK, PHASE_OPEN_DOWNLOAD, PHASE_OPEN_UPLOAD,
                     PHASE_SEGMENT, PHASE_UPLOAD_SEGMENT, ZEL_BUSY, ZEL_ERR_ARGUMENT, ZEL_ERR_COUNT,
                     ZEL_ERR_LOCAL_FILE, ZEL_ERR_NEGATIVE, ZEL_ERR_NO_TRANSFER, ZEL_ERR_REPLY, ZEL_ERR_SEGMENT,
                     ZEL_ERR_TOO_MANY_SEGMENTS, ZEL_LAST_SEGMENT, ZEL_MODE_ABORT, ZEL_MODE_CLOSE, ZEL_MODE_CONTINUE,
                     ZEL_MODE_FIRST, ZEL_MODE_OPEN, ZEL_MORE, ZEL_OK, ZEL_REPEAT_SEGMENT, ZEL_REPLY_ROOM,
                     ZEL_SCRIPT_END, ZEL_STEP_BOTH, ZEL_STEP_REPLY, ZEL_STEP_REQUEST, ZH_ERR_DIFFERS,
                     ZH_ERR_EARLIER_UNKNOWN, ZH_ERR_NOT_SETTLED, ZH_ERR_REENTERED, ZH_ERR_STATE, ZH_ERR_STOPPED,
                     LoadError, load, simulator_for)

# A wheel's is include/zel2.h's version, which bindings/make-packages writes in.
__version__ = "0+source"
__all__ = [
    "Link", "ZelError", "ZelArgumentError", "ZelLocalFileError", "TransferCancelled", "Status", "Phase", "Stage",
    "Holds", "Outcome", "Progress", "ProgressCallback", "LogCallback", "Cancel", "CancelCallback", "Path",
    "SimulatorIdentity", "SimulatorEntry", "status_text", "decode_simulator_identity", "decode_simulator_entry",
    "load", "LoadError", "simulator_for", "native", "PHASES", "SEGMENT_BYTES",
    "PHASE_CLOSE_DOWNLOAD", "PHASE_HEADER_BLOCK", "PHASE_OPEN_DOWNLOAD", "PHASE_OPEN_UPLOAD", "PHASE_SEGMENT",
    "PHASE_UPLOAD_SEGMENT", "ZEL_BUSY", "ZEL_ERR_ARGUMENT", "ZEL_ERR_COUNT", "ZEL_ERR_LOCAL_FILE",
    "ZEL_ERR_NEGATIVE", "ZEL_ERR_NO_TRANSFER", "ZEL_ERR_REPLY", "ZEL_ERR_SEGMENT", "ZEL_ERR_TOO_MANY_SEGMENTS",
    "ZEL_LAST_SEGMENT", "ZEL_MODE_ABORT", "ZEL_MODE_CLOSE", "ZEL_MODE_CONTINUE", "ZEL_MODE_FIRST", "ZEL_MODE_OPEN",
    "ZEL_MORE", "ZEL_OK", "ZEL_REPEAT_SEGMENT", "ZEL_REPLY_ROOM", "ZEL_SCRIPT_END", "ZEL_STEP_BOTH",
    "ZEL_STEP_REPLY", "ZEL_STEP_REQUEST", "ZH_ERR_DIFFERS", "ZH_ERR_EARLIER_UNKNOWN", "ZH_ERR_NOT_SETTLED",
    "ZH_ERR_REENTERED", "ZH_ERR_STATE", "ZH_ERR_STOPPED",
]
