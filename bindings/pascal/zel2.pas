{ zel2 for Delphi and Free Pascal: every export of zel2.dll (libzel2.so elsewhere) and of the host-side layer
  zel2host.dll (libzel2host.so) as a stdcall procedural variable under its own name, with the headers' records
  and constants.

  The unit loads both libraries itself when the program starts, the transport first, so that the library binds
  to that transport, exactly as the Python and .NET bindings do:
  - the library: ZEL2_LIBRARY (a path), else libzel2.so.0 or zel2.dll beside the program, else the system's
    search for it;
  - the transport: ZEL2_TRANSPORT, a path or the word sim (the simulator installed with the library: zel2/sim/
    in its folder, sim/ beside it, ../sim/ from the bin folder of the unpacked zip), else the platform's own
    search for libtravex.so or travex.dll;
  - the layer: libzel2host.so.0 or zel2host.dll from the library's folder.
  When that fails, every export raises EZel2LoadError with what was tried; Zel2Load tries again, with the
  library and the transport it is given.

  Byte, Word and Cardinal stand for uint8_t, uint16_t and uint32_t (Cardinal, not LongWord, which Delphi
  makes 64-bit on 64-bit Linux and iOS), Integer for int32_t; a var parameter passes the address of one value or
  record; PByte a byte area of the host's; PAnsiChar a zero-terminated narrow string (the library's names and
  paths in the ANSI code page on Windows; the layer's in UTF-8 everywhere). PAnsiChar, never the other one: it
  is a wide string in Delphi 2009 and later.
  stdcall is what the 32-bit DLLs export and what the layer's callbacks must be; 64-bit Windows and Linux ignore
  it. The layer's records are laid out as C lays them out: their first member is their size, which the caller
  sets (Zel2HostOptionsInit and Zel2HostTransferInit do). }
unit zel2;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  SysUtils;

const
{$IFDEF MSWINDOWS}
  ZEL2_LIBRARY = 'zel2.dll';
  ZEL2HOST_LIBRARY = 'zel2host.dll';
  ZEL2_TRANSPORT_NAME = 'travex.dll'; { the file name zel2.dll imports its transport by }
{$ELSE}
  ZEL2_LIBRARY = 'libzel2.so.0'; { the SONAMEs }
  ZEL2HOST_LIBRARY = 'libzel2host.so.0';
  ZEL2_TRANSPORT_NAME = 'libtravex.so'; { the SONAME libzel2.so.0 needs }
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

  { The library, its transport or the layer cannot be loaded; the message says what was tried and how to fix
    it. Every export raises it until they are loaded. }
  EZel2LoadError = class(Exception);

var
  { ---- Object access }

  ReadObjectReq: function(link: TLinkHandle; objectType: Byte; first, count: Word): TStatusCode; stdcall;
  ReadObjectSpecReq: function(link: TLinkHandle; objectType, extra: Byte; first, count: Word): TStatusCode; stdcall;
  ReadObjectResp: function(link: TLinkHandle; destination: PByte; bytes: Word): TStatusCode; stdcall;
  WriteObjectReq: function(link: TLinkHandle; objectType: Byte; first, count: Word; data: PByte;
    bytes: Word): TStatusCode; stdcall;
  WriteObjectSpecReq: function(link: TLinkHandle; objectType, extra: Byte; first, count: Word; data: PByte;
    bytes: Word): TStatusCode; stdcall;
  WriteObjectResp: function(link: TLinkHandle; var rec: TMessageRecord): TStatusCode; stdcall;
  ReadVarH: function(link: TLinkHandle; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  ReadTool: function(link: TLinkHandle; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  InterpoState: function(link: TLinkHandle; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  ReadObjectGr36: function(link: TLinkHandle; objectType: Byte; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  ReadObjectVarious4: function(link: TLinkHandle; objectType: Byte; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  ReadObjectAxis4: function(link: TLinkHandle; objectType: Byte; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  ReadObjectVarious2: function(link: TLinkHandle; objectType: Byte; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  ReadEndBlocDim: function(link: TLinkHandle; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  ReadProgStatus: function(link: TLinkHandle; first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  ReadLadderVar: function(link: TLinkHandle; kind, first, count: Word; destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;
  WriteVarH: function(link: TLinkHandle; first, count: Word; data: PByte): TStatusCode; stdcall;
  WriteTool: function(link: TLinkHandle; first, count: Word; data: PByte): TStatusCode; stdcall;
  WriteObjectGr36: function(link: TLinkHandle; objectType: Byte; first, count: Word;
    data: PByte): TStatusCode; stdcall;
  WriteObjectVarious4: function(link: TLinkHandle; objectType: Byte; first, count: Word;
    data: PByte): TStatusCode; stdcall;
  WriteObjectAxis4: function(link: TLinkHandle; objectType: Byte; first, count: Word;
    data: PByte): TStatusCode; stdcall;
  WriteObjectVarious2: function(link: TLinkHandle; objectType: Byte; data: PByte): TStatusCode; stdcall;
  WriteLadderVar: function(link: TLinkHandle; kind, first, count: Word; data: PByte): TStatusCode; stdcall;
  ReadLadderList: function(link: TLinkHandle; count: Word; items, destination: PByte;
    step: TExchangeStep): TStatusCode; stdcall;

  { ---- Controller services }

  OpenDirectory: function(link: TLinkHandle; var rec: TDirectoryRecord; parameter: Cardinal;
    var count: Word): TStatusCode; stdcall;
  Directory: function(link: TLinkHandle; var rec: TDirectoryRecord; var count: Word): TStatusCode; stdcall;
  CloseDirectory: function(link: TLinkHandle): TStatusCode; stdcall;
  ReadIden: function(link: TLinkHandle; var rec: TMessageRecord): TStatusCode; stdcall;
  InitPLC: function(link: TLinkHandle; parameter: Byte): TStatusCode; stdcall;
  StopPLC: function(link: TLinkHandle): TStatusCode; stdcall;
  StartPLC: function(link: TLinkHandle): TStatusCode; stdcall;
  InitNC: function(link: TLinkHandle): TStatusCode; stdcall;
  StopNC: function(link: TLinkHandle): TStatusCode; stdcall;
  StartNC: function(link: TLinkHandle): TStatusCode; stdcall;
  Restitution: function(link: TLinkHandle): TStatusCode; stdcall;
  ZelDeleteFile: function(link: TLinkHandle; programNumber: Cardinal): TStatusCode; stdcall;
  DeleteGenFile: function(link: TLinkHandle; high, middle, low: Cardinal; name: PAnsiChar): TStatusCode; stdcall;
  ReadMemoryFree: function(link: TLinkHandle; var freeMemory: Cardinal; parameter: Byte): TStatusCode; stdcall;
  MemoryReserve: function(link: TLinkHandle; first, second: Cardinal): TStatusCode; stdcall;
  WriteBloc: function(link: TLinkHandle; programNumber: Cardinal; address1, address2: Word;
    text: PAnsiChar): TStatusCode; stdcall;
  ReadBloc: function(link: TLinkHandle; programNumber: Cardinal; address1, address2: Word;
    buffer: PAnsiChar): TStatusCode; stdcall;

  { ---- Transfer sequences }

  OpenDownLoadSequence: function(link: TLinkHandle; programNumber, second: Cardinal): TStatusCode; stdcall;
  OpenWriteGenFile: function(link: TLinkHandle; high, middle, low: Cardinal; name: PAnsiChar): TStatusCode; stdcall;
  WriteDownLoadSegment: function(link: TLinkHandle; segment, bytes: Word; data: PByte): TStatusCode; stdcall;
  WriteDownLoadSegmentLong: function(link: TLinkHandle; segment, bytes: Word; data: PByte): TStatusCode; stdcall;
  CloseDownLoadSequence: function(link: TLinkHandle): TStatusCode; stdcall;
  CloseDownLoadSequenceTimeOut: function(link: TLinkHandle; timeout: TTimeOutValue): TStatusCode; stdcall;
  OpenUpLoadSequence: function(link: TLinkHandle; programNumber: Cardinal): TStatusCode; stdcall;
  OpenReadGenFile: function(link: TLinkHandle; high, middle, low: Cardinal; name: PAnsiChar): TStatusCode; stdcall;
  OpenReadGenFileTimeOut: function(link: TLinkHandle; high, middle, low: Cardinal; name: PAnsiChar;
    timeout: TTimeOutValue): TStatusCode; stdcall;
  ReadUpLoadSegReq: function(link: TLinkHandle; var segment: Word): TStatusCode; stdcall;
  ReadUpLoadSegResp: function(link: TLinkHandle; var segment: Word; var bytes: Word;
    data: PByte): TStatusCode; stdcall;
  ReadUpLoadSegment: function(link: TLinkHandle; var segment: Word; var bytes: Word;
    data: PByte): TStatusCode; stdcall;
  CloseUpLoadSequence: function(link: TLinkHandle): TStatusCode; stdcall;
  IncUINT16: function(var value: Word): PWord; stdcall;

  { ---- File transfers }

  DownLoadFile: function(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar): TStatusCode; stdcall;
  DownLoadGenFile: function(link: TLinkHandle; high, middle: Word; low: Cardinal;
    name, path: PAnsiChar): TStatusCode; stdcall;
  UpLoadFile: function(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar): TStatusCode; stdcall;
  UpLoadFileNumber: function(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar): TStatusCode; stdcall;
  UpLoadGenFile: function(link: TLinkHandle; high, middle: Word; low: Cardinal;
    name, path: PAnsiChar): TStatusCode; stdcall;
  UpLoadFileAsyn: function(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar; mode: TTransferMode;
    var segment: Word): TStatusCode; stdcall;
  UpLoadGenFileAsyn: function(link: TLinkHandle; high, middle: Word; low: Cardinal; name, path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall;
  UpLoadGenFileAsynTimeOut: function(link: TLinkHandle; high, middle: Word; low: Cardinal; name, path: PAnsiChar;
    mode: TTransferMode; var segment: Word; timeout: TTimeOutValue): TStatusCode; stdcall;
  DownLoadFileAsyn: function(link: TLinkHandle; programNumber: Cardinal; path: PAnsiChar; mode: TTransferMode;
    var segment: Word): TStatusCode; stdcall;
  DownLoadGenFileAsyn: function(link: TLinkHandle; high, middle: Word; low: Cardinal; name, path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall;
  DownLoadGenFileAsynTimeOut: function(link: TLinkHandle; high, middle: Word; low: Cardinal; name, path: PAnsiChar;
    mode: TTransferMode; var segment: Word; timeout: TTimeOutValue): TStatusCode; stdcall;
  DownLoadPPPFile: function(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar; mode: TTransferMode;
    var segment: Word): TStatusCode; stdcall;
  DownLoadPPPFile2: function(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar; start: Cardinal;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall;
  DownLoadPPPFileHSL: function(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall;
  DownLoadPPPFileHSL2: function(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar; start: Cardinal;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall;
  DownLoadPPPScript: function(link: TLinkHandle; programNumber, second: Cardinal; path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode; stdcall;
  DownLoadFileMpx: function(link: TLinkHandle; path: PAnsiChar): TStatusCode; stdcall;

  { ---- Status text }

  ZelStatusText: function(code: TStatusCode; text: PAnsiChar; size: Word): Word; stdcall;

  { ---- The layer's functions: they raise EZel2LoadError when the layer is not beside the library }

  Zel2HostOptionsInit: procedure(var options: TZel2HostOptions); stdcall;
  Zel2HostTransferInit: procedure(var transfer: TZel2HostTransfer); stdcall;
  Zel2HostDownload: function(link: TLinkHandle; var transfer: TZel2HostTransfer; var options: TZel2HostOptions;
    var outcome: TZel2HostOutcome): TStatusCode; stdcall;
  Zel2HostUpload: function(link: TLinkHandle; var transfer: TZel2HostTransfer; var options: TZel2HostOptions;
    var outcome: TZel2HostOutcome): TStatusCode; stdcall;
  Zel2HostRecover: function(link: TLinkHandle; var options: TZel2HostOptions;
    var outcome: TZel2HostOutcome): TStatusCode; stdcall;
  Zel2HostCancel: procedure(var token: TZel2HostCancelToken; level: Integer); stdcall;
  Zel2HostHoldsToken: function(holds: Cardinal): PAnsiChar; stdcall;
  Zel2HostStatusText: function(code: TStatusCode; text: PAnsiChar; size: Word): Word; stdcall;
  Zel2HostWriteFile: function(path: PAnsiChar; data: PByte; size: Cardinal; why: PAnsiChar;
    whySize: Cardinal): TStatusCode; stdcall;
  Zel2HostVersion: function: Cardinal; stdcall;

{ Loads the library, ahead of it the transport, and the layer from the library's folder: library and transport
  as ZEL2_LIBRARY and ZEL2_TRANSPORT take them ('' for those, and their defaults). The unit's initialization has
  called it with ''; again, it loads only when nothing is loaded yet, and raises EZel2LoadError when another
  library or transport is asked for than the one loaded. TZel2Link.Create calls it. }
procedure Zel2Load(const libraryPath: string = ''; const transport: string = '');
{ Raises EZel2LoadError unless the layer is loaded: every file transfer needs it. }
procedure Zel2LoadHost;
{ What was loaded: the library's path ('' when the system's search found it), the transport's ('' for the
  platform's search) and the layer's. }
function Zel2LibraryPath: string;
function Zel2TransportPath: string;
function Zel2HostPath: string;

{ ZelStatusText's words for a code, as a string; Zel2HostStatusString's know the layer's codes too. }
function ZelStatusString(code: TStatusCode): AnsiString;
function Zel2HostStatusString(code: TStatusCode): AnsiString;

{ The phase mark of a transfer's result (0 when the high byte is no mark), and the step's own code. }
function ZelPhase(code: TStatusCode): TPhaseMark;
function ZelStepCode(code: TStatusCode): TStatusCode;

implementation

{$IFNDEF MSWINDOWS}
uses
  {$IFDEF FPC}dl{$ELSE}Posix.Dlfcn{$ENDIF};
{$ENDIF}

{ ---- The platform's loader: a module by its path or name, a symbol of it, the file it came from }

type
  { A path as the platform's file functions take it: UTF-16 on Windows, the file system's bytes elsewhere. }
  TNativePath = {$IFDEF MSWINDOWS}UnicodeString{$ELSE}RawByteString{$ENDIF};

{$IFDEF MSWINDOWS}
function LoadLibraryW(name: PWideChar): Pointer; stdcall; external 'kernel32.dll' name 'LoadLibraryW';
function GetProcAddress(module: Pointer; name: PAnsiChar): Pointer; stdcall;
  external 'kernel32.dll' name 'GetProcAddress';
function GetModuleFileNameW(module: Pointer; name: PWideChar; size: Cardinal): Cardinal; stdcall;
  external 'kernel32.dll' name 'GetModuleFileNameW';
function GetEnvironmentVariableW(name, value: PWideChar; size: Cardinal): Cardinal; stdcall;
  external 'kernel32.dll' name 'GetEnvironmentVariableW';
function GetLastError: Cardinal; stdcall; external 'kernel32.dll' name 'GetLastError';

function OpenModule(const path: TNativePath; out failure: string): Pointer;
begin
  Result := LoadLibraryW(PWideChar(path));
  if Result = nil then
    failure := 'error ' + IntToStr(GetLastError);
end;

function Symbol(module: Pointer; const name: AnsiString): Pointer;
begin
  Result := GetProcAddress(module, PAnsiChar(name));
end;

function ModuleFile(module: Pointer): TNativePath;
var
  buffer: array[0..32767] of WideChar;
  size: Cardinal;
begin
  size := GetModuleFileNameW(module, @buffer[0], Length(buffer));
  if (size = 0) or (size >= Cardinal(Length(buffer))) then
    Result := ''
  else
    SetString(Result, PWideChar(@buffer[0]), size);
end;

function Environment(const name: UnicodeString): TNativePath;
var
  size: Cardinal;
begin
  size := GetEnvironmentVariableW(PWideChar(name), nil, 0);
  if size = 0 then
    Exit('');
  SetLength(Result, size);
  size := GetEnvironmentVariableW(PWideChar(name), PWideChar(Result), size);
  SetLength(Result, size);
end;
{$ELSE}
const
  LIBC = {$IFDEF FPC}'c'{$ELSE}'libc.so.6'{$ENDIF};

function popen(command, mode: PAnsiChar): Pointer; cdecl; external LIBC name 'popen';
function fgets(line: PAnsiChar; size: Integer; stream: Pointer): PAnsiChar; cdecl; external LIBC name 'fgets';
function pclose(stream: Pointer): Integer; cdecl; external LIBC name 'pclose';

function OpenModule(const path: TNativePath; out failure: string): Pointer;
begin
  { RTLD_NOW: a transport that lacks a function fails here, not at the first request. }
  Result := Pointer(dlopen(PAnsiChar(path), RTLD_NOW));
  if Result = nil then
    failure := string(AnsiString(dlerror));
end;

function Symbol(module: Pointer; const name: AnsiString): Pointer;
begin
  Result := dlsym({$IFDEF FPC}module{$ELSE}NativeUInt(module){$ENDIF}, PAnsiChar(name));
end;

{ The file of the module that holds the address. }
function ModuleFile(address: Pointer): TNativePath;
var
  info: dl_info;
begin
  Result := '';
  if (address <> nil) and ({$IFDEF FPC}dladdr(address, @info){$ELSE}dladdr(NativeUInt(address), info){$ENDIF} <> 0)
      and (info.dli_fname <> nil) then
    Result := info.dli_fname;
end;

function Environment(const name: AnsiString): TNativePath;
begin
  Result := TNativePath(GetEnvironmentVariable(string(name)));
end;
{$ENDIF}

{ ---- Where the libraries are }

var
  Loaded: Boolean = False;
  LibraryModule, HostModule, TransportModule: Pointer;
  LoadedLibrary, LoadedTransport, LoadedHost: TNativePath;
  LoadFailure: string = 'zel2 is not loaded';
  HostFailure: string = '';

function IsWindows: Boolean;
begin
  Result := PathDelim = '\';
end;

{ The file of the name in the folder; elsewhere than on Windows also the unversioned name of a build tree. }
function Beside(const folder: TNativePath; const name, unversioned: AnsiString): TNativePath;
var
  candidate: TNativePath;
begin
  Result := '';
  if folder = '' then
    Exit;
  candidate := IncludeTrailingPathDelimiter(folder) + TNativePath(name);
  if FileExists(candidate) then
    Exit(candidate);
  if not IsWindows then
  begin
    candidate := IncludeTrailingPathDelimiter(folder) + TNativePath(unversioned);
    if FileExists(candidate) then
      Exit(candidate);
  end;
end;

function ProgramFolder: TNativePath;
begin
  {$IFDEF MSWINDOWS}
  Result := ExtractFilePath(ModuleFile(nil));
  {$ELSE}
  Result := ExtractFilePath(ExpandFileName(TNativePath(ParamStr(0))));
  {$ENDIF}
end;

{ Where the system's search would find the library, when that can be told without loading it: the loader's
  path, and on Linux the loader's cache. }
function SystemLibrary: TNativePath;
const
  SEPARATOR = {$IFDEF MSWINDOWS}';'{$ELSE}':'{$ENDIF};
var
  folders, folder: TNativePath;
  at: Integer;
  {$IFNDEF MSWINDOWS}
  listing: Pointer;
  line: array[0..4095] of AnsiChar;
  text: AnsiString;
  {$ENDIF}
begin
  Result := '';
  folders := Environment({$IFDEF MSWINDOWS}'PATH'{$ELSE}'LD_LIBRARY_PATH'{$ENDIF}) + SEPARATOR;
  while folders <> '' do
  begin
    at := Pos(SEPARATOR, folders);
    folder := Copy(folders, 1, at - 1);
    Delete(folders, 1, at);
    if (folder <> '') and FileExists(IncludeTrailingPathDelimiter(folder) + TNativePath(ZEL2_LIBRARY)) then
      Exit(IncludeTrailingPathDelimiter(folder) + TNativePath(ZEL2_LIBRARY));
  end;
  {$IFNDEF MSWINDOWS}
  listing := popen('/sbin/ldconfig -p 2>/dev/null', 'r');
  if listing = nil then
    Exit;
  while fgets(@line[0], Length(line), listing) <> nil do
  begin
    text := Trim(AnsiString(PAnsiChar(@line[0])));
    at := Pos('=> ', text);
    if (Pos(ZEL2_LIBRARY + ' ', text) = 1) and (at > 0) and (Result = '') then
      Result := Copy(text, at + 3, MaxInt);
  end;
  pclose(listing);
  {$ENDIF}
end;

{ The simulator installed with the library at this path: zel2/sim/ in its folder (an install), sim/ beside it
  (the build tree, a package), ..\sim\ (the bin folder of the unpacked zip). }
function SimulatorFor(const libraryFile: TNativePath): TNativePath;
const
  PLACES: array[0..2] of AnsiString = ('zel2' + PathDelim + 'sim', 'sim', '..' + PathDelim + 'sim');
var
  folder, candidate: TNativePath;
  tried: string;
  k: Integer;
begin
  folder := IncludeTrailingPathDelimiter(ExtractFilePath(ExpandFileName(libraryFile)));
  tried := '';
  for k := Low(PLACES) to High(PLACES) do
  begin
    candidate := ExpandFileName(folder + TNativePath(PLACES[k]) + PathDelim + TNativePath(ZEL2_TRANSPORT_NAME));
    if FileExists(candidate) then
      Exit(candidate);
    if tried <> '' then
      tried := tried + ', ';
    tried := tried + string(candidate);
  end;
  raise EZel2LoadError.Create('ZEL2_TRANSPORT=sim: no simulator installed with ' + string(libraryFile)
    + '; looked for ' + tried);
end;

{ ---- Binding the exports }

{ Where an export points until its library is loaded: it never returns, so that it serves every signature. }
procedure NotLoaded; stdcall;
begin
  raise EZel2LoadError.Create(LoadFailure);
end;

procedure HostNotLoaded; stdcall;
begin
  if Loaded then
    raise EZel2LoadError.Create(HostFailure);
  raise EZel2LoadError.Create(LoadFailure);
end;

procedure Bind(var slot; const name, libraryName: AnsiString);
var
  module: Pointer;
  address: Pointer;
begin
  if libraryName = ZEL2_LIBRARY then
    module := LibraryModule
  else
    module := HostModule;
  if module = nil then
  begin
    if libraryName = ZEL2_LIBRARY then
      Pointer(slot) := @NotLoaded
    else
      Pointer(slot) := @HostNotLoaded;
    Exit;
  end;
  address := Symbol(module, name);
  if address = nil then
    raise EZel2LoadError.Create(libraryName + ' lacks the export ' + name);
  Pointer(slot) := address;
end;

{ Every export, bound to its library as loaded (or to the stub that raises). }
procedure BindAll;
begin
  Bind(ReadObjectReq, 'ReadObjectReq', ZEL2_LIBRARY);
  Bind(ReadObjectSpecReq, 'ReadObjectSpecReq', ZEL2_LIBRARY);
  Bind(ReadObjectResp, 'ReadObjectResp', ZEL2_LIBRARY);
  Bind(WriteObjectReq, 'WriteObjectReq', ZEL2_LIBRARY);
  Bind(WriteObjectSpecReq, 'WriteObjectSpecReq', ZEL2_LIBRARY);
  Bind(WriteObjectResp, 'WriteObjectResp', ZEL2_LIBRARY);
  Bind(ReadVarH, 'ReadVarH', ZEL2_LIBRARY);
  Bind(ReadTool, 'ReadTool', ZEL2_LIBRARY);
  Bind(InterpoState, 'InterpoState', ZEL2_LIBRARY);
  Bind(ReadObjectGr36, 'ReadObjectGr36', ZEL2_LIBRARY);
  Bind(ReadObjectVarious4, 'ReadObjectVarious4', ZEL2_LIBRARY);
  Bind(ReadObjectAxis4, 'ReadObjectAxis4', ZEL2_LIBRARY);
  Bind(ReadObjectVarious2, 'ReadObjectVarious2', ZEL2_LIBRARY);
  Bind(ReadEndBlocDim, 'ReadEndBlocDim', ZEL2_LIBRARY);
  Bind(ReadProgStatus, 'ReadProgStatus', ZEL2_LIBRARY);
  Bind(ReadLadderVar, 'ReadLadderVar', ZEL2_LIBRARY);
  Bind(WriteVarH, 'WriteVarH', ZEL2_LIBRARY);
  Bind(WriteTool, 'WriteTool', ZEL2_LIBRARY);
  Bind(WriteObjectGr36, 'WriteObjectGr36', ZEL2_LIBRARY);
  Bind(WriteObjectVarious4, 'WriteObjectVarious4', ZEL2_LIBRARY);
  Bind(WriteObjectAxis4, 'WriteObjectAxis4', ZEL2_LIBRARY);
  Bind(WriteObjectVarious2, 'WriteObjectVarious2', ZEL2_LIBRARY);
  Bind(WriteLadderVar, 'WriteLadderVar', ZEL2_LIBRARY);
  Bind(ReadLadderList, 'ReadLadderList', ZEL2_LIBRARY);
  Bind(OpenDirectory, 'OpenDirectory', ZEL2_LIBRARY);
  Bind(Directory, 'Directory', ZEL2_LIBRARY);
  Bind(CloseDirectory, 'CloseDirectory', ZEL2_LIBRARY);
  Bind(ReadIden, 'ReadIden', ZEL2_LIBRARY);
  Bind(InitPLC, 'InitPLC', ZEL2_LIBRARY);
  Bind(StopPLC, 'StopPLC', ZEL2_LIBRARY);
  Bind(StartPLC, 'StartPLC', ZEL2_LIBRARY);
  Bind(InitNC, 'InitNC', ZEL2_LIBRARY);
  Bind(StopNC, 'StopNC', ZEL2_LIBRARY);
  Bind(StartNC, 'StartNC', ZEL2_LIBRARY);
  Bind(Restitution, 'Restitution', ZEL2_LIBRARY);
  Bind(ZelDeleteFile, 'ZelDeleteFile', ZEL2_LIBRARY);
  Bind(DeleteGenFile, 'DeleteGenFile', ZEL2_LIBRARY);
  Bind(ReadMemoryFree, 'ReadMemoryFree', ZEL2_LIBRARY);
  Bind(MemoryReserve, 'MemoryReserve', ZEL2_LIBRARY);
  Bind(WriteBloc, 'WriteBloc', ZEL2_LIBRARY);
  Bind(ReadBloc, 'ReadBloc', ZEL2_LIBRARY);
  Bind(OpenDownLoadSequence, 'OpenDownLoadSequence', ZEL2_LIBRARY);
  Bind(OpenWriteGenFile, 'OpenWriteGenFile', ZEL2_LIBRARY);
  Bind(WriteDownLoadSegment, 'WriteDownLoadSegment', ZEL2_LIBRARY);
  Bind(WriteDownLoadSegmentLong, 'WriteDownLoadSegmentLong', ZEL2_LIBRARY);
  Bind(CloseDownLoadSequence, 'CloseDownLoadSequence', ZEL2_LIBRARY);
  Bind(CloseDownLoadSequenceTimeOut, 'CloseDownLoadSequenceTimeOut', ZEL2_LIBRARY);
  Bind(OpenUpLoadSequence, 'OpenUpLoadSequence', ZEL2_LIBRARY);
  Bind(OpenReadGenFile, 'OpenReadGenFile', ZEL2_LIBRARY);
  Bind(OpenReadGenFileTimeOut, 'OpenReadGenFileTimeOut', ZEL2_LIBRARY);
  Bind(ReadUpLoadSegReq, 'ReadUpLoadSegReq', ZEL2_LIBRARY);
  Bind(ReadUpLoadSegResp, 'ReadUpLoadSegResp', ZEL2_LIBRARY);
  Bind(ReadUpLoadSegment, 'ReadUpLoadSegment', ZEL2_LIBRARY);
  Bind(CloseUpLoadSequence, 'CloseUpLoadSequence', ZEL2_LIBRARY);
  Bind(IncUINT16, 'IncUINT16', ZEL2_LIBRARY);
  Bind(DownLoadFile, 'DownLoadFile', ZEL2_LIBRARY);
  Bind(DownLoadGenFile, 'DownLoadGenFile', ZEL2_LIBRARY);
  Bind(UpLoadFile, 'UpLoadFile', ZEL2_LIBRARY);
  Bind(UpLoadFileNumber, 'UpLoadFileNumber', ZEL2_LIBRARY);
  Bind(UpLoadGenFile, 'UpLoadGenFile', ZEL2_LIBRARY);
  Bind(UpLoadFileAsyn, 'UpLoadFileAsyn', ZEL2_LIBRARY);
  Bind(UpLoadGenFileAsyn, 'UpLoadGenFileAsyn', ZEL2_LIBRARY);
  Bind(UpLoadGenFileAsynTimeOut, 'UpLoadGenFileAsynTimeOut', ZEL2_LIBRARY);
  Bind(DownLoadFileAsyn, 'DownLoadFileAsyn', ZEL2_LIBRARY);
  Bind(DownLoadGenFileAsyn, 'DownLoadGenFileAsyn', ZEL2_LIBRARY);
  Bind(DownLoadGenFileAsynTimeOut, 'DownLoadGenFileAsynTimeOut', ZEL2_LIBRARY);
  Bind(DownLoadPPPFile, 'DownLoadPPPFile', ZEL2_LIBRARY);
  Bind(DownLoadPPPFile2, 'DownLoadPPPFile2', ZEL2_LIBRARY);
  Bind(DownLoadPPPFileHSL, 'DownLoadPPPFileHSL', ZEL2_LIBRARY);
  Bind(DownLoadPPPFileHSL2, 'DownLoadPPPFileHSL2', ZEL2_LIBRARY);
  Bind(DownLoadPPPScript, 'DownLoadPPPScript', ZEL2_LIBRARY);
  Bind(DownLoadFileMpx, 'DownLoadFileMpx', ZEL2_LIBRARY);
  Bind(ZelStatusText, 'ZelStatusText', ZEL2_LIBRARY);
  Bind(Zel2HostOptionsInit, 'Zel2HostOptionsInit', ZEL2HOST_LIBRARY);
  Bind(Zel2HostTransferInit, 'Zel2HostTransferInit', ZEL2HOST_LIBRARY);
  Bind(Zel2HostDownload, 'Zel2HostDownload', ZEL2HOST_LIBRARY);
  Bind(Zel2HostUpload, 'Zel2HostUpload', ZEL2HOST_LIBRARY);
  Bind(Zel2HostRecover, 'Zel2HostRecover', ZEL2HOST_LIBRARY);
  Bind(Zel2HostCancel, 'Zel2HostCancel', ZEL2HOST_LIBRARY);
  Bind(Zel2HostHoldsToken, 'Zel2HostHoldsToken', ZEL2HOST_LIBRARY);
  Bind(Zel2HostStatusText, 'Zel2HostStatusText', ZEL2HOST_LIBRARY);
  Bind(Zel2HostWriteFile, 'Zel2HostWriteFile', ZEL2HOST_LIBRARY);
  Bind(Zel2HostVersion, 'Zel2HostVersion', ZEL2HOST_LIBRARY);
end;

procedure Zel2Load(const libraryPath: string; const transport: string);
var
  path, chosen, located, folder, host: TNativePath;
  failure: string;
begin
  if Loaded then
  begin
    if ((libraryPath <> '') and (TNativePath(libraryPath) <> LoadedLibrary))
        or ((transport <> '') and (transport <> 'sim') and (TNativePath(transport) <> LoadedTransport)) then
      raise EZel2LoadError.Create('zel2 is already loaded from ' + string(LoadedLibrary) + ', with the transport '
        + string(LoadedTransport));
    Exit;
  end;
  path := TNativePath(libraryPath);
  if path = '' then
    path := Environment('ZEL2_LIBRARY');
  if path = '' then
    path := Beside(ProgramFolder, ZEL2_LIBRARY, 'libzel2.so');
  chosen := TNativePath(transport);
  if chosen = '' then
    chosen := Environment('ZEL2_TRANSPORT');
  if chosen = 'sim' then
  begin
    located := path;
    if located = '' then
      located := SystemLibrary;
    if located = '' then
      raise EZel2LoadError.Create('ZEL2_TRANSPORT=sim: ' + ZEL2_LIBRARY + ' is not beside the program, in '
        + 'LD_LIBRARY_PATH nor known to ldconfig, so its simulator cannot be found; name the library with '
        + 'ZEL2_LIBRARY');
    chosen := SimulatorFor(located);
  end;
  TransportModule := nil;
  if chosen <> '' then
  begin
    if IsWindows and not SameText(string(ExtractFileName(chosen)), ZEL2_TRANSPORT_NAME) then
      raise EZel2LoadError.Create('transport ' + string(chosen) + ': zel2.dll binds only to a file named travex.dll');
    TransportModule := OpenModule(ExpandFileName(chosen), failure);
    if TransportModule = nil then
      raise EZel2LoadError.Create('transport ' + string(chosen) + ' cannot be loaded: ' + failure);
  end;
  if path <> '' then
    LibraryModule := OpenModule(ExpandFileName(path), failure)
  else
    LibraryModule := OpenModule(ZEL2_LIBRARY, failure);
  if LibraryModule = nil then
  begin
    if path = '' then
      path := ZEL2_LIBRARY;
    if chosen <> '' then
      failure := failure + ' (the transport was loaded first: on Linux its SONAME must be libtravex.so)'
    else
      failure := failure + '; install the controller''s transport, set ZEL2_TRANSPORT to its path, or try the '
        + 'simulator with ZEL2_TRANSPORT=sim';
    raise EZel2LoadError.Create(string(path) + ' cannot be loaded: ' + failure);
  end;
  { The library binds to a transport loaded first only under the name it needs. }
  if (TransportModule <> nil) and not IsWindows
      and (Symbol(TransportModule, 'travex_send') <> Symbol(LibraryModule, 'travex_send')) then
    raise EZel2LoadError.Create(string(path) + ' bound to another libtravex.so than the transport ' + string(chosen)
      + ': its SONAME must be libtravex.so');
  { The layer that belongs to this library: the one beside it, never another found elsewhere. }
  if path <> '' then
    folder := ExtractFilePath(ExpandFileName(path))
  else
    {$IFDEF MSWINDOWS}
    folder := ExtractFilePath(ModuleFile(LibraryModule));
    {$ELSE}
    folder := ExtractFilePath(ModuleFile(Symbol(LibraryModule, 'ZelStatusText')));
    {$ENDIF}
  host := Beside(folder, ZEL2HOST_LIBRARY, 'libzel2host.so');
  HostModule := nil;
  HostFailure := '';
  if host <> '' then
  begin
    HostModule := OpenModule(host, failure);
    if HostModule = nil then
      HostFailure := string(host) + ' cannot be loaded: ' + failure;
  end
  else
    HostFailure := 'the transfer layer ' + ZEL2HOST_LIBRARY + ' is not beside ' + string(path) + ': every file '
      + 'transfer needs it';
  try
    BindAll;
  except
    LibraryModule := nil;
    HostModule := nil;
    BindAll;
    raise;
  end;
  LoadedLibrary := path;
  LoadedTransport := chosen;
  LoadedHost := host;
  Loaded := True;
end;

procedure Zel2LoadHost;
begin
  Zel2Load;
  if HostModule = nil then
    raise EZel2LoadError.Create(HostFailure);
end;

function Zel2LibraryPath: string;
begin
  Result := string(LoadedLibrary);
end;

function Zel2TransportPath: string;
begin
  Result := string(LoadedTransport);
end;

function Zel2HostPath: string;
begin
  Result := string(LoadedHost);
end;

{ ---- Reading results }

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
  { Without the layer, the library's words, which cover every code but the layer's own. }
  if HostModule = nil then
    Exit(ZelStatusString(code));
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

initialization
  { Every export raises EZel2LoadError until it is bound; then the libraries the environment names. }
  BindAll;
  try
    Zel2Load;
  except
    on failure: EZel2LoadError do
      LoadFailure := failure.Message;
  end;
end.
