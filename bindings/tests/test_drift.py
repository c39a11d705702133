"""The drift check finds what a binding gets wrong, and reads the header as it grows.

Each case copies the header, the export lists and the bindings into a folder of its own, changes one file and
runs the check there.
"""

import glob
import os
import shutil
import sys

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bindings"))
import check_drift  # noqa: E402

FILES = ["include/zel2.h", "include/zel2host.h", "bindings/python/src/zel2/native.py", "bindings/dotnet/Zel2.cs",
         "bindings/pascal/zel2.pas", "bindings/vba/zel2.bas"]
EXPORT_LISTS = ["src/*/exports*.txt", "host/exports*.txt", "host/*.def"]


@pytest.fixture
def tree(tmp_path):
    lists = [os.path.relpath(p, ROOT) for pattern in EXPORT_LISTS for p in glob.glob(os.path.join(ROOT, pattern))]
    for relative in FILES + lists:
        target = tmp_path / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(os.path.join(ROOT, relative), target)
    return tmp_path


def edit(tree, relative, old, new, count=1):
    path = tree / relative
    text = path.read_text(encoding="utf-8")
    assert old in text, "the case's text is not in %s: %r" % (relative, old)
    path.write_text(text.replace(old, new, count), encoding="utf-8")


def test_the_bindings_hold_to_the_header():
    problems, exports, constants = check_drift.check(ROOT)
    assert problems == []
    host = check_drift.contract(ROOT)[1].header
    assert exports == len(check_drift.read_exports(ROOT)) + len(host.functions) and constants > len(host.constants)


PY, CS, PAS, BAS = FILES[2:]


def baseline(tree):
    """The problems of the tree as copied: a case that must leave the check holding adds none."""
    return check_drift.check(str(tree))[0]

DRIFTS = [
    # (file, text, replacement, a problem the check must name)
    (PY, '_declare("StopNC", StatusCode, ("link", LinkHandle))\n', "", "python: StopNC is exported but not declared"),
    (PY, "_prototype = ctypes.WINFUNCTYPE", "_prototype = ctypes.CFUNCTYPE", "python: the prototype factory"),
    (PY, '_declare("ReadVarH", StatusCode, ("link", LinkHandle), ("first", u16),',
     '_declare("ReadVarH", StatusCode, ("link", LinkHandle), ("first", u32),',
     "python: ReadVarH argument 2 is u32, the header's u16"),
    # Swaps of two arguments of one type: in the declaration, in the typed function, in what it hands on.
    (PY, '("type", u8), ("first", u16), ("count", u16))\n_declare("ReadObjectSpecReq"',
     '("type", u8), ("count", u16), ("first", u16))\n_declare("ReadObjectSpecReq"',
     "python: ReadObjectReq argument 3 is named count, the header's first"),
    (PY, "def ReadObjectReq(link: int, type: int, first: int, count: int)",
     "def ReadObjectReq(link: int, type: int, count: int, first: int)", "python: ReadObjectReq's function takes"),
    (PY, '_call("ReadObjectReq", link, type, first, count)', '_call("ReadObjectReq", link, type, count, first)',
     "python: ReadObjectReq's function hands on (link, type, count, first)"),
    (PY, '("capacity", c_uint16),\n        ("length", c_uint16),\n        ("message"',
     '("length", c_uint16),\n        ("capacity", c_uint16),\n        ("message"',
     "python: record MessageRecord has fields length, capacity, message"),
    (PY, "ZEL_ERR_REPLY = 65531", "ZEL_ERR_REPLY = 65530", "python: constant ZEL_ERR_REPLY is 65530"),
    (PY, '("message", c_uint8 * ZEL_REPLY_ROOM)', '("message", c_uint16 * ZEL_REPLY_ROOM)',
     "python: record MessageRecord"),
    (CS, "CallingConvention = CallingConvention.StdCall, ", "", "dotnet: ReadObjectReq lacks CallingConvention"),
    (CS, "ThrowOnUnmappableChar = true", "ThrowOnUnmappableChar = false", "dotnet: ReadObjectReq lacks Throw"),
    (CS, "ReadMemoryFree(uint link, out uint freeMemory", "ReadMemoryFree(uint link, out ushort freeMemory",
     "dotnet: ReadMemoryFree argument 2 is u16*, the header's u32*"),
    (CS, "SizeConst = 120", "SizeConst = 118", "dotnet: record DirectoryRecord"),
    (CS, "ReadObjectReq(uint link, byte type, ushort first, ushort count)",
     "ReadObjectReq(uint link, byte type, ushort count, ushort first)",
     "dotnet: ReadObjectReq argument 3 is named count, the header's first"),
    (CS, "uint link, ushort high, ushort middle, uint low, string name, string path,\n            ushort mode, ref",
     "uint link, ushort middle, ushort high, uint low, string path, string name,\n            ushort mode, ref",
     "dotnet: UpLoadGenFileAsyn argument 2 is named middle, the header's high"),
    (CS, "ref ushort segment, out ushort bytes", "out ushort segment, out ushort bytes",
     "dotnet: ReadUpLoadSegResp argument 2 (segment) is passed out, not ref"),
    (CS, "ReadMemoryFree(uint link, out uint freeMemory", "ReadMemoryFree(uint link, ref uint freeMemory",
     "dotnet: ReadMemoryFree argument 2 (freeMemory) is passed ref, not out"),
    (CS, "public ushort Capacity;\n        public ushort Length;",
     "public ushort Length;\n        public ushort Capacity;",
     "dotnet: record MessageRecord has fields length, capacity"),
    (CS, "public const byte PHASE_SEGMENT = 0x3B;", "", "dotnet: constant PHASE_SEGMENT is missing"),
    (PAS, "first, count: Word): TStatusCode; stdcall;\n  ReadObjectSpecReq",
     "first, count: Word): TStatusCode; cdecl;\n  ReadObjectSpecReq", "pascal: ReadObjectReq is not stdcall"),
    (PAS, "DownLoadFile: function(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar)",
     "DownLoadFile: function(link: TLinkHandle; programNumber: Cardinal; path: PChar)", "pascal: PChar is used"),
    (PAS, "    var count: Word): TStatusCode; stdcall;\n  Directory:",
     "    count: Word): TStatusCode; stdcall;\n  Directory:",
     "pascal: OpenDirectory argument 4 is u16, the header's u16*"),
    (PAS, "Bind(StartNC, 'StartNC'", "Bind(StartNC, 'StopNC'", "pascal: StartNC has the entry point StopNC"),
    (PAS, "Bind(InitNC, 'InitNC', ZEL2_LIBRARY);\n", "", "pascal: InitNC is declared but bound by no Bind"),
    (PAS, "ZelDeleteFile: function(link: TLinkHandle; programNumber: Cardinal)",
     "ZelDeleteFile: function(link: TLinkHandle; programNumber: LongWord)", "pascal: ZelDeleteFile: cannot read"),
    (PAS, "Bind(StopPLC, 'StopPLC', ZEL2_LIBRARY)", "Bind(StopPLC, 'StopPLC', ZEL2HOST_LIBRARY)",
     "pascal: StopPLC is not bound from ZEL2_LIBRARY but from ZEL2HOST_LIBRARY"),
    (PAS, "ReadObjectReq: function(link: TLinkHandle; objectType: Byte; first, count: Word)",
     "ReadObjectReq: function(link: TLinkHandle; objectType: Byte; count, first: Word)",
     "pascal: ReadObjectReq argument 3 is named count, the header's first"),
    (PAS, "MemoryReserve: function(link: TLinkHandle; first, second: Cardinal)",
     "MemoryReserve: function(link: TLinkHandle; second, first: Cardinal)",
     "pascal: MemoryReserve argument 3 is named first, the header's second"),
    (PAS, "ReadUpLoadSegment: function(link: TLinkHandle; var segment: Word; var bytes: Word",
     "ReadUpLoadSegment: function(link: TLinkHandle; var segment: Word; out bytes: Word",
     "pascal: ReadUpLoadSegment argument 3 (bytes) is passed out, not var"),
    (PAS, "ReadIden: function(link: TLinkHandle; var rec: TMessageRecord)",
     "ReadIden: function(link: TLinkHandle; const rec: TMessageRecord)",
     "pascal: ReadIden argument 2 (record) is passed const, not var"),
    (PAS, "    capacity: Word;\n    length: Word;\n    message:",
     "    length: Word;\n    capacity: Word;\n    message:",
     "pascal: record MessageRecord has fields length, capacity, message"),
    # VB reads &HFFFE as the Integer -2, and &HFFFE& as 65534.
    (BAS, "ZEL_ERR_LOCAL_FILE As Long = 65534", "ZEL_ERR_LOCAL_FILE As Long = &HFFFE",
     "vba (VBA7): constant ZEL_ERR_LOCAL_FILE is -2, the header's 65534"),
    (BAS, "ZEL_ERR_LOCAL_FILE As Long = 65534", "ZEL_ERR_LOCAL_FILE As Integer = 65534",
     "vba (VB6): constant ZEL_ERR_LOCAL_FILE: 65534 is 65534 in VB, which does not fit its type Integer"),
    (BAS, 'DownLoadGenFileAsyn Lib "zel2.dll" (ByVal link As Long, _\n        ByVal high As Integer, ByVal middle As',
     'DownLoadGenFileAsyn Lib "zel2.dll" (ByVal link As Long, _\n        ByVal middle As Integer, ByVal high As',
     "vba (VBA7): DownLoadGenFileAsyn argument 2 is named middle, the header's high"),
    (BAS, "    capacity As Integer\n    length As Integer\n    message(",
     "    length As Integer\n    capacity As Integer\n    message(",
     "vba (VB6): record MessageRecord has fields length, capacity, message"),
    (BAS, 'ByVal parameter As Long, ByRef count As Integer', 'ByVal parameter As Long, ByVal count As Integer',
     "vba (VBA7): OpenDirectory argument 4"),
    (BAS, 'Public Declare PtrSafe Function StopPLC', 'Public Declare Function StopPLC',
     "vba (VBA7): StopPLC lacks PtrSafe"),
    (BAS, '(ByRef value As Integer) As LongPtr', '(ByRef value As Integer) As Long',
     "vba (VBA7): IncUINT16 returns u32, the header's u16*"),
    (BAS, 'Public Declare Function InitNC Lib "zel2.dll" (ByVal link As Long) As Integer', "",
     "vba (VB6): InitNC is exported but not declared"),
    (BAS, 'Public Declare PtrSafe Function InitNC Lib "zel2.dll" (ByVal link As Long) As Integer',
     'Public Declare PtrSafe Function InitNC Lib "zel2.dll" (ByVal link As Long) As Long',
     "vba (VBA7): InitNC returns u32, the header's u16"),
    # The layer's header: its functions, each bound to zel2host; its records, with pointers of both sizes; its
    # callback types; its constants.
    (PY, '_declare_host("Zel2HostVersion", u32)\n', "",
     "python: Zel2HostVersion is exported but not declared (zel2host.h; declare it with _declare_host"),
    (PY, '_declare_host("Zel2HostCancel", None,', '_declare("Zel2HostCancel", None,',
     "python: Zel2HostCancel is not declared with _declare_host but with _declare"),
    (PY, '("token", cancel_ref), ("level", i32))', '("token", cancel_ref), ("level", u32))',
     "python: Zel2HostCancel argument 2 is u32, the header's i32"),
    (PY, '_host_call("Zel2HostDownload", link, transfer, options, outcome)',
     '_host_call("Zel2HostDownload", link, options, transfer, outcome)',
     "python: Zel2HostDownload's function hands on (link, options, transfer, outcome)"),
    (PY, '("middle", c_uint32),\n        ("low", c_uint32),', '("low", c_uint32),\n        ("middle", c_uint32),',
     "python: record Zel2HostTransfer has fields size, form, flags, program, second, high, low, middle"),
    (PY, '("stateDir", c_char_p)', '("stateDir", c_uint32)',
     "python: record Zel2HostOptions has fields (offset, bytes) [(0, 4), (4, 4), (8, 4), (12, 4), (16, 4), (24, 8)"),
    (PY, "Zel2HostLogFn = _prototype(None, c_void_p, c_char_p)", "Zel2HostLogFn = ctypes.CFUNCTYPE(None, c_void_p, c_char_p)",
     "python: callback type Zel2HostLogFn is not made by the prototype factory"),
    (PY, "_prototype(None, c_void_p, POINTER(Zel2HostProgress))", "_prototype(None, c_void_p, POINTER(Zel2HostTransfer))",
     "python: callback type Zel2HostProgressFn argument 2 is Zel2HostTransfer*, the header's Zel2HostProgress*"),
    (PY, "ZH_ALL_LINKS = 0xFFFFFFFF", "ZH_ALL_LINKS = 0xFFFF", "python: constant ZH_ALL_LINKS is 65535"),
    (CS, "ExactSpelling = true)]\n        public static extern uint Zel2HostVersion",
     "ExactSpelling = true)]\n        public static extern ushort Zel2HostVersion",
     "dotnet: Zel2HostVersion returns u16, the header's u32"),
    (CS, "[DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,\n"
         "            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]\n"
         "        public static extern uint Zel2HostVersion",
     "[DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,\n"
     "            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]\n"
     "        public static extern uint Zel2HostVersion",
     'dotnet: Zel2HostVersion is not imported from "zel2host" but from "zel2"'),
    (CS, "ref Zel2HostOptions options, ref Zel2HostOutcome outcome);", "ref Zel2HostOptions options, out Zel2HostOutcome outcome);",
     "dotnet: Zel2HostDownload argument 4 (outcome) is passed out, not ref or value"),
    (CS, "public static extern IntPtr Zel2HostHoldsToken", "public static extern string Zel2HostHoldsToken",
     "dotnet: Zel2HostHoldsToken: unknown type string as a result"),
    (CS, "[UnmanagedFunctionPointer(CallingConvention.StdCall)]\n    public delegate void Zel2HostLogFn",
     "public delegate void Zel2HostLogFn", "dotnet: callback type Zel2HostLogFn is not [UnmanagedFunctionPointer"),
    (CS, "public delegate void Zel2HostLogFn(IntPtr user, IntPtr line)", "public delegate void Zel2HostLogFn(IntPtr user)",
     "dotnet: callback type Zel2HostLogFn takes 1 arguments, the header 2"),
    (CS, "SizeConst = Native.ZH_TOKEN_ROOM)]", "SizeConst = 23)]",
     "dotnet: record Zel2HostOutcome has fields (offset, bytes)"),
    (CS, "        public int Level;", "        public uint Level;\n        public uint Extra;",
     "dotnet: record Zel2HostCancelToken has fields (offset, bytes) [(0, 4), (4, 4)] and size 8, the header's [(0, 4)] and 4"),
    (PAS, "ZH_ALL_LINKS = $FFFFFFFF;", "ZH_ALL_LINKS = $FFFF;", "pascal: constant ZH_ALL_LINKS is 65535"),
    (PAS, "line: PAnsiChar); stdcall;", "line: PAnsiChar);", "pascal: callback type Zel2HostLogFn is not stdcall"),
    (PAS, "Bind(Zel2HostVersion, 'Zel2HostVersion', ZEL2HOST_LIBRARY)",
     "Bind(Zel2HostVersion, 'Zel2HostVersion', ZEL2_LIBRARY)",
     "pascal: Zel2HostVersion is not bound from ZEL2HOST_LIBRARY but from ZEL2_LIBRARY"),
    (PAS, "Zel2HostDownload: function(link: TLinkHandle; var transfer",
     "Zel2HostDownload: function(link: TLinkHandle; const transfer",
     "pascal: Zel2HostDownload argument 2 (transfer) is passed const, not var or constref or value"),
    (PAS, "Zel2HostCancel: procedure(var token: TZel2HostCancelToken; level: Integer)",
     "Zel2HostCancel: procedure(var token: TZel2HostCancelToken; level: Cardinal)",
     "pascal: Zel2HostCancel argument 2 is u32, the header's i32"),
    (PAS, "stateDir: PAnsiChar;", "stateDir: Cardinal;",
     "pascal: record Zel2HostOptions has fields (offset, bytes) [(0, 4), (4, 4), (8, 4), (12, 4), (16, 4), (24, 8)"),
    (BAS, "ZH_ALL_LINKS As Long = &HFFFFFFFF", "ZH_ALL_LINKS As Long = &HFFFF&",
     "vba (VBA7): constant ZH_ALL_LINKS is 65535, the header's 4294967295"),
    (BAS, "    stateDir As LongPtr", "    stateDir As Long",
     "vba (VBA7): record Zel2HostOptions has fields (offset, bytes) [(0, 4), (4, 4), (8, 4), (12, 4), (16, 4), (24, 8)"),
    (BAS, "    stateDir As Long\n", "    stateDir As LongPtr\n",
     "vba (VB6): record Zel2HostOptions: field stateDir: type LongPtr cannot be read (outside the VBA7 branch"),
    (BAS, 'Public Declare PtrSafe Sub Zel2HostOptionsInit Lib "zel2host.dll"',
     'Public Declare PtrSafe Sub Zel2HostOptionsInit Lib "zel2.dll"',
     "vba (VBA7): Zel2HostOptionsInit is not declared in zel2host.dll but in zel2.dll"),
    (BAS, "(ByRef token As Zel2HostCancelToken, ByVal level As Long)",
     "(ByRef token As Zel2HostCancelToken, ByVal level As Integer)",
     "vba (VB6): Zel2HostCancel argument 2 is u16, the header's i32"),
]


@pytest.mark.parametrize("relative, old, new, expected", DRIFTS, ids=[case[3] for case in DRIFTS])
def test_a_drifting_binding_is_named(tree, relative, old, new, expected):
    edit(tree, relative, old, new)
    problems, _, _ = check_drift.check(str(tree))
    assert any(expected in problem for problem in problems), problems


def test_vb_literals_of_the_long_form_read_unsigned(tree):
    before = baseline(tree)
    edit(tree, BAS, "ZEL_ERR_LOCAL_FILE As Long = 65534", "ZEL_ERR_LOCAL_FILE As Long = &HFFFE&")
    edit(tree, BAS, "PHASE_SEGMENT As Long = &H3B", "PHASE_SEGMENT As Byte = &H3B")
    problems, _, _ = check_drift.check(str(tree))
    assert problems == before


def test_a_new_export_must_reach_every_binding(tree):
    edit(tree, "include/zel2.h", "#ifdef __cplusplus\n}",
         "ZEL_API StatusCode ZEL_CALL ZelNewCall(LinkHandle link);\n\n#ifdef __cplusplus\n}")
    with open(tree / "src/core/exports.txt", "a") as exports:
        exports.write("ZelNewCall\n")
    problems, _, _ = check_drift.check(str(tree))
    assert sorted(p for p in problems if "ZelNewCall" in p) == sorted(
        "%s: ZelNewCall is exported but not declared" % language
        for language in ("python", "dotnet", "pascal", "vba (VBA7)", "vba (VB6)"))


def test_a_new_status_code_must_reach_every_binding(tree):
    edit(tree, "include/zel2.h", "#define ZEL_ERR_LOCAL_FILE 65534",
         "#define ZEL_ERR_LOCAL_FILE 65534\n#define ZEL_ERR_NEW 65529")
    problems, _, _ = check_drift.check(str(tree))
    assert len([p for p in problems if "constant ZEL_ERR_NEW is missing" in p]) == 5


def test_reference_comments_line_breaks_and_version_macros_leave_the_check_holding(tree):
    before = baseline(tree)
    edit(tree, "include/zel2.h", "ZEL_API StatusCode ZEL_CALL ReadIden(LinkHandle link, MessageRecord* record);",
         "/**\n * ReadIden(link, record): ZEL_API StatusCode ZEL_CALL Fake(void); see (a) and (b).\n"
         " * record: room for 24 reply bytes; returns 0 (ZEL_OK).\n */\n"
         "ZEL_API StatusCode\nZEL_CALL ReadIden(LinkHandle link, /* in, out */\n"
         "                          MessageRecord* record); // ReadIden(x);")
    edit(tree, "include/zel2.h", "#include <stdint.h>",
         "#include <stdint.h>\n\n#define ZEL2_VERSION_MAJOR 0\n#define ZEL2_VERSION_MINOR 1\n#define ZEL2_VERSION_PATCH 0")
    problems, _, _ = check_drift.check(str(tree))
    assert problems == before


def test_a_header_declaration_without_its_calling_convention_stops_the_check(tree):
    edit(tree, "include/zel2.h", "ZEL_API StatusCode ZEL_CALL StopNC(", "ZEL_API StatusCode StopNC(")
    with pytest.raises(SystemExit, match="without ZEL_CALL"):
        check_drift.check(str(tree))


def test_a_new_function_of_the_layer_must_reach_every_binding_bound_to_zel2host(tree):
    edit(tree, "include/zel2host.h", "#ifdef __cplusplus\n}",
         "ZEL2HOST_API uint32_t ZEL_CALL Zel2HostNewCall(LinkHandle link);\n\n#ifdef __cplusplus\n}")
    for listing in glob.glob(str(tree / "host" / "exports*.txt")) + glob.glob(str(tree / "host" / "*.def")):
        with open(listing, "a") as exports:
            exports.write("Zel2HostNewCall\n" if listing.endswith(".txt") else "    Zel2HostNewCall\n")
    problems, _, _ = check_drift.check(str(tree))
    missing = sorted(p.split(" (zel2host.h")[0] for p in problems if "Zel2HostNewCall" in p)
    assert missing == sorted("%s: Zel2HostNewCall is exported but not declared" % language
                             for language in ("python", "dotnet", "pascal", "vba (VBA7)", "vba (VB6)"))


def test_a_new_constant_and_field_of_the_layer_must_reach_every_binding(tree):
    edit(tree, "include/zel2host.h", "#define ZH_TEXT_ROOM 1024", "#define ZH_TEXT_ROOM 1024\n#define ZH_NEW 7")
    edit(tree, "include/zel2host.h", "    uint32_t program;       /* the program this stage",
         "    uint32_t extra;\n    uint32_t program;       /* the program this stage")
    problems, _, _ = check_drift.check(str(tree))
    languages = ("python", "dotnet", "pascal", "vba (VBA7)", "vba (VB6)")
    for language in languages:
        assert "%s: constant ZH_NEW is missing" % language in problems
        assert any(p.startswith("%s: record Zel2HostProgress has fields (offset, bytes)" % language) for p in problems)


def test_a_pointer_size_difference_is_named_with_the_size(tree):
    # A 32-bit field where the header has a pointer: the same with 4-byte pointers, not with 8-byte ones.
    edit(tree, PY, '("user", c_void_p),', '("user", c_uint32),')
    problems, _, _ = check_drift.check(str(tree))
    assert [p for p in problems if "Zel2HostOptions" in p] == [
        "python: record Zel2HostOptions has fields (offset, bytes) [(0, 4), (4, 4), (8, 4), (12, 4), (16, 8), "
        "(24, 8), (32, 8), (40, 4), (48, 8)] and size 56, the header's [(0, 4), (4, 4), (8, 4), (12, 4), "
        "(16, 8), (24, 8), (32, 8), (40, 8), (48, 8)] and 56 (with 8-byte pointers)"]


def test_vb_writes_a_32_bit_constant_beyond_a_long_as_its_negative_bits():
    parts = check_drift.contract(ROOT)
    for value, holds in ((-1, True), (0xFFFFFFFF - (1 << 32), True), (-2, False), (0xFFFF, False)):
        vba = check_drift.Binding("vba (VBA7)", "vba")
        vba.wraps_constants = True
        vba.constants["ZH_ALL_LINKS"] = value
        check_drift.compare(vba, parts)
        assert any("constant ZH_ALL_LINKS is" in p for p in vba.problems) != holds, (value, vba.problems)
