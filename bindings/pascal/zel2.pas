{ zel2 for Delphi and Free Pascal: every export of zel2.dll (libzel2.so elsewhere) and of the host-side layer
  zel2host.dll (libzel2host.so) as an external stdcall function under its own name, with the headers' records
  and constants.

  Byte, Word and Cardinal stand for uint8_t, uint16_t and uint32_t (Cardinal, not LongWord, which Delphi
  makes 64-bit on 64-bit Linux and iOS), Integer for int32_t; a var parameter passes the address of one value or
  record; PByte a byte area of the host's; PAnsiChar a zero-terminated narrow string (the library's names and
  paths in the ANSI code page on Windows; the layer's in UTF-8 everywhere). PAnsiChar, never PChar: PChar is a
  wide string in Delphi 2009 and later.
  stdcall is what the 32-bit DLLs export and what the layer's callbacks must be; 64-bit Windows and Linux ignore
  it. The layer's records are laid out as C lays them out: their first member is their size, which the caller
  sets (Zel2HostOptionsInit and Zel2HostTransferInit do). }
unit zel2;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  ZEL2_LIBRARY = 'zel2.dll';
  ZEL2HOST_LIBRARY = 'zel2host.dll';
{$ELSE}
  {$IFDEF FPC}
  ZEL2_LIBRARY = 'zel2'; { linked as -lzel2: libzel2.so }
  ZEL2HOST_LIBRARY = 'zel2host'; { linked as -lzel2host: libzel2host.so }
  {$ELSE}
  ZEL2_LIBRARY = 'libzel2.so'; { Delphi opens the file of this name }
  ZEL2HOST_LIBRARY = 'libzel2host.so';
  {$ENDIF}
{$ENDIF}

  { Room of the message area of a host-supplied record: the longest reply. }
  ZEL_REPLY_ROOM = 128;

  { Status codes. 1 to 255 are also the controller's own status bytes. }
  ZEL_OK = 0;
  ZEL_ERR_COUNT = 4;
  ZEL_BUSY = 6;
  ZEL_REPEAT_SEGMENT = 7;
  ZEL_LAST_SEGMENT = 15;
  ZEL_ERR_SEGMENT = 25;
  ZEL_MORE = 200;
  ZEL_ERR_NEGATIVE = 253;
  ZEL_SCRIPT_END = 300;
  ZEL_ERR_TOO_MANY_SEGMENTS = 65530;
  ZEL_ERR_REPLY = 65531;
  ZEL_ERR_NO_TRANSFER = 65532;
  ZEL_ERR_ARGUMENT = 65533;
  ZEL_ERR_LOCAL_FILE = 65534;

  { Phase marks: ORed into the high byte of a failing transfer step's code. }
  PHASE_HEADER_BLOCK = $05;
  PHASE_OPEN_DOWNLOAD = $3A;
  PHASE_SEGMENT = $3B;
  PHASE_CLOSE_DOWNLOAD = $3C;
  PHASE_OPEN_UPLOAD = $3D;
  PHASE_UPLOAD_SEGMENT = $3E;

  { ExchangeStep values; any other value acts as ZEL_STEP_BOTH. }
  ZEL_STEP_BOTH = 0;
  ZEL_STEP_REQUEST = 1;
  ZEL_STEP_REPLY = 2;

  { TransferMode values. }
  ZEL_MODE_FIRST = 0;
  ZEL_MODE_CONTINUE = 1;
  ZEL_MODE_ABORT = 2;
  ZEL_MODE_OPEN = 3;
  ZEL_MODE_CLOSE = 4;

  { ---- The host-side layer (zel2host) }

  { Its own codes, beside the library's. }
  ZH_ERR_EARLIER_UNKNOWN = 65529; { the controller's earlier copy could not be read: nothing was sent }
  ZH_ERR_STOPPED = 65528;         { stopped by Zel2HostCancel }
  ZH_ERR_DIFFERS = 65527;         { the transfer went through, but the read-back differs from what was sent }
  ZH_ERR_REENTERED = 65526;       { a transfer started from inside one of the layer's callbacks }
  ZH_ERR_STATE = 65525;           { the state folder (backups, intent records) cannot be written }
  ZH_ERR_NOT_SETTLED = 65524;     { the transfer failed and what the controller holds is unknown }

  { The form of a transfer: which exports carry it. }
  ZH_FORM_FILE = 1;
  ZH_FORM_GEN_FILE = 2;
  ZH_FORM_FILE_ASYN = 3;
  ZH_FORM_GEN_FILE_ASYN = 4;
  ZH_FORM_GEN_FILE_ASYN_TIMEOUT = 5;
  ZH_FORM_PPP = 6;
  ZH_FORM_PPP2 = 7;
  ZH_FORM_PPP_HSL = 8;
  ZH_FORM_PPP_HSL2 = 9;
  ZH_FORM_SCRIPT = 10;
  ZH_FORM_MPX = 11;
  ZH_FORM_SEQUENCE = 12;
  ZH_FORM_GEN_SEQUENCE = 13;
  ZH_FORM_FILE_NUMBER = 14;

  { Flags of a transfer. }
  ZH_LONG_SEGMENTS = $1;
  ZH_SPLIT = $2;
  ZH_TIMED = $4;

  { Flags of the options. }
  ZH_NO_BACKUP = $1;
  ZH_NO_VERIFY = $2;
  ZH_RESTORE_ON_MISMATCH = $4;
  ZH_KEEP_PARTIAL = $8;

  { Where a transfer is. }
  ZH_STAGE_CHECK = 0;
  ZH_STAGE_BACKUP = 1;
  ZH_STAGE_SEND = 2;
  ZH_STAGE_VERIFY = 3;
  ZH_STAGE_SETTLE = 4;
  ZH_STAGE_DONE = 5;

  { What the controller holds afterwards; Zel2HostHoldsToken gives the token. }
  ZH_HOLDS_NONE = 0;
  ZH_HOLDS_VERIFIED = 1;
  ZH_HOLDS_UNVERIFIED = 2;
  ZH_HOLDS_UNCHANGED = 3;
  ZH_HOLDS_NOTHING_STORED = 4;
  ZH_HOLDS_STORED_DESPITE_ERROR = 5;
  ZH_HOLDS_STORED_DIFFERS = 6;
  ZH_HOLDS_RESTORED = 7;
  ZH_HOLDS_DELETED = 8;
  ZH_HOLDS_PARTIAL_KEPT = 9;
  ZH_HOLDS_UNKNOWN = 10;

  ZH_TEXT_ROOM = 1024;
  ZH_TOKEN_ROOM = 24;
  ZH_SHA256_ROOM = 68;

  { Zel2HostRecover: every link. }
  ZH_ALL_LINKS = $FFFFFFFF;

type
  TLinkHandle = Cardinal;
  TTimeOutValue = Cardinal;
  TStatusCode = Word;
  TExchangeStep = Word;
  TTransferMode = Word;
  TPhaseMark = Byte;

  { The record that crosses the transport interface (132 bytes). }
  TMessageRecord = packed record
    capacity: Word;
    length: Word;
    message: array[0..127] of Byte;
  end;
  PMessageRecord = ^TMessageRecord;

  { Filled by OpenDirectory and Directory: exactly 128 bytes. }
  TDirectoryRecord = packed record
    capacity: Word;
    length: Word;
    code: Byte;
    byte1: Byte;
    status: Byte;
    reserved: Byte;
    entries: array[0..119] of Byte;
  end;
  PDirectoryRecord = ^TDirectoryRecord;

  { ---- Object access }

  function ReadObjectReq(link: TLinkHandle; objectType: Byte; first, count: Word): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadObjectReq';
  function ReadObjectSpecReq(link: TLinkHandle; objectType, extra: Byte; first, count: Word): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadObjectSpecReq';
  function ReadObjectResp(link: TLinkHandle; destination: PByte; bytes: Word): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadObjectResp';
  function WriteObjectReq(link: TLinkHandle; objectType: Byte; first, count: Word; data: PByte;
    bytes: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'WriteObjectReq';
  function WriteObjectSpecReq(link: TLinkHandle; objectType, extra: Byte; first, count: Word; data: PByte;
    bytes: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'WriteObjectSpecReq';
  function WriteObjectResp(link: TLinkHandle; var rec: TMessageRecord): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteObjectResp';
  function ReadVarH(link: TLinkHandle; first, count: Word; destination: PByte; step: TExchangeStep): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadVarH';
  function ReadTool(link: TLinkHandle; first, count: Word; destination: PByte; step: TExchangeStep): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadTool';
  function InterpoState(link: TLinkHandle; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall; external ZEL2_LIBRARY name 'InterpoState';
  function ReadObjectGr36(link: TLinkHandle; objectType: Byte; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall; external ZEL2_LIBRARY name 'ReadObjectGr36';
  function ReadObjectVarious4(link: TLinkHandle; objectType: Byte; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall; external ZEL2_LIBRARY name 'ReadObjectVarious4';
  function ReadObjectAxis4(link: TLinkHandle; objectType: Byte; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall; external ZEL2_LIBRARY name 'ReadObjectAxis4';
  function ReadObjectVarious2(link: TLinkHandle; objectType: Byte; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall; external ZEL2_LIBRARY name 'ReadObjectVarious2';
  function ReadEndBlocDim(link: TLinkHandle; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall; external ZEL2_LIBRARY name 'ReadEndBlocDim';
  function ReadProgStatus(link: TLinkHandle; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall; external ZEL2_LIBRARY name 'ReadProgStatus';
  function ReadLadderVar(link: TLinkHandle; kind, first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall; external ZEL2_LIBRARY name 'ReadLadderVar';
  function WriteVarH(link: TLinkHandle; first, count: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteVarH';
  function WriteTool(link: TLinkHandle; first, count: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteTool';
  function WriteObjectGr36(link: TLinkHandle; objectType: Byte; first, count: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteObjectGr36';
  function WriteObjectVarious4(link: TLinkHandle; objectType: Byte; first, count: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteObjectVarious4';
  function WriteObjectAxis4(link: TLinkHandle; objectType: Byte; first, count: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteObjectAxis4';
  function WriteObjectVarious2(link: TLinkHandle; objectType: Byte; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteObjectVarious2';
  function WriteLadderVar(link: TLinkHandle; kind, first, count: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteLadderVar';
  function ReadLadderList(link: TLinkHandle; count: Word; items, destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall; external ZEL2_LIBRARY name 'ReadLadderList';

  { ---- Controller services }

  function OpenDirectory(link: TLinkHandle; var rec: TDirectoryRecord; parameter: Cardinal;
    var count: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'OpenDirectory';
  function Directory(link: TLinkHandle; var rec: TDirectoryRecord; var count: Word): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'Directory';
  function CloseDirectory(link: TLinkHandle): TStatusCode; stdcall; external ZEL2_LIBRARY name 'CloseDirectory';
  function ReadIden(link: TLinkHandle; var rec: TMessageRecord): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadIden';
  function InitPLC(link: TLinkHandle; parameter: Byte): TStatusCode; stdcall; external ZEL2_LIBRARY name 'InitPLC';
  function StopPLC(link: TLinkHandle): TStatusCode; stdcall; external ZEL2_LIBRARY name 'StopPLC';
  function StartPLC(link: TLinkHandle): TStatusCode; stdcall; external ZEL2_LIBRARY name 'StartPLC';
  function InitNC(link: TLinkHandle): TStatusCode; stdcall; external ZEL2_LIBRARY name 'InitNC';
  function StopNC(link: TLinkHandle): TStatusCode; stdcall; external ZEL2_LIBRARY name 'StopNC';
  function StartNC(link: TLinkHandle): TStatusCode; stdcall; external ZEL2_LIBRARY name 'StartNC';
  function Restitution(link: TLinkHandle): TStatusCode; stdcall; external ZEL2_LIBRARY name 'Restitution';
  function ZelDeleteFile(link: TLinkHandle; programNumber: Cardinal): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ZelDeleteFile';
  function DeleteGenFile(link: TLinkHandle; high, middle, low: Cardinal; name: PAnsiChar): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'DeleteGenFile';
  function ReadMemoryFree(link: TLinkHandle; var freeMemory: Cardinal; parameter: Byte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadMemoryFree';
  function MemoryReserve(link: TLinkHandle; first, second: Cardinal): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'MemoryReserve';
  function WriteBloc(link: TLinkHandle; programNumber: Cardinal; address1, address2: Word;
    text: PAnsiChar): TStatusCode; stdcall; external ZEL2_LIBRARY name 'WriteBloc';
  function ReadBloc(link: TLinkHandle; programNumber: Cardinal; address1, address2: Word;
    buffer: PAnsiChar): TStatusCode; stdcall; external ZEL2_LIBRARY name 'ReadBloc';

  { ---- Transfer sequences }

  function OpenDownLoadSequence(link: TLinkHandle; programNumber, second: Cardinal): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'OpenDownLoadSequence';
  function OpenWriteGenFile(link: TLinkHandle; high, middle, low: Cardinal; name: PAnsiChar): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'OpenWriteGenFile';
  function WriteDownLoadSegment(link: TLinkHandle; segment, bytes: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteDownLoadSegment';
  function WriteDownLoadSegmentLong(link: TLinkHandle; segment, bytes: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'WriteDownLoadSegmentLong';
  function CloseDownLoadSequence(link: TLinkHandle): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'CloseDownLoadSequence';
  function CloseDownLoadSequenceTimeOut(link: TLinkHandle; timeout: TTimeOutValue): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'CloseDownLoadSequenceTimeOut';
  function OpenUpLoadSequence(link: TLinkHandle; programNumber: Cardinal): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'OpenUpLoadSequence';
  function OpenReadGenFile(link: TLinkHandle; high, middle, low: Cardinal; name: PAnsiChar): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'OpenReadGenFile';
  function OpenReadGenFileTimeOut(link: TLinkHandle; high, middle, low: Cardinal; name: PAnsiChar;
    timeout: TTimeOutValue): TStatusCode; stdcall; external ZEL2_LIBRARY name 'OpenReadGenFileTimeOut';
  function ReadUpLoadSegReq(link: TLinkHandle; var segment: Word): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadUpLoadSegReq';
  function ReadUpLoadSegResp(link: TLinkHandle; var segment: Word; var bytes: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadUpLoadSegResp';
  function ReadUpLoadSegment(link: TLinkHandle; var segment: Word; var bytes: Word; data: PByte): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'ReadUpLoadSegment';
  function CloseUpLoadSequence(link: TLinkHandle): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'CloseUpLoadSequence';
  function IncUINT16(var value: Word): PWord; stdcall; external ZEL2_LIBRARY name 'IncUINT16';

  { ---- File transfers }

  function DownLoadFile(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'DownLoadFile';
  function DownLoadGenFile(link: TLinkHandle; high, middle: Word; low: Cardinal;
    name, path: PAnsiChar): TStatusCode; stdcall; external ZEL2_LIBRARY name 'DownLoadGenFile';
  function UpLoadFile(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'UpLoadFile';
  function UpLoadFileNumber(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'UpLoadFileNumber';
  function UpLoadGenFile(link: TLinkHandle; high, middle: Word; low: Cardinal; name, path: PAnsiChar): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'UpLoadGenFile';
  function UpLoadFileAsyn(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar; mode: TTransferMode;
    var segment: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'UpLoadFileAsyn';
  function UpLoadGenFileAsyn(link: TLinkHandle; high, middle: Word; low: Cardinal; name, path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'UpLoadGenFileAsyn';
  function UpLoadGenFileAsynTimeOut(link: TLinkHandle; high, middle: Word; low: Cardinal; name, path: PAnsiChar;
    mode: TTransferMode; var segment: Word; timeout: TTimeOutValue): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'UpLoadGenFileAsynTimeOut';
  function DownLoadFileAsyn(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar; mode: TTransferMode;
    var segment: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'DownLoadFileAsyn';
  function DownLoadGenFileAsyn(link: TLinkHandle; high, middle: Word; low: Cardinal; name, path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'DownLoadGenFileAsyn';
  function DownLoadGenFileAsynTimeOut(link: TLinkHandle; high, middle: Word; low: Cardinal; name, path: PAnsiChar;
    mode: TTransferMode; var segment: Word; timeout: TTimeOutValue): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'DownLoadGenFileAsynTimeOut';
  function DownLoadPPPFile(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'DownLoadPPPFile';
  function DownLoadPPPFile2(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar; start: Cardinal;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'DownLoadPPPFile2';
  function DownLoadPPPFileHSL(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'DownLoadPPPFileHSL';
  function DownLoadPPPFileHSL2(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar;
    start: Cardinal; mode: TTransferMode; var segment: Word): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'DownLoadPPPFileHSL2';
  function DownLoadPPPScript(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall; external ZEL2_LIBRARY name 'DownLoadPPPScript';
  function DownLoadFileMpx(link: TLinkHandle; path: PAnsiChar): TStatusCode;
   stdcall; external ZEL2_LIBRARY name 'DownLoadFileMpx';

  { ---- Status text }

  function ZelStatusText(code: TStatusCode; text: PAnsiChar; size: Word): Word;
   stdcall; external ZEL2_LIBRARY name 'ZelStatusText';

type
  {$IFDEF FPC}
    {$PACKRECORDS C}
  {$ELSE}
    {$ALIGN 8}
  {$ENDIF}

  { ZH_FORM_SCRIPT's files: an array of paths, by its first element. }
  PZel2HostPaths = ^PAnsiChar;

  { What a transfer moves. }
  TZel2HostTransfer = record
    size: Cardinal;          { SizeOf(TZel2HostTransfer) }
    form: Cardinal;          { ZH_FORM_* }
    flags: Cardinal;         { ZH_LONG_SEGMENTS, ZH_SPLIT, ZH_TIMED }
    programNumber: Cardinal; { numbered forms }
    second: Cardinal;        { part-program, script and sequence downloads: the second open value }
    high: Cardinal;          { designated forms: the designation }
    middle: Cardinal;
    low: Cardinal;
    timeout: Cardinal;
    start: Cardinal;         { ZH_FORM_PPP2, ZH_FORM_PPP_HSL2: from 1 }
    resends: Cardinal;       { resends of one segment in a row before an abort; 0: 10 }
    pathCount: Cardinal;     { ZH_FORM_SCRIPT: entries of paths }
    name: PAnsiChar;         { designated forms: UTF-8, nil for none }
    path: PAnsiChar;         { the local file, UTF-8 ('-': standard output, for an upload) }
    paths: PZel2HostPaths;   { ZH_FORM_SCRIPT: the files, in order }
  end;
  PZel2HostTransfer = ^TZel2HostTransfer;

  TZel2HostProgress = record
    size: Cardinal;
    stage: Cardinal;         { ZH_STAGE_* }
    bytes: Cardinal;
    totalBytes: Cardinal;    { 0 when unknown }
    segments: Cardinal;
    totalSegments: Cardinal; { 0 when unknown }
    resends: Cardinal;
    programNumber: Cardinal;
  end;
  PZel2HostProgress = ^TZel2HostProgress;

  { The layer's callbacks: stdcall, the host's user pointer first. line is UTF-8, without a line end. }
  TZel2HostProgressFn = procedure(user: Pointer; progress: PZel2HostProgress); stdcall;
  TZel2HostLogFn = procedure(user: Pointer; line: PAnsiChar); stdcall;

  { A stop any thread may ask for (Zel2HostCancel). level: 0 go on, 1 stop and settle, 2 stop and skip it. }
  TZel2HostCancelToken = record
    level: Integer;
  end;
  PZel2HostCancelToken = ^TZel2HostCancelToken;

  TZel2HostOptions = record
    size: Cardinal;
    flags: Cardinal;         { ZH_NO_BACKUP, ZH_NO_VERIFY, ZH_RESTORE_ON_MISMATCH, ZH_KEEP_PARTIAL }
    absentStatus: Cardinal;  { the controller's status for "no such program" (0x20) }
    keepBackups: Cardinal;   { backups kept per target (10) }
    stateDir: PAnsiChar;     { UTF-8; nil: ZEL2_STATE_DIR, else the user's state folder }
    progress: TZel2HostProgressFn;
    log: TZel2HostLogFn;
    user: Pointer;
    cancel: PZel2HostCancelToken;
  end;
  PZel2HostOptions = ^TZel2HostOptions;

  { What came of a transfer; the texts are UTF-8, zero-terminated. }
  TZel2HostOutcome = record
    size: Cardinal;
    result: Cardinal;        { what the function returned }
    code: Cardinal;          { the library's code of the step that failed, with its phase mark }
    phase: Cardinal;         { PHASE_* of that step; 0 }
    stage: Cardinal;         { ZH_STAGE_* where it ended }
    holds: Cardinal;         { ZH_HOLDS_* }
    bytes: Cardinal;
    segments: Cardinal;
    resends: Cardinal;
    stopped: Cardinal;
    readBackKnown: Cardinal;
    readBackSize: Cardinal;
    programs: Cardinal;
    holdsToken: array[0..23] of AnsiChar;
    sentSha256: array[0..67] of AnsiChar;
    readSha256: array[0..67] of AnsiChar;
    backupPath: array[0..1023] of AnsiChar;
    intentPath: array[0..1023] of AnsiChar;
    message: array[0..1023] of AnsiChar;
    difference: array[0..1023] of AnsiChar;
  end;
  PZel2HostOutcome = ^TZel2HostOutcome;

  { ---- The layer's functions }

  procedure Zel2HostOptionsInit(var options: TZel2HostOptions);
   stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostOptionsInit';
  procedure Zel2HostTransferInit(var transfer: TZel2HostTransfer);
   stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostTransferInit';
  function Zel2HostDownload(link: TLinkHandle; var transfer: TZel2HostTransfer; var options: TZel2HostOptions;
    var outcome: TZel2HostOutcome): TStatusCode; stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostDownload';
  function Zel2HostUpload(link: TLinkHandle; var transfer: TZel2HostTransfer; var options: TZel2HostOptions;
    var outcome: TZel2HostOutcome): TStatusCode; stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostUpload';
  function Zel2HostRecover(link: TLinkHandle; var options: TZel2HostOptions;
    var outcome: TZel2HostOutcome): TStatusCode; stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostRecover';
  procedure Zel2HostCancel(var token: TZel2HostCancelToken; level: Integer);
   stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostCancel';
  function Zel2HostHoldsToken(holds: Cardinal): PAnsiChar;
   stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostHoldsToken';
  function Zel2HostStatusText(code: TStatusCode; text: PAnsiChar; size: Word): Word;
   stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostStatusText';
  function Zel2HostWriteFile(path: PAnsiChar; data: PByte; size: Cardinal; why: PAnsiChar;
    whySize: Cardinal): TStatusCode; stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostWriteFile';
  function Zel2HostVersion: Cardinal; stdcall; external ZEL2HOST_LIBRARY name 'Zel2HostVersion';

{ ZelStatusText's words for a code, as a string; Zel2HostStatusString's know the layer's codes too. }
function ZelStatusString(code: TStatusCode): AnsiString;
function Zel2HostStatusString(code: TStatusCode): AnsiString;

{ The phase mark of a transfer's result (0 when the high byte is no mark), and the step's own code. }
function ZelPhase(code: TStatusCode): TPhaseMark;
function ZelStepCode(code: TStatusCode): TStatusCode;

implementation

function ZelStatusString(code: TStatusCode): AnsiString;
var
  needed: Word;
begin
  SetLength(Result, 128);
  needed := ZelStatusText(code, PAnsiChar(Result), 128);
  if needed >= 128 then
  begin
    SetLength(Result, needed + 1);
    ZelStatusText(code, PAnsiChar(Result), needed + 1);
  end;
  SetLength(Result, needed);
end;

function Zel2HostStatusString(code: TStatusCode): AnsiString;
var
  needed: Word;
begin
  SetLength(Result, 128);
  needed := Zel2HostStatusText(code, PAnsiChar(Result), 128);
  if needed >= 128 then
  begin
    SetLength(Result, needed + 1);
    Zel2HostStatusText(code, PAnsiChar(Result), needed + 1);
  end;
  SetLength(Result, needed);
end;

function ZelPhase(code: TStatusCode): TPhaseMark;
var
  mark: Byte;
begin
  mark := code shr 8;
  if (mark = PHASE_HEADER_BLOCK) or ((mark >= PHASE_OPEN_DOWNLOAD) and (mark <= PHASE_UPLOAD_SEGMENT)) then
    Result := mark
  else
    Result := 0;
end;

function ZelStepCode(code: TStatusCode): TStatusCode;
begin
  if ZelPhase(code) <> 0 then
    Result := code and $FF
  else
    Result := code;
end;

end.
