"""zel2 for Python: the numerical-controller library over ctypes.

zel2.native declares every export; zel2.Link is the Pythonic layer over it.
"""

from . import native
from .link import PHASES, SEGMENT_BYTES, Link, Progress, ZelError, status_text
from .native import load
from .native import (  # noqa: F401  the header's constants
    PHASE_CLOSE_DOWNLOAD, PHASE_HEADER_BLOCK, PHASE_OPEN_DOWNLOAD, PHASE_OPEN_UPLOAD, PHASE_SEGMENT,
    PHASE_UPLOAD_SEGMENT, ZEL_BUSY, ZEL_ERR_ARGUMENT, ZEL_ERR_COUNT, ZEL_ERR_LOCAL_FILE, ZEL_ERR_NEGATIVE,
    ZEL_ERR_NO_TRANSFER, ZEL_ERR_REPLY, ZEL_ERR_SEGMENT, ZEL_ERR_TOO_MANY_SEGMENTS, ZEL_LAST_SEGMENT,
    ZEL_MODE_ABORT, ZEL_MODE_CLOSE, ZEL_MODE_CONTINUE, ZEL_MODE_FIRST, ZEL_MODE_OPEN, ZEL_MORE, ZEL_OK,
    ZEL_REPEAT_SEGMENT, ZEL_REPLY_ROOM, ZEL_SCRIPT_END, ZEL_STEP_BOTH, ZEL_STEP_REPLY, ZEL_STEP_REQUEST)

__version__ = "0.1.0"
__all__ = ["Link", "ZelError", "Progress", "status_text", "load", "native", "PHASES", "SEGMENT_BYTES"]
