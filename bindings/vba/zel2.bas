Attribute VB_Name = "zel2"
' zel2 for VBA (Office macros, 32-bit and 64-bit) and VB6: every export of zel2.dll and of the host-side layer
' zel2host.dll, with the headers' records and constants. Import this module into the project; zel2.dll,
' zel2host.dll (and travex.dll) must be where Windows finds DLLs: beside the host's executable, on the PATH, or in
' the folder made current before the first call.
'
' Types. Byte, Integer and Long are the header's uint8_t, uint16_t and uint32_t, passed ByVal; ByRef passes the
' address of a value, a record or the first element of a Byte array. Names and paths are ByVal String: VB hands
' the DLL an ANSI copy. Pass vbNullString for "no name". A text the library writes (ReadBloc, ZelStatusText)
' needs a String made long enough first, such as String$(128, vbNullChar).
'
' Declare calls are always stdcall, which is what zel2.dll exports. Under VBA7 (Office 2010 and later) every
' declaration is PtrSafe and the one address returned (IncUINT16) is a LongPtr; VB6 and older Office take the
' #Else branch.
'
' Signed integers. VB's Integer and Long are signed. A status code of &H8000 (32768) and above arrives as a
' negative Integer: ZEL_ERR_LOCAL_FILE (65534) reads -2, and a transport failure such as &H8001 reads -32767.
' Read every result through ZelCode, which gives the unsigned value as a Long to compare with
' the constants below (they are Long for that reason) and to hand to ZelPhase and ZelStatusString:
'     If ZelCode(DownLoadFile(0, 1234, "C:\parts\part.txt")) = ZEL_ERR_LOCAL_FILE Then ...
' Likewise, pass a 16-bit argument of 32768 or above (an object number, a segment) through ZelWord, and a 32-bit
' one of &H80000000 and above as the negative Long of the same bits.
'
' The layer (Zel2HostDownload, Zel2HostUpload) does a file transfer safely: it backs up the controller's copy
' before a download, reads the target back after it, and settles a failure by what it reads back. Its records
' carry addresses (LongPtr under VBA7, Long in VB6): a path goes as the address of its UTF-8 bytes, which
' ZelUtf8 makes (keep the Byte array alive until the call returns); a callback as the address of a Public Sub of
' a standard module, through ZelAddress(AddressOf MySub); the texts of the outcome come back as UTF-8 bytes,
' which ZelUtf8Text reads. See docs/bindings.md for an example.
Option Explicit

' ---- Constants ---------------------------------------------------------------------------------------------

' Room of the message area of a host-supplied record: the longest reply.
Public Const ZEL_REPLY_ROOM As Long = 128

' Status codes. 1 to 255 are also the controller's own status bytes.
Public Const ZEL_OK As Long = 0
Public Const ZEL_ERR_COUNT As Long = 4
Public Const ZEL_BUSY As Long = 6
Public Const ZEL_REPEAT_SEGMENT As Long = 7
Public Const ZEL_LAST_SEGMENT As Long = 15
Public Const ZEL_ERR_SEGMENT As Long = 25
Public Const ZEL_MORE As Long = 200
Public Const ZEL_ERR_NEGATIVE As Long = 253
Public Const ZEL_SCRIPT_END As Long = 300
Public Const ZEL_ERR_TOO_MANY_SEGMENTS As Long = 65530
Public Const ZEL_ERR_REPLY As Long = 65531
Public Const ZEL_ERR_NO_TRANSFER As Long = 65532
Public Const ZEL_ERR_ARGUMENT As Long = 65533
Public Const ZEL_ERR_LOCAL_FILE As Long = 65534

' Phase marks: ORed into the high byte of a failing transfer step's code.
Public Const PHASE_HEADER_BLOCK As Long = &H05
Public Const PHASE_OPEN_DOWNLOAD As Long = &H3A
Public Const PHASE_SEGMENT As Long = &H3B
Public Const PHASE_CLOSE_DOWNLOAD As Long = &H3C
Public Const PHASE_OPEN_UPLOAD As Long = &H3D
Public Const PHASE_UPLOAD_SEGMENT As Long = &H3E

' ExchangeStep values; any other value acts as ZEL_STEP_BOTH.
Public Const ZEL_STEP_BOTH As Long = 0
Public Const ZEL_STEP_REQUEST As Long = 1
Public Const ZEL_STEP_REPLY As Long = 2

' TransferMode values.
Public Const ZEL_MODE_FIRST As Long = 0
Public Const ZEL_MODE_CONTINUE As Long = 1
Public Const ZEL_MODE_ABORT As Long = 2
Public Const ZEL_MODE_OPEN As Long = 3
Public Const ZEL_MODE_CLOSE As Long = 4

' ---- The host-side layer (zel2host.dll) ----

' Its own codes, beside the library's.
Public Const ZH_ERR_EARLIER_UNKNOWN As Long = 65529
Public Const ZH_ERR_STOPPED As Long = 65528
Public Const ZH_ERR_DIFFERS As Long = 65527
Public Const ZH_ERR_REENTERED As Long = 65526
Public Const ZH_ERR_STATE As Long = 65525
Public Const ZH_ERR_NOT_SETTLED As Long = 65524

' The form of a transfer: which exports carry it.
Public Const ZH_FORM_FILE As Long = 1
Public Const ZH_FORM_GEN_FILE As Long = 2
Public Const ZH_FORM_FILE_ASYN As Long = 3
Public Const ZH_FORM_GEN_FILE_ASYN As Long = 4
Public Const ZH_FORM_GEN_FILE_ASYN_TIMEOUT As Long = 5
Public Const ZH_FORM_PPP As Long = 6
Public Const ZH_FORM_PPP2 As Long = 7
Public Const ZH_FORM_PPP_HSL As Long = 8
Public Const ZH_FORM_PPP_HSL2 As Long = 9
Public Const ZH_FORM_SCRIPT As Long = 10
Public Const ZH_FORM_MPX As Long = 11
Public Const ZH_FORM_SEQUENCE As Long = 12
Public Const ZH_FORM_GEN_SEQUENCE As Long = 13
Public Const ZH_FORM_FILE_NUMBER As Long = 14

' Flags of a transfer.
Public Const ZH_LONG_SEGMENTS As Long = &H1
Public Const ZH_SPLIT As Long = &H2
Public Const ZH_TIMED As Long = &H4

' Flags of the options: the defaults are a backup and a verification, nothing restored on a mismatch, a cut-off
' copy restored or deleted.
Public Const ZH_NO_BACKUP As Long = &H1
Public Const ZH_NO_VERIFY As Long = &H2
Public Const ZH_RESTORE_ON_MISMATCH As Long = &H4
Public Const ZH_KEEP_PARTIAL As Long = &H8

' Where a transfer is.
Public Const ZH_STAGE_CHECK As Long = 0
Public Const ZH_STAGE_BACKUP As Long = 1
Public Const ZH_STAGE_SEND As Long = 2
Public Const ZH_STAGE_VERIFY As Long = 3
Public Const ZH_STAGE_SETTLE As Long = 4
Public Const ZH_STAGE_DONE As Long = 5

' What the controller holds afterwards; the outcome's holdsToken is its text.
Public Const ZH_HOLDS_NONE As Long = 0
Public Const ZH_HOLDS_VERIFIED As Long = 1
Public Const ZH_HOLDS_UNVERIFIED As Long = 2
Public Const ZH_HOLDS_UNCHANGED As Long = 3
Public Const ZH_HOLDS_NOTHING_STORED As Long = 4
Public Const ZH_HOLDS_STORED_DESPITE_ERROR As Long = 5
Public Const ZH_HOLDS_STORED_DIFFERS As Long = 6
Public Const ZH_HOLDS_RESTORED As Long = 7
Public Const ZH_HOLDS_DELETED As Long = 8
Public Const ZH_HOLDS_PARTIAL_KEPT As Long = 9
Public Const ZH_HOLDS_UNKNOWN As Long = 10

Public Const ZH_TEXT_ROOM As Long = 1024
Public Const ZH_TOKEN_ROOM As Long = 24
Public Const ZH_SHA256_ROOM As Long = 68

' Zel2HostRecover: every link.
Public Const ZH_ALL_LINKS As Long = &HFFFFFFFF

' ---- Records ---------------------------------------------------------------------------------------------------

' The record that crosses the transport interface (132 bytes).
Public Type MessageRecord
    capacity As Integer
    length As Integer
    message(0 To 127) As Byte
End Type

' Filled by OpenDirectory and Directory: exactly 128 bytes.
Public Type DirectoryRecord
    capacity As Integer
    length As Integer
    code As Byte
    byte1 As Byte
    status As Byte
    reserved As Byte
    entries(0 To 119) As Byte
End Type

' A stop any thread may ask for (Zel2HostCancel). level: 0 go on, 1 stop and settle, 2 stop and skip it.
Public Type Zel2HostCancelToken
    level As Long
End Type

Public Type Zel2HostProgress
    size As Long
    stage As Long
    bytes As Long
    totalBytes As Long
    segments As Long
    totalSegments As Long
    resends As Long
    program As Long
End Type

' What came of a transfer. The texts are UTF-8, zero-terminated: read them with ZelUtf8Text.
Public Type Zel2HostOutcome
    size As Long
    result As Long
    code As Long
    phase As Long
    stage As Long
    holds As Long
    bytes As Long
    segments As Long
    resends As Long
    stopped As Long
    readBackKnown As Long
    readBackSize As Long
    programs As Long
    holdsToken(0 To ZH_TOKEN_ROOM - 1) As Byte
    sentSha256(0 To ZH_SHA256_ROOM - 1) As Byte
    readSha256(0 To ZH_SHA256_ROOM - 1) As Byte
    backupPath(0 To ZH_TEXT_ROOM - 1) As Byte
    intentPath(0 To ZH_TEXT_ROOM - 1) As Byte
    message(0 To ZH_TEXT_ROOM - 1) As Byte
    difference(0 To ZH_TEXT_ROOM - 1) As Byte
End Type

' The layer's records that hold addresses: LongPtr under VBA7, Long in VB6.
#If VBA7 Then
Public Type Zel2HostTransfer
    size As Long
    form As Long
    flags As Long
    program As Long
    second As Long
    high As Long
    middle As Long
    low As Long
    timeout As Long
    start As Long
    resends As Long
    pathCount As Long
    name As LongPtr
    path As LongPtr
    paths As LongPtr
End Type

Public Type Zel2HostOptions
    size As Long
    flags As Long
    absentStatus As Long
    keepBackups As Long
    stateDir As LongPtr
    progress As LongPtr
    log As LongPtr
    user As LongPtr
    cancel As LongPtr
End Type
#Else
Public Type Zel2HostTransfer
    size As Long
    form As Long
    flags As Long
    program As Long
    second As Long
    high As Long
    middle As Long
    low As Long
    timeout As Long
    start As Long
    resends As Long
    pathCount As Long
    name As Long
    path As Long
    paths As Long
End Type

Public Type Zel2HostOptions
    size As Long
    flags As Long
    absentStatus As Long
    keepBackups As Long
    stateDir As Long
    progress As Long
    log As Long
    user As Long
    cancel As Long
End Type
#End If

' ---- Exports -----------------------------------------------------------------------------------------------------

#If VBA7 Then
Public Declare PtrSafe Function ReadObjectReq Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer) As Integer
Public Declare PtrSafe Function ReadObjectSpecReq Lib "zel2.dll" (ByVal link As Long, _
        ByVal objectType As Byte, ByVal extra As Byte, ByVal first As Integer, ByVal count As Integer) As Integer
Public Declare PtrSafe Function ReadObjectResp Lib "zel2.dll" (ByVal link As Long, ByRef destination As Byte, _
        ByVal bytes As Integer) As Integer
Public Declare PtrSafe Function WriteObjectReq Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef data As Byte, ByVal bytes As Integer) As Integer
Public Declare PtrSafe Function WriteObjectSpecReq Lib "zel2.dll" (ByVal link As Long, _
        ByVal objectType As Byte, ByVal extra As Byte, ByVal first As Integer, ByVal count As Integer, _
        ByRef data As Byte, ByVal bytes As Integer) As Integer
Public Declare PtrSafe Function WriteObjectResp Lib "zel2.dll" (ByVal link As Long, _
        ByRef record As MessageRecord) As Integer
Public Declare PtrSafe Function ReadVarH Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function ReadTool Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function InterpoState Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function ReadObjectGr36 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef destination As Byte, _
        ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function ReadObjectVarious4 Lib "zel2.dll" (ByVal link As Long, _
        ByVal objectType As Byte, ByVal first As Integer, ByVal count As Integer, ByRef destination As Byte, _
        ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function ReadObjectAxis4 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef destination As Byte, _
        ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function ReadObjectVarious2 Lib "zel2.dll" (ByVal link As Long, _
        ByVal objectType As Byte, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function ReadEndBlocDim Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function ReadProgStatus Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function ReadLadderVar Lib "zel2.dll" (ByVal link As Long, ByVal kind As Integer, _
        ByVal first As Integer, ByVal count As Integer, ByRef destination As Byte, _
        ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function WriteVarH Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function WriteTool Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function WriteObjectGr36 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function WriteObjectVarious4 Lib "zel2.dll" (ByVal link As Long, _
        ByVal objectType As Byte, ByVal first As Integer, ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function WriteObjectAxis4 Lib "zel2.dll" (ByVal link As Long, _
        ByVal objectType As Byte, ByVal first As Integer, ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function WriteObjectVarious2 Lib "zel2.dll" (ByVal link As Long, _
        ByVal objectType As Byte, ByRef data As Byte) As Integer
Public Declare PtrSafe Function WriteLadderVar Lib "zel2.dll" (ByVal link As Long, ByVal kind As Integer, _
        ByVal first As Integer, ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function ReadLadderList Lib "zel2.dll" (ByVal link As Long, ByVal count As Integer, _
        ByRef items As Byte, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare PtrSafe Function OpenDirectory Lib "zel2.dll" (ByVal link As Long, _
        ByRef record As DirectoryRecord, ByVal parameter As Long, ByRef count As Integer) As Integer
Public Declare PtrSafe Function Directory Lib "zel2.dll" (ByVal link As Long, _
        ByRef record As DirectoryRecord, ByRef count As Integer) As Integer
Public Declare PtrSafe Function CloseDirectory Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare PtrSafe Function ReadIden Lib "zel2.dll" (ByVal link As Long, ByRef record As MessageRecord) As Integer
Public Declare PtrSafe Function InitPLC Lib "zel2.dll" (ByVal link As Long, ByVal parameter As Byte) As Integer
Public Declare PtrSafe Function StopPLC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare PtrSafe Function StartPLC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare PtrSafe Function InitNC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare PtrSafe Function StopNC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare PtrSafe Function StartNC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare PtrSafe Function Restitution Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare PtrSafe Function ZelDeleteFile Lib "zel2.dll" (ByVal link As Long, ByVal program As Long) As Integer
Public Declare PtrSafe Function DeleteGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Long, _
        ByVal middle As Long, ByVal low As Long, ByVal fileName As String) As Integer
Public Declare PtrSafe Function ReadMemoryFree Lib "zel2.dll" (ByVal link As Long, ByRef freeMemory As Long, _
        ByVal parameter As Byte) As Integer
Public Declare PtrSafe Function MemoryReserve Lib "zel2.dll" (ByVal link As Long, ByVal first As Long, _
        ByVal second As Long) As Integer
Public Declare PtrSafe Function WriteBloc Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal address1 As Integer, ByVal address2 As Integer, ByVal text As String) As Integer
Public Declare PtrSafe Function ReadBloc Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal address1 As Integer, ByVal address2 As Integer, ByVal buffer As String) As Integer
Public Declare PtrSafe Function OpenDownLoadSequence Lib "zel2.dll" (ByVal link As Long, _
        ByVal program As Long, ByVal second As Long) As Integer
Public Declare PtrSafe Function OpenWriteGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Long, _
        ByVal middle As Long, ByVal low As Long, ByVal fileName As String) As Integer
Public Declare PtrSafe Function WriteDownLoadSegment Lib "zel2.dll" (ByVal link As Long, _
        ByVal segment As Integer, ByVal bytes As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function WriteDownLoadSegmentLong Lib "zel2.dll" (ByVal link As Long, _
        ByVal segment As Integer, ByVal bytes As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function CloseDownLoadSequence Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare PtrSafe Function CloseDownLoadSequenceTimeOut Lib "zel2.dll" (ByVal link As Long, _
        ByVal timeout As Long) As Integer
Public Declare PtrSafe Function OpenUpLoadSequence Lib "zel2.dll" (ByVal link As Long, ByVal program As Long) As Integer
Public Declare PtrSafe Function OpenReadGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Long, _
        ByVal middle As Long, ByVal low As Long, ByVal fileName As String) As Integer
Public Declare PtrSafe Function OpenReadGenFileTimeOut Lib "zel2.dll" (ByVal link As Long, _
        ByVal high As Long, ByVal middle As Long, ByVal low As Long, ByVal fileName As String, _
        ByVal timeout As Long) As Integer
Public Declare PtrSafe Function ReadUpLoadSegReq Lib "zel2.dll" (ByVal link As Long, ByRef segment As Integer) As Integer
Public Declare PtrSafe Function ReadUpLoadSegResp Lib "zel2.dll" (ByVal link As Long, _
        ByRef segment As Integer, ByRef bytes As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function ReadUpLoadSegment Lib "zel2.dll" (ByVal link As Long, _
        ByRef segment As Integer, ByRef bytes As Integer, ByRef data As Byte) As Integer
Public Declare PtrSafe Function CloseUpLoadSequence Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare PtrSafe Function IncUINT16 Lib "zel2.dll" (ByRef value As Integer) As LongPtr
Public Declare PtrSafe Function DownLoadFile Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String) As Integer
Public Declare PtrSafe Function DownLoadGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Integer, _
        ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, ByVal path As String) As Integer
Public Declare PtrSafe Function UpLoadFile Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String) As Integer
Public Declare PtrSafe Function UpLoadFileNumber Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String) As Integer
Public Declare PtrSafe Function UpLoadGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Integer, _
        ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, ByVal path As String) As Integer
Public Declare PtrSafe Function UpLoadFileAsyn Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare PtrSafe Function UpLoadGenFileAsyn Lib "zel2.dll" (ByVal link As Long, ByVal high As Integer, _
        ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, ByVal path As String, _
        ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare PtrSafe Function UpLoadGenFileAsynTimeOut Lib "zel2.dll" (ByVal link As Long, _
        ByVal high As Integer, ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, _
        ByVal path As String, ByVal mode As Integer, ByRef segment As Integer, ByVal timeout As Long) As Integer
Public Declare PtrSafe Function DownLoadFileAsyn Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare PtrSafe Function DownLoadGenFileAsyn Lib "zel2.dll" (ByVal link As Long, _
        ByVal high As Integer, ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, _
        ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare PtrSafe Function DownLoadGenFileAsynTimeOut Lib "zel2.dll" (ByVal link As Long, _
        ByVal high As Integer, ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, _
        ByVal path As String, ByVal mode As Integer, ByRef segment As Integer, ByVal timeout As Long) As Integer
Public Declare PtrSafe Function DownLoadPPPFile Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long, ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare PtrSafe Function DownLoadPPPFile2 Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long, ByVal path As String, ByVal start As Long, ByVal mode As Integer, _
        ByRef segment As Integer) As Integer
Public Declare PtrSafe Function DownLoadPPPFileHSL Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long, ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare PtrSafe Function DownLoadPPPFileHSL2 Lib "zel2.dll" (ByVal link As Long, _
        ByVal program As Long, ByVal second As Long, ByVal path As String, ByVal start As Long, _
        ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare PtrSafe Function DownLoadPPPScript Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long, ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare PtrSafe Function DownLoadFileMpx Lib "zel2.dll" (ByVal link As Long, ByVal path As String) As Integer
Public Declare PtrSafe Function ZelStatusText Lib "zel2.dll" (ByVal code As Integer, ByVal text As String, _
        ByVal size As Integer) As Integer
Public Declare PtrSafe Sub Zel2HostOptionsInit Lib "zel2host.dll" (ByRef options As Zel2HostOptions)
Public Declare PtrSafe Sub Zel2HostTransferInit Lib "zel2host.dll" (ByRef transfer As Zel2HostTransfer)
Public Declare PtrSafe Function Zel2HostDownload Lib "zel2host.dll" (ByVal link As Long, _
        ByRef transfer As Zel2HostTransfer, ByRef options As Zel2HostOptions, _
        ByRef outcome As Zel2HostOutcome) As Integer
Public Declare PtrSafe Function Zel2HostUpload Lib "zel2host.dll" (ByVal link As Long, _
        ByRef transfer As Zel2HostTransfer, ByRef options As Zel2HostOptions, _
        ByRef outcome As Zel2HostOutcome) As Integer
Public Declare PtrSafe Function Zel2HostRecover Lib "zel2host.dll" (ByVal link As Long, _
        ByRef options As Zel2HostOptions, ByRef outcome As Zel2HostOutcome) As Integer
Public Declare PtrSafe Sub Zel2HostCancel Lib "zel2host.dll" (ByRef token As Zel2HostCancelToken, _
        ByVal level As Long)
Public Declare PtrSafe Function Zel2HostHoldsToken Lib "zel2host.dll" (ByVal holds As Long) As LongPtr
Public Declare PtrSafe Function Zel2HostStatusText Lib "zel2host.dll" (ByVal code As Integer, _
        ByVal text As String, ByVal size As Integer) As Integer
Public Declare PtrSafe Function Zel2HostWriteFile Lib "zel2host.dll" (ByVal path As LongPtr, ByRef data As Byte, _
        ByVal size As Long, ByVal why As String, ByVal whySize As Long) As Integer
Public Declare PtrSafe Function Zel2HostVersion Lib "zel2host.dll" () As Long
#Else
Public Declare Function ReadObjectReq Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer) As Integer
Public Declare Function ReadObjectSpecReq Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal extra As Byte, ByVal first As Integer, ByVal count As Integer) As Integer
Public Declare Function ReadObjectResp Lib "zel2.dll" (ByVal link As Long, ByRef destination As Byte, _
        ByVal bytes As Integer) As Integer
Public Declare Function WriteObjectReq Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef data As Byte, ByVal bytes As Integer) As Integer
Public Declare Function WriteObjectSpecReq Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal extra As Byte, ByVal first As Integer, ByVal count As Integer, ByRef data As Byte, _
        ByVal bytes As Integer) As Integer
Public Declare Function WriteObjectResp Lib "zel2.dll" (ByVal link As Long, ByRef record As MessageRecord) As Integer
Public Declare Function ReadVarH Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare Function ReadTool Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare Function InterpoState Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare Function ReadObjectGr36 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef destination As Byte, _
        ByVal exchangeStep As Integer) As Integer
Public Declare Function ReadObjectVarious4 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef destination As Byte, _
        ByVal exchangeStep As Integer) As Integer
Public Declare Function ReadObjectAxis4 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef destination As Byte, _
        ByVal exchangeStep As Integer) As Integer
Public Declare Function ReadObjectVarious2 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare Function ReadEndBlocDim Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare Function ReadProgStatus Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare Function ReadLadderVar Lib "zel2.dll" (ByVal link As Long, ByVal kind As Integer, _
        ByVal first As Integer, ByVal count As Integer, ByRef destination As Byte, _
        ByVal exchangeStep As Integer) As Integer
Public Declare Function WriteVarH Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare Function WriteTool Lib "zel2.dll" (ByVal link As Long, ByVal first As Integer, _
        ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare Function WriteObjectGr36 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare Function WriteObjectVarious4 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare Function WriteObjectAxis4 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByVal first As Integer, ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare Function WriteObjectVarious2 Lib "zel2.dll" (ByVal link As Long, ByVal objectType As Byte, _
        ByRef data As Byte) As Integer
Public Declare Function WriteLadderVar Lib "zel2.dll" (ByVal link As Long, ByVal kind As Integer, _
        ByVal first As Integer, ByVal count As Integer, ByRef data As Byte) As Integer
Public Declare Function ReadLadderList Lib "zel2.dll" (ByVal link As Long, ByVal count As Integer, _
        ByRef items As Byte, ByRef destination As Byte, ByVal exchangeStep As Integer) As Integer
Public Declare Function OpenDirectory Lib "zel2.dll" (ByVal link As Long, ByRef record As DirectoryRecord, _
        ByVal parameter As Long, ByRef count As Integer) As Integer
Public Declare Function Directory Lib "zel2.dll" (ByVal link As Long, ByRef record As DirectoryRecord, _
        ByRef count As Integer) As Integer
Public Declare Function CloseDirectory Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare Function ReadIden Lib "zel2.dll" (ByVal link As Long, ByRef record As MessageRecord) As Integer
Public Declare Function InitPLC Lib "zel2.dll" (ByVal link As Long, ByVal parameter As Byte) As Integer
Public Declare Function StopPLC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare Function StartPLC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare Function InitNC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare Function StopNC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare Function StartNC Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare Function Restitution Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare Function ZelDeleteFile Lib "zel2.dll" (ByVal link As Long, ByVal program As Long) As Integer
Public Declare Function DeleteGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Long, _
        ByVal middle As Long, ByVal low As Long, ByVal fileName As String) As Integer
Public Declare Function ReadMemoryFree Lib "zel2.dll" (ByVal link As Long, ByRef freeMemory As Long, _
        ByVal parameter As Byte) As Integer
Public Declare Function MemoryReserve Lib "zel2.dll" (ByVal link As Long, ByVal first As Long, _
        ByVal second As Long) As Integer
Public Declare Function WriteBloc Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal address1 As Integer, ByVal address2 As Integer, ByVal text As String) As Integer
Public Declare Function ReadBloc Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal address1 As Integer, ByVal address2 As Integer, ByVal buffer As String) As Integer
Public Declare Function OpenDownLoadSequence Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long) As Integer
Public Declare Function OpenWriteGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Long, _
        ByVal middle As Long, ByVal low As Long, ByVal fileName As String) As Integer
Public Declare Function WriteDownLoadSegment Lib "zel2.dll" (ByVal link As Long, ByVal segment As Integer, _
        ByVal bytes As Integer, ByRef data As Byte) As Integer
Public Declare Function WriteDownLoadSegmentLong Lib "zel2.dll" (ByVal link As Long, _
        ByVal segment As Integer, ByVal bytes As Integer, ByRef data As Byte) As Integer
Public Declare Function CloseDownLoadSequence Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare Function CloseDownLoadSequenceTimeOut Lib "zel2.dll" (ByVal link As Long, ByVal timeout As Long) As Integer
Public Declare Function OpenUpLoadSequence Lib "zel2.dll" (ByVal link As Long, ByVal program As Long) As Integer
Public Declare Function OpenReadGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Long, _
        ByVal middle As Long, ByVal low As Long, ByVal fileName As String) As Integer
Public Declare Function OpenReadGenFileTimeOut Lib "zel2.dll" (ByVal link As Long, ByVal high As Long, _
        ByVal middle As Long, ByVal low As Long, ByVal fileName As String, ByVal timeout As Long) As Integer
Public Declare Function ReadUpLoadSegReq Lib "zel2.dll" (ByVal link As Long, ByRef segment As Integer) As Integer
Public Declare Function ReadUpLoadSegResp Lib "zel2.dll" (ByVal link As Long, ByRef segment As Integer, _
        ByRef bytes As Integer, ByRef data As Byte) As Integer
Public Declare Function ReadUpLoadSegment Lib "zel2.dll" (ByVal link As Long, ByRef segment As Integer, _
        ByRef bytes As Integer, ByRef data As Byte) As Integer
Public Declare Function CloseUpLoadSequence Lib "zel2.dll" (ByVal link As Long) As Integer
Public Declare Function IncUINT16 Lib "zel2.dll" (ByRef value As Integer) As Long
Public Declare Function DownLoadFile Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String) As Integer
Public Declare Function DownLoadGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Integer, _
        ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, ByVal path As String) As Integer
Public Declare Function UpLoadFile Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String) As Integer
Public Declare Function UpLoadFileNumber Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String) As Integer
Public Declare Function UpLoadGenFile Lib "zel2.dll" (ByVal link As Long, ByVal high As Integer, _
        ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, ByVal path As String) As Integer
Public Declare Function UpLoadFileAsyn Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare Function UpLoadGenFileAsyn Lib "zel2.dll" (ByVal link As Long, ByVal high As Integer, _
        ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, ByVal path As String, _
        ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare Function UpLoadGenFileAsynTimeOut Lib "zel2.dll" (ByVal link As Long, ByVal high As Integer, _
        ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, ByVal path As String, _
        ByVal mode As Integer, ByRef segment As Integer, ByVal timeout As Long) As Integer
Public Declare Function DownLoadFileAsyn Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare Function DownLoadGenFileAsyn Lib "zel2.dll" (ByVal link As Long, ByVal high As Integer, _
        ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, ByVal path As String, _
        ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare Function DownLoadGenFileAsynTimeOut Lib "zel2.dll" (ByVal link As Long, ByVal high As Integer, _
        ByVal middle As Integer, ByVal low As Long, ByVal fileName As String, ByVal path As String, _
        ByVal mode As Integer, ByRef segment As Integer, ByVal timeout As Long) As Integer
Public Declare Function DownLoadPPPFile Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long, ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare Function DownLoadPPPFile2 Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long, ByVal path As String, ByVal start As Long, ByVal mode As Integer, _
        ByRef segment As Integer) As Integer
Public Declare Function DownLoadPPPFileHSL Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long, ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare Function DownLoadPPPFileHSL2 Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long, ByVal path As String, ByVal start As Long, ByVal mode As Integer, _
        ByRef segment As Integer) As Integer
Public Declare Function DownLoadPPPScript Lib "zel2.dll" (ByVal link As Long, ByVal program As Long, _
        ByVal second As Long, ByVal path As String, ByVal mode As Integer, ByRef segment As Integer) As Integer
Public Declare Function DownLoadFileMpx Lib "zel2.dll" (ByVal link As Long, ByVal path As String) As Integer
Public Declare Function ZelStatusText Lib "zel2.dll" (ByVal code As Integer, ByVal text As String, _
        ByVal size As Integer) As Integer
Public Declare Sub Zel2HostOptionsInit Lib "zel2host.dll" (ByRef options As Zel2HostOptions)
Public Declare Sub Zel2HostTransferInit Lib "zel2host.dll" (ByRef transfer As Zel2HostTransfer)
Public Declare Function Zel2HostDownload Lib "zel2host.dll" (ByVal link As Long, ByRef transfer As Zel2HostTransfer, _
        ByRef options As Zel2HostOptions, ByRef outcome As Zel2HostOutcome) As Integer
Public Declare Function Zel2HostUpload Lib "zel2host.dll" (ByVal link As Long, ByRef transfer As Zel2HostTransfer, _
        ByRef options As Zel2HostOptions, ByRef outcome As Zel2HostOutcome) As Integer
Public Declare Function Zel2HostRecover Lib "zel2host.dll" (ByVal link As Long, ByRef options As Zel2HostOptions, _
        ByRef outcome As Zel2HostOutcome) As Integer
Public Declare Sub Zel2HostCancel Lib "zel2host.dll" (ByRef token As Zel2HostCancelToken, ByVal level As Long)
Public Declare Function Zel2HostHoldsToken Lib "zel2host.dll" (ByVal holds As Long) As Long
Public Declare Function Zel2HostStatusText Lib "zel2host.dll" (ByVal code As Integer, ByVal text As String, _
        ByVal size As Integer) As Integer
' VB6 hands the path over as its ANSI copy, which the layer reads as UTF-8: a path of ASCII characters only.
Public Declare Function Zel2HostWriteFile Lib "zel2host.dll" (ByVal path As String, ByRef data As Byte, _
        ByVal size As Long, ByVal why As String, ByVal whySize As Long) As Integer
Public Declare Function Zel2HostVersion Lib "zel2host.dll" () As Long
#End If

' ---- Helpers ---------------------------------------------------------------------------------------------------

' The unsigned value of a 16-bit result (a status code), as a Long.
Public Function ZelCode(ByVal result As Integer) As Long
    ZelCode = CLng(result) And &HFFFF&
End Function

' A value of 0 to 65535 as the Integer of the same 16 bits, for a 16-bit argument.
Public Function ZelWord(ByVal value As Long) As Integer
    If value >= 32768 Then
        ZelWord = CInt(value - 65536)
    Else
        ZelWord = CInt(value)
    End If
End Function

' The phase mark of a transfer's result, given as ZelCode's Long (0 when the high byte is no mark).
Public Function ZelPhase(ByVal code As Long) As Long
    Dim mark As Long
    mark = (code And &HFFFF&) \ 256
    If mark = PHASE_HEADER_BLOCK Or (mark >= PHASE_OPEN_DOWNLOAD And mark <= PHASE_UPLOAD_SEGMENT) Then
        ZelPhase = mark
    End If
End Function

' The signed 32-bit value of the 4 bytes of an area at offset, least significant first: an H variable, say.
' A Byte array is the area a read export fills (pass its first element); this reads a value back out of it.
Public Function ZelLong(area() As Byte, ByVal offset As Long) As Long
    ZelLong = area(offset) Or area(offset + 1) * &H100& Or area(offset + 2) * &H10000 _
        Or (area(offset + 3) And &H7F) * &H1000000
    If area(offset + 3) And &H80 Then ZelLong = ZelLong Or &H80000000
End Function

' ZelStatusText's words for a result, given as ZelCode's Long.
Public Function ZelStatusString(ByVal code As Long) As String
    Dim text As String
    Dim length As Long
    text = String$(128, vbNullChar)
    length = ZelCode(ZelStatusText(ZelWord(code), text, 128))
    If length >= 128 Then
        text = String$(length + 1, vbNullChar)
        ZelStatusText ZelWord(code), text, ZelWord(length + 1)
    End If
    ZelStatusString = Left$(text, length)
End Function

' ---- Helpers for the layer ---------------------------------------------------------------------------------------

' The UTF-8 bytes of text with a zero byte behind them, as the layer takes a path, a name or a folder: put
' VarPtr(bytes(0)) into the record and keep the array until the call returns. A zero character or a lone
' surrogate would name another file: error 5 (invalid procedure call), before anything is sent.
Public Function ZelUtf8(ByVal text As String) As Byte()
    Dim bytes() As Byte
    Dim count As Long, k As Long, unit As Long, point As Long, other As Long
    ReDim bytes(0 To 4 * Len(text))
    k = 1
    Do While k <= Len(text)
        unit = AscW(Mid$(text, k, 1)) And &HFFFF&
        point = unit
        If unit >= &HD800& And unit <= &HDFFF& Then
            other = 0
            If unit <= &HDBFF& And k < Len(text) Then other = AscW(Mid$(text, k + 1, 1)) And &HFFFF&
            If other < &HDC00& Or other > &HDFFF& Then Err.Raise 5, "ZelUtf8", "a lone surrogate in a path"
            point = &H10000 + (unit - &HD800&) * &H400& + (other - &HDC00&)
            k = k + 1
        End If
        If point = 0 Then Err.Raise 5, "ZelUtf8", "a zero character in a path"
        If point < &H80& Then
            bytes(count) = point
            count = count + 1
        ElseIf point < &H800& Then
            bytes(count) = &HC0 Or (point \ &H40&)
            bytes(count + 1) = &H80 Or (point And &H3F&)
            count = count + 2
        ElseIf point < &H10000 Then
            bytes(count) = &HE0 Or (point \ &H1000&)
            bytes(count + 1) = &H80 Or ((point \ &H40&) And &H3F&)
            bytes(count + 2) = &H80 Or (point And &H3F&)
            count = count + 3
        Else
            bytes(count) = &HF0 Or (point \ &H40000)
            bytes(count + 1) = &H80 Or ((point \ &H1000&) And &H3F&)
            bytes(count + 2) = &H80 Or ((point \ &H40&) And &H3F&)
            bytes(count + 3) = &H80 Or (point And &H3F&)
            count = count + 4
        End If
        k = k + 1
    Loop
    ReDim Preserve bytes(0 To count)
    bytes(count) = 0
    ZelUtf8 = bytes
End Function

' The text of a zero-terminated UTF-8 field of the outcome (holdsToken, message, backupPath ...).
Public Function ZelUtf8Text(area() As Byte) As String
    Dim k As Long, point As Long, follow As Long, text As String
    k = LBound(area)
    Do While k <= UBound(area)
        If area(k) = 0 Then Exit Do
        If area(k) < &H80 Then
            point = area(k)
            follow = 0
        ElseIf area(k) < &HE0 Then
            point = area(k) And &H1F
            follow = 1
        ElseIf area(k) < &HF0 Then
            point = area(k) And &HF
            follow = 2
        Else
            point = area(k) And &H7
            follow = 3
        End If
        Do While follow > 0 And k < UBound(area)
            k = k + 1
            point = point * &H40& Or (area(k) And &H3F)
            follow = follow - 1
        Loop
        If point >= &H10000 Then
            text = text & ChrW(&HD800& + (point - &H10000) \ &H400&) & ChrW(&HDC00& + ((point - &H10000) And &H3FF&))
        Else
            text = text & ChrW(point)
        End If
        k = k + 1
    Loop
    ZelUtf8Text = text
End Function

' The address of a callback for the layer's options: ZelAddress(AddressOf MyProgress), where MyProgress is a
' Public Sub of a standard module taking (ByVal user As LongPtr, ByRef progress As Zel2HostProgress), or for the
' log (ByVal user As LongPtr, ByVal line As LongPtr). VB calls and is called stdcall, as the layer wants.
#If VBA7 Then
Public Function ZelAddress(ByVal address As LongPtr) As LongPtr
    ZelAddress = address
End Function
#Else
Public Function ZelAddress(ByVal address As Long) As Long
    ZelAddress = address
End Function
#End If
