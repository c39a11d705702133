{ zel2 for Delphi and Free Pascal: TZel2Link, a class over the unit zel2, with the exception EZel2Error.

  A failed call raises EZel2Error (Code, Text, Phase, Status). Every download and upload goes through the
  host-side layer zel2host, which holds the rules of a safe transfer: it reads the local file once into a private
  copy, backs up the controller's copy of the target before the first request, reads the target back after
  sending, and settles a failure or a stop by what it reads back, never by the result code alone; an upload
  goes into a private part file beside the target. What the controller holds afterwards is the outcome's
  ControllerHolds token ('verified', 'unverified', 'unchanged', 'nothing_stored', 'stored_despite_error',
  'stored_differs', 'restored', 'deleted', 'partial_kept', 'unknown'): a transfer returns its outcome, and a
  failure carries it in EZel2Error.Outcome.

  Paths are UnicodeString and go to the layer as UTF-8, so that a name outside the ANSI code page works on
  Windows. Names of designated files are PAnsiChar: nil sends none, '' an empty one. }
unit zel2link;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  SysUtils, zel2;

const
  ZEL2_SEGMENT_BYTES = 122; { file bytes of one download or upload segment }
  ZEL2_READ_BYTES = 126;    { data bytes one ReadObjectResp can deliver }

type
  { What came of a transfer: the layer's outcome record, its texts decoded. }
  TZel2Outcome = record
    Returned: TStatusCode;     { what the layer returned: 0, the failing step's code, or a ZH_ERR_ code }
    Code: TStatusCode;         { the library's code of the step that failed, with its phase mark; 0 }
    Phase: TPhaseMark;         { PHASE_ mark of that step; 0 when none or unknown }
    Stage: Cardinal;           { ZH_STAGE_ where it ended }
    Holds: Cardinal;           { ZH_HOLDS_ }
    ControllerHolds: AnsiString; { the token of Holds; '' for an upload }
    Bytes: Cardinal;           { bytes the controller accepted (download) or delivered (upload) }
    Segments: Cardinal;
    Resends: Cardinal;
    Stopped: Boolean;          { Cancel, or a handler's exception, stopped it }
    ReadBackKnown: Boolean;    { ReadBackSize holds the size read back }
    ReadBackSize: Cardinal;
    Programs: Cardinal;        { programs the transfer covered }
    SentSha256: AnsiString;    { of what the controller should hold; '' when not computed }
    ReadSha256: AnsiString;    { of what was read back; '' when nothing was }
    BackupPath: UnicodeString; { the backup taken, '' for none }
    IntentPath: UnicodeString; { an intent record left behind, '' once settled }
    Message: UnicodeString;    { what happened, in one line }
    Difference: UnicodeString; { the first differing line of both sides, when they differ }
  end;

  { A call that did not succeed. Phase is the PHASE_ mark of the failing step, or 0; Status that step's own code.
    A transfer's error carries its Outcome, whose message ends the error's; HandlerError is the exception that
    a progress or log handler raised, which stopped the transfer ('' for none). }
  EZel2Error = class(Exception)
  private
    FCall: AnsiString;
    FCode: TStatusCode;
    FText: AnsiString;
    FPhase: TPhaseMark;
    FStatus: TStatusCode;
    FOutcome: TZel2Outcome;
    FHandlerError: string;
    function GetControllerHolds: AnsiString;
  public
    constructor CreateCode(const call: AnsiString; code: TStatusCode; phased: Boolean);
    constructor CreateOutcome(const call: AnsiString; const outcome: TZel2Outcome; const handlerError: string);
    property Call: AnsiString read FCall;
    property Code: TStatusCode read FCode;
    property Text: AnsiString read FText;
    property Phase: TPhaseMark read FPhase;
    property Status: TStatusCode read FStatus;
    property Outcome: TZel2Outcome read FOutcome;
    property ControllerHolds: AnsiString read GetControllerHolds;
    property HandlerError: string read FHandlerError;
  end;

  { Called at each step of a transfer: the stage (ZH_STAGE_), bytes and segments done and the totals. An exception
    raised in a handler stops the transfer, which is then settled, and comes back as EZel2Error.HandlerError. }
  TZel2ProgressEvent = procedure(const progress: TZel2HostProgress) of object;
  { Each decision of the layer (backup taken, verified, restored, deleted ...) as a line. }
  TZel2LogEvent = procedure(const line: UnicodeString) of object;

  { How a transfer is made. DefaultOptions gives the defaults, the tool's: Backup and Verify on,
    RestoreOnMismatch and KeepPartial off, no handlers, the layer's state folder, "no such program" 0x20. }
  TZel2Options = record
    Backup: Boolean;            { read the controller's copy before a download, to settle a failure by it }
    Verify: Boolean;            { read the target back after a successful download }
    RestoreOnMismatch: Boolean; { put the earlier copy back when a successful download reads back otherwise }
    KeepPartial: Boolean;       { keep a cut-off copy (partial_kept) instead of restoring or deleting it }
    Progress: TZel2ProgressEvent;
    Log: TZel2LogEvent;
    StateDir: UnicodeString;    { where backups and intent records go; '' for the layer's choice }
    AbsentStatus: Cardinal;     { the controller's status for "no such program"; 0 for the layer's, 0x20 }
    KeepBackups: Cardinal;      { backups kept per target; 0 for the layer's, 10 }
  end;

  { The identification as the project's simulator lays it out; a controller's own may differ. }
  TZel2SimulatorIdentity = record
    Name: AnsiString;
    VersionMajor, VersionMinor: Byte;
    PlcRunning, NcRunning: Boolean;
    LinkLow: Word;
  end;

  { A directory entry's raw bytes, in the controller's layout. }
  TZel2Entry = array[0..7] of Byte;
  TZel2Entries = array of TZel2Entry;

  { A directory entry as the project's simulator lays it out: program number, then size. }
  TZel2SimulatorEntry = record
    ProgramNumber: Cardinal;
    Size: Cardinal;
  end;

  { One item of ReadLadderList: an object number and a kind (object type shl 8 or letter). }
  TZel2LadderItem = record
    Number: Word;
    Kind: Word;
  end;

  { One segment of a sequence upload: the number the controller delivered, its data, whether it is the last. }
  TZel2UploadSegment = record
    Number: Word;
    Data: TBytes;
    Last: Boolean;
  end;

  { One link to a controller. Make one call at a time per link; Cancel may come from any thread. The layer holds
    a lock per stepwise export for a whole transfer, so that threads driving the same export on different links
    take turns, and refuses a transfer started from inside one of its handlers (ZH_ERR_REENTERED). }
  TZel2Link = class
  private
    FHandle: TLinkHandle;
    FCancel: TZel2HostCancelToken;
    procedure Check(const call: AnsiString; code: TStatusCode; phased: Boolean = False);
    function Run(const call: AnsiString; direction: Integer; var transfer: TZel2HostTransfer;
      const options: TZel2Options): TZel2Outcome;
  public
    { Raises EZel2LoadError when the library or its transport could not be loaded (see the unit zel2). }
    constructor Create(handle: TLinkHandle);

    { ---- Object access }
    { ReadObjectReq (ReadObjectSpecReq with extra), then ReadObjectResp: size data bytes, at most 126
      (ZEL2_READ_BYTES; more raises ERangeError before the request goes). }
    function ReadObjects(objectType: Byte; first, count, size: Word): TBytes; overload;
    function ReadObjects(objectType, extra: Byte; first, count, size: Word): TBytes; overload;
    { WriteObjectReq (WriteObjectSpecReq with extra), then WriteObjectResp. }
    procedure WriteObjects(objectType: Byte; first, count: Word; const data: array of Byte); overload;
    procedure WriteObjects(objectType, extra: Byte; first, count: Word; const data: array of Byte); overload;
    { H variables, signed 32-bit, four per call; a run beyond H65535 raises ERangeError before any call. }
    procedure ReadH(first: Word; count: Word; var values: array of Integer);
    procedure WriteH(first: Word; const values: array of Integer);
    { Typed objects: count objects of the export's size (tools 28, interpolation 16, Gr36 36, Various4 4,
      Various2 one of 2, end-of-block dimensions 44, program status 22, ladder variables their letter's). A
      write's data must be exactly that long (EArgumentException). }
    function ReadTools(first, count: Word): TBytes;
    procedure WriteTools(first, count: Word; const data: array of Byte);
    function InterpolationState(first, count: Word): TBytes;
    function ReadGr36(objectType: Byte; first, count: Word): TBytes;
    procedure WriteGr36(objectType: Byte; first, count: Word; const data: array of Byte);
    function ReadVarious4(objectType: Byte; first, count: Word): TBytes;
    procedure WriteVarious4(objectType: Byte; first, count: Word; const data: array of Byte);
    function ReadVarious2(objectType: Byte): TBytes;
    procedure WriteVarious2(objectType: Byte; const data: array of Byte);
    function EndOfBlockDimensions(first, count: Word): TBytes;
    function ProgramStatus(first, count: Word): TBytes;
    { Bytes of one ladder variable of this kind: letter 'A' 2, 'B' 4, else 1. }
    class function LadderSize(kind: Word): Integer;
    function ReadLadder(kind, first, count: Word): TBytes;
    procedure WriteLadder(kind, first, count: Word; const data: array of Byte);
    { The variables' bytes, one after another, each of its letter's size. }
    function ReadLadderList(const items: array of TZel2LadderItem): TBytes;

    { ---- Commands and identification }
    function Identify: TMessageRecord;
    class function SimulatorIdentity(const reply: TMessageRecord): TZel2SimulatorIdentity;
    procedure InitPlc(parameter: Byte = 0);
    procedure StopPlc;
    procedure StartPlc;
    procedure InitNc;
    procedure StopNc;
    procedure StartNc;
    procedure Restitution;

    { ---- Directory, files, memory, blocks }
    { OpenDirectory, then Directory while a batch is full (15 entries), then CloseDirectory, also on a failure. }
    function Directory(parameter: Cardinal = 0): TZel2Entries;
    class function SimulatorEntry(const entry: TZel2Entry): TZel2SimulatorEntry;
    procedure Delete(programNumber: Cardinal);
    procedure DeleteGeneric(high, middle, low: Cardinal; name: PAnsiChar = nil);
    function MemoryFree(parameter: Byte = 0): Cardinal;
    procedure ReserveMemory(first: Cardinal; second: Cardinal = 0);
    function ReadBlock(programNumber: Cardinal; address1, address2: Word): AnsiString;
    procedure WriteBlock(programNumber: Cardinal; address1, address2: Word; const text: AnsiString);

    { ---- Sequences, one request per call }
    procedure OpenDownload(programNumber: Cardinal; second: Cardinal = 0);
    procedure OpenDownloadGeneric(high, middle, low: Cardinal; name: PAnsiChar = nil);
    { WriteDownLoadSegment (WriteDownLoadSegmentLong with longSegment): True when the controller asks for the
      segment again. }
    function WriteSegment(segment: Word; const data: array of Byte; longSegment: Boolean = False): Boolean;
    procedure CloseDownload;
    procedure CloseDownloadTimeOut(timeout: TTimeOutValue);
    procedure OpenUpload(programNumber: Cardinal);
    procedure OpenUploadGeneric(high, middle, low: Cardinal; name: PAnsiChar = nil);
    procedure OpenUploadGenericTimeOut(high, middle, low: Cardinal; name: PAnsiChar; timeout: TTimeOutValue);
    function ReadSegment(segment: Word): TZel2UploadSegment;
    procedure CloseUpload;

    { ---- Downloads, through the layer. Each form without options uses DefaultOptions. A success returns the
      outcome (ControllerHolds 'verified', or 'unverified' without Verify); anything else raises EZel2Error with
      it. An empty path, or one with a zero character or a lone surrogate, raises EArgumentException before
      anything is sent. }
    { DownLoadFile: what the controller holds is the file, plus a line feed when its size is a multiple of 122 or
      it does not end in one. One call: a stop takes effect when it returns. }
    function Download(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome; overload;
    function Download(programNumber: Cardinal; const path: UnicodeString;
      const options: TZel2Options): TZel2Outcome; overload;
    { DownLoadGenFile: a file named by its designation, its bytes unchanged, in one call. }
    function DownloadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar;
      const path: UnicodeString): TZel2Outcome; overload;
    function DownloadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
      const options: TZel2Options): TZel2Outcome; overload;
    { DownLoadFileAsyn, a segment at a time. The header rule: in segment 1 the library drops everything up to and
      including the byte after the first CR that follows the first '%' (searching the first 122-byte chunk,
      stopping at a zero byte); that is exactly a '%' header line only when the file begins with a '%' line
      ending in CR LF. }
    function DownloadStepwise(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome; overload;
    function DownloadStepwise(programNumber: Cardinal; const path: UnicodeString;
      const options: TZel2Options): TZel2Outcome; overload;
    { DownLoadGenFileAsyn (DownloadGenericTimeOut: DownLoadGenFileAsynTimeOut): the file's bytes unchanged. }
    function DownloadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar;
      const path: UnicodeString): TZel2Outcome; overload;
    function DownloadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
      const options: TZel2Options): TZel2Outcome; overload;
    function DownloadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
      timeout: TTimeOutValue): TZel2Outcome; overload;
    function DownloadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
      timeout: TTimeOutValue; const options: TZel2Options): TZel2Outcome; overload;
    { DownLoadPPPFile (DownLoadPPPFileHSL with longSegments, 975 bytes a segment): a segment asked for again is
      resent, at most maxResends times in a row (1 or more, else ERangeError); one more aborts the download.
      DownloadPartProgramFrom reads from a start position, from 1 (DownLoadPPPFile2, DownLoadPPPFileHSL2). The
      header rule of DownloadStepwise holds on the first chunk read. A non-zero second open value turns the
      backup, the verification and the settling off: the outcome is then 'unverified' or 'unknown'. }
    function DownloadPartProgram(programNumber: Cardinal; const path: UnicodeString; maxResends: Integer = 10;
      second: Cardinal = 0; longSegments: Boolean = False): TZel2Outcome; overload;
    function DownloadPartProgram(programNumber: Cardinal; const path: UnicodeString; const options: TZel2Options;
      maxResends: Integer = 10; second: Cardinal = 0; longSegments: Boolean = False): TZel2Outcome; overload;
    function DownloadPartProgramFrom(programNumber: Cardinal; const path: UnicodeString; start: Cardinal;
      maxResends: Integer = 10; second: Cardinal = 0; longSegments: Boolean = False): TZel2Outcome; overload;
    function DownloadPartProgramFrom(programNumber: Cardinal; const path: UnicodeString; start: Cardinal;
      const options: TZel2Options; maxResends: Integer = 10; second: Cardinal = 0;
      longSegments: Boolean = False): TZel2Outcome; overload;
    { DownLoadFileMpx: every program of a file that holds several, each backed up before and settled on its own.
      One call. }
    function DownloadMpx(const path: UnicodeString): TZel2Outcome; overload;
    function DownloadMpx(const path: UnicodeString; const options: TZel2Options): TZel2Outcome; overload;
    { DownLoadPPPScript: the files, one after another, in one download sequence (at least one file, else
      EArgumentException). }
    function DownloadScript(programNumber: Cardinal; const paths: array of UnicodeString; second: Cardinal = 0;
      maxResends: Integer = 10): TZel2Outcome; overload;
    function DownloadScript(programNumber: Cardinal; const paths: array of UnicodeString;
      const options: TZel2Options; second: Cardinal = 0; maxResends: Integer = 10): TZel2Outcome; overload;

    { ---- Uploads, through the layer: into a private part file beside path, renamed over it only when the whole
      file came, keeping the earlier file's mode; a FIFO, a character device or '-' (standard output) gets the
      bytes once the upload has succeeded. A path that is a symbolic link, a folder or not writable is refused
      before the first request. A failure or a stop leaves the earlier file as it was. }
    { UpLoadFile (UploadGenericWhole: UpLoadGenFile): in one call, which stops when it returns. }
    function UploadWhole(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome; overload;
    function UploadWhole(programNumber: Cardinal; const path: UnicodeString;
      const options: TZel2Options): TZel2Outcome; overload;
    function UploadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar;
      const path: UnicodeString): TZel2Outcome; overload;
    function UploadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
      const options: TZel2Options): TZel2Outcome; overload;
    { UpLoadFileAsyn (UploadGeneric: UpLoadGenFileAsyn, UploadGenericTimeOut: UpLoadGenFileAsynTimeOut), a segment
      at a time. }
    function Upload(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome; overload;
    function Upload(programNumber: Cardinal; const path: UnicodeString;
      const options: TZel2Options): TZel2Outcome; overload;
    function UploadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar;
      const path: UnicodeString): TZel2Outcome; overload;
    function UploadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
      const options: TZel2Options): TZel2Outcome; overload;
    function UploadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
      timeout: TTimeOutValue): TZel2Outcome; overload;
    function UploadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
      timeout: TTimeOutValue; const options: TZel2Options): TZel2Outcome; overload;
    { UpLoadFileNumber: the program's first block as the first line, then the program. }
    function UploadWithHeader(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome; overload;
    function UploadWithHeader(programNumber: Cardinal; const path: UnicodeString;
      const options: TZel2Options): TZel2Outcome; overload;

    { Settles what a process that ended mid-transfer left on this link (a link of ZH_ALL_LINKS: on every link),
      by its intent records. Raises EZel2Error when one could not be settled. }
    function Recover: TZel2Outcome; overload;
    function Recover(const options: TZel2Options): TZel2Outcome; overload;

    { Stops the transfer running on this link, from any thread: between two exchanges, then settled (settle False:
      the settling is skipped, and the outcome says what may be left). A whole-file call stops when it returns. }
    procedure Cancel(settle: Boolean = True);

    property Handle: TLinkHandle read FHandle;
  end;

{ The tool's defaults: Backup and Verify on, RestoreOnMismatch and KeepPartial off. }
function DefaultOptions: TZel2Options;

implementation

function DefaultOptions: TZel2Options;
begin
  Result.Backup := True;
  Result.Verify := True;
  Result.RestoreOnMismatch := False;
  Result.KeepPartial := False;
  Result.Progress := nil;
  Result.Log := nil;
  Result.StateDir := '';
  Result.AbsentStatus := 0;
  Result.KeepBackups := 0;
end;

constructor EZel2Error.CreateCode(const call: AnsiString; code: TStatusCode; phased: Boolean);
begin
  FCall := call;
  FCode := code;
  FText := Zel2HostStatusString(code);
  if phased then
    FPhase := ZelPhase(code)
  else
    FPhase := 0;
  if FPhase <> 0 then
    FStatus := code and $FF
  else
    FStatus := code;
  FHandlerError := '';
  FOutcome.Returned := code;
  FOutcome.Code := code;
  FOutcome.Phase := FPhase;
  inherited Create(Format('%s: %s (code %d, 0x%.4X)', [call, FText, code, code]));
end;

constructor EZel2Error.CreateOutcome(const call: AnsiString; const outcome: TZel2Outcome;
  const handlerError: string);
var
  message_: string;
begin
  FCall := call;
  FCode := outcome.Returned;
  FText := Zel2HostStatusString(outcome.Returned);
  FPhase := outcome.Phase;
  if FPhase <> 0 then
    FStatus := outcome.Code and $FF
  else if outcome.Code <> 0 then
    FStatus := outcome.Code
  else
    FStatus := outcome.Returned;
  FOutcome := outcome;
  FHandlerError := handlerError;
  { A stop by a handler begins with it: the layer's result may be a success, when the transfer had ended. }
  if handlerError <> '' then
    message_ := Format('%s: stopped by the handler''s %s (the layer returned %s, code %d, 0x%.4X)',
      [call, handlerError, FText, FCode, FCode])
  else
    message_ := Format('%s: %s (code %d, 0x%.4X)', [call, FText, FCode, FCode]);
  if outcome.Message <> '' then
    message_ := message_ + ': ' + string(outcome.Message);
  inherited Create(message_);
end;

function EZel2Error.GetControllerHolds: AnsiString;
begin
  Result := FOutcome.ControllerHolds;
end;

{ ---- Through the layer ------------------------------------------------------------------------------------------ }

type
  { What the layer's callbacks reach through their user pointer. }
  TCallContext = record
    Options: ^TZel2Options;
    Token: PZel2HostCancelToken;
    HandlerError: string;
  end;
  PCallContext = ^TCallContext;

procedure HandlerFailed(context: PCallContext; const why: string);
begin
  if context^.HandlerError = '' then
    context^.HandlerError := why;
  Zel2HostCancel(context^.Token^, 1);
end;

{ The handlers' exceptions stay on this side: none may unwind through the layer. }
procedure ProgressCallback(user: Pointer; progress: PZel2HostProgress); stdcall;
var
  context: PCallContext;
begin
  context := user;
  try
    context^.Options^.Progress(progress^);
  except
    on error: Exception do
      HandlerFailed(context, error.ClassName + ': ' + error.Message);
  else
    HandlerFailed(context, 'exception');
  end;
end;

procedure LogCallback(user: Pointer; line: PAnsiChar); stdcall;
var
  context: PCallContext;
begin
  context := user;
  try
    context^.Options^.Log(UTF8Decode(RawByteString(line)));
  except
    on error: Exception do
      HandlerFailed(context, error.ClassName + ': ' + error.Message);
  else
    HandlerFailed(context, 'exception');
  end;
end;

{ A zero-terminated text field of the outcome record. }
function FieldText(const field: array of AnsiChar): RawByteString;
var
  k: Integer;
begin
  k := 0;
  while (k <= High(field)) and (field[k] <> #0) do
    Inc(k);
  SetString(Result, PAnsiChar(@field[0]), k);
end;

function Decoded(const outcome: TZel2HostOutcome): TZel2Outcome;
begin
  Result.Returned := outcome.result;
  Result.Code := outcome.code;
  Result.Phase := outcome.phase;
  Result.Stage := outcome.stage;
  Result.Holds := outcome.holds;
  Result.ControllerHolds := FieldText(outcome.holdsToken);
  Result.Bytes := outcome.bytes;
  Result.Segments := outcome.segments;
  Result.Resends := outcome.resends;
  Result.Stopped := outcome.stopped <> 0;
  Result.ReadBackKnown := outcome.readBackKnown <> 0;
  Result.ReadBackSize := outcome.readBackSize;
  Result.Programs := outcome.programs;
  Result.SentSha256 := FieldText(outcome.sentSha256);
  Result.ReadSha256 := FieldText(outcome.readSha256);
  Result.BackupPath := UTF8Decode(FieldText(outcome.backupPath));
  Result.IntentPath := UTF8Decode(FieldText(outcome.intentPath));
  Result.Message := UTF8Decode(FieldText(outcome.message));
  Result.Difference := UTF8Decode(FieldText(outcome.difference));
end;

{ A path as the layer takes it, UTF-8; one that would name another file once encoded, or none, is refused. }
function Utf8Path(const call: AnsiString; const path: UnicodeString): UTF8String;
var
  k: Integer;
  unit_: Word;
begin
  if path = '' then
    raise EArgumentException.CreateFmt('%s: no local file named', [call]);
  k := 1;
  while k <= Length(path) do
  begin
    unit_ := Ord(path[k]);
    if unit_ = 0 then
      raise EArgumentException.CreateFmt('%s: a path with a zero character', [call]);
    if (unit_ >= $D800) and (unit_ <= $DBFF) and (k < Length(path)) and (Ord(path[k + 1]) >= $DC00)
      and (Ord(path[k + 1]) <= $DFFF) then
      Inc(k)
    else if (unit_ >= $D800) and (unit_ <= $DFFF) then
      raise EArgumentException.CreateFmt('%s: a path with a lone surrogate (U+%.4X)', [call, unit_]);
    Inc(k);
  end;
  Result := UTF8Encode(path);
end;

function NewTransfer(form: Cardinal): TZel2HostTransfer;
begin
  Zel2HostTransferInit(Result);
  Result.form := form;
end;

procedure Designate(var t: TZel2HostTransfer; high, middle, low: Cardinal; name: PAnsiChar);
begin
  t.high := high; t.middle := middle; t.low := low;
  t.name := name;
end;

function Resends(const call: AnsiString; maxResends: Integer): Cardinal;
begin
  if maxResends < 1 then
    raise ERangeError.CreateFmt('%s: maxResends is %d, not 1 or more', [call, maxResends]);
  Result := maxResends;
end;

{ The layer's options from the binding's, its cancel token the link's, reset for this transfer. }
const
  TO_CONTROLLER = 0;
  FROM_CONTROLLER = 1;
  SETTLE_INTENTS = 2;

function TZel2Link.Run(const call: AnsiString; direction: Integer; var transfer: TZel2HostTransfer;
  const options: TZel2Options): TZel2Outcome;
var
  native: TZel2HostOptions;
  outcome: TZel2HostOutcome;
  context: TCallContext;
  stateDir: UTF8String;
  code: TStatusCode;
begin
  Zel2HostOptionsInit(native);
  if not options.Backup then
    native.flags := native.flags or ZH_NO_BACKUP;
  if not options.Verify then
    native.flags := native.flags or ZH_NO_VERIFY;
  if options.RestoreOnMismatch then
    native.flags := native.flags or ZH_RESTORE_ON_MISMATCH;
  if options.KeepPartial then
    native.flags := native.flags or ZH_KEEP_PARTIAL;
  if options.StateDir <> '' then
  begin
    stateDir := Utf8Path(call, options.StateDir);
    native.stateDir := PAnsiChar(stateDir);
  end;
  if options.AbsentStatus <> 0 then
    native.absentStatus := options.AbsentStatus;
  if options.KeepBackups <> 0 then
    native.keepBackups := options.KeepBackups;
  context.Options := @options;
  context.Token := @FCancel;
  context.HandlerError := '';
  native.user := @context;
  if Assigned(options.Progress) then
    native.progress := ProgressCallback;
  if Assigned(options.Log) then
    native.log := LogCallback;
  FCancel.level := 0;
  native.cancel := @FCancel;
  FillChar(outcome, SizeOf(outcome), 0);
  outcome.size := SizeOf(outcome);
  case direction of
    TO_CONTROLLER: code := Zel2HostDownload(FHandle, transfer, native, outcome);
    FROM_CONTROLLER: code := Zel2HostUpload(FHandle, transfer, native, outcome);
  else
    code := Zel2HostRecover(FHandle, native, outcome);
  end;
  Result := Decoded(outcome);
  Result.Returned := code;
  if (code <> ZEL_OK) or (context.HandlerError <> '') then
    raise EZel2Error.CreateOutcome(call, Result, context.HandlerError);
end;

procedure TZel2Link.Cancel(settle: Boolean);
begin
  if settle then
    Zel2HostCancel(FCancel, 1)
  else
    Zel2HostCancel(FCancel, 2);
end;

{ ---- The link ------------------------------------------------------------------------------------------------- }

constructor TZel2Link.Create(handle: TLinkHandle);
begin
  Zel2Load;
  inherited Create;
  FHandle := handle;
  FCancel.level := 0;
end;

procedure TZel2Link.Check(const call: AnsiString; code: TStatusCode; phased: Boolean);
begin
  if code <> ZEL_OK then
    raise EZel2Error.CreateCode(call, code, phased);
end;

function Area(size: Integer): TBytes;
begin
  Result := nil;
  SetLength(Result, size + 1); { never empty: the library gets an address even for no bytes }
end;

function Cut(const area: TBytes; size: Integer): TBytes;
begin
  Result := System.Copy(area, 0, size);
end;

function Address(const data: array of Byte): PByte;
begin
  if Length(data) = 0 then
    Result := nil
  else
    Result := @data[0];
end;

{ The export reads size * count bytes, whatever the host passed: data of another length is refused here. }
procedure Sized(const call: AnsiString; size, count: Integer; const data: array of Byte);
begin
  if Length(data) <> size * count then
    raise EArgumentException.CreateFmt('%s: %d objects of %d bytes need %d bytes of data, not %d',
      [call, count, size, size * count, Length(data)]);
end;

{ The reply's room, checked before the request goes: a refused ReadObjectResp would leave its reply unread and
  the link out of step. }
procedure ReadRoom(const call: AnsiString; size: Word);
begin
  if size > ZEL2_READ_BYTES then
    raise ERangeError.CreateFmt('%s: %d data bytes, more than one reply holds (%d)', [call, size, ZEL2_READ_BYTES]);
end;

function TZel2Link.ReadObjects(objectType: Byte; first, count, size: Word): TBytes;
var
  data: TBytes;
begin
  ReadRoom('ReadObjectReq', size);
  Check('ReadObjectReq', ReadObjectReq(FHandle, objectType, first, count));
  data := Area(size);
  Check('ReadObjectResp', ReadObjectResp(FHandle, @data[0], size));
  Result := Cut(data, size);
end;

function TZel2Link.ReadObjects(objectType, extra: Byte; first, count, size: Word): TBytes;
var
  data: TBytes;
begin
  ReadRoom('ReadObjectSpecReq', size);
  Check('ReadObjectSpecReq', ReadObjectSpecReq(FHandle, objectType, extra, first, count));
  data := Area(size);
  Check('ReadObjectResp', ReadObjectResp(FHandle, @data[0], size));
  Result := Cut(data, size);
end;

procedure TZel2Link.WriteObjects(objectType: Byte; first, count: Word; const data: array of Byte);
var
  rec: TMessageRecord;
begin
  Check('WriteObjectReq', WriteObjectReq(FHandle, objectType, first, count, Address(data), Length(data)));
  FillChar(rec, SizeOf(rec), 0);
  Check('WriteObjectResp', WriteObjectResp(FHandle, rec));
end;

procedure TZel2Link.WriteObjects(objectType, extra: Byte; first, count: Word; const data: array of Byte);
var
  rec: TMessageRecord;
begin
  Check('WriteObjectSpecReq', WriteObjectSpecReq(FHandle, objectType, extra, first, count, Address(data),
    Length(data)));
  FillChar(rec, SizeOf(rec), 0);
  Check('WriteObjectResp', WriteObjectResp(FHandle, rec));
end;

procedure TZel2Link.ReadH(first: Word; count: Word; var values: array of Integer);
var
  at, step: Integer;
  area_: array[0..3] of Integer;
begin
  if (count > Length(values)) or (Integer(first) + count - 1 > $FFFF) then
    raise ERangeError.CreateFmt('H%d to H%d: beyond H65535 or the array', [first, Integer(first) + count - 1]);
  at := 0;
  while at < count do
  begin
    step := count - at;
    if step > 4 then
      step := 4;
    Check('ReadVarH', ReadVarH(FHandle, first + at, step, @area_[0], ZEL_STEP_BOTH));
    Move(area_[0], values[at], 4 * step);
    Inc(at, step);
  end;
end;

procedure TZel2Link.WriteH(first: Word; const values: array of Integer);
var
  at, step: Integer;
  area_: array[0..3] of Integer;
begin
  if Integer(first) + Length(values) - 1 > $FFFF then
    raise ERangeError.CreateFmt('H%d to H%d lie beyond H65535', [first, Integer(first) + Length(values) - 1]);
  at := 0;
  while at < Length(values) do
  begin
    step := Length(values) - at;
    if step > 4 then
      step := 4;
    Move(values[at], area_[0], 4 * step);
    Check('WriteVarH', WriteVarH(FHandle, first + at, step, @area_[0]));
    Inc(at, step);
  end;
end;

function TZel2Link.ReadTools(first, count: Word): TBytes;
var
  data: TBytes;
begin
  data := Area(28 * count);
  Check('ReadTool', ReadTool(FHandle, first, count, @data[0], ZEL_STEP_BOTH));
  Result := Cut(data, 28 * count);
end;

procedure TZel2Link.WriteTools(first, count: Word; const data: array of Byte);
begin
  Sized('WriteTool', 28, count, data);
  Check('WriteTool', WriteTool(FHandle, first, count, Address(data)));
end;

function TZel2Link.InterpolationState(first, count: Word): TBytes;
var
  data: TBytes;
begin
  data := Area(16 * count);
  Check('InterpoState', InterpoState(FHandle, first, count, @data[0], ZEL_STEP_BOTH));
  Result := Cut(data, 16 * count);
end;

function TZel2Link.ReadGr36(objectType: Byte; first, count: Word): TBytes;
var
  data: TBytes;
begin
  data := Area(36 * count);
  Check('ReadObjectGr36', ReadObjectGr36(FHandle, objectType, first, count, @data[0], ZEL_STEP_BOTH));
  Result := Cut(data, 36 * count);
end;

procedure TZel2Link.WriteGr36(objectType: Byte; first, count: Word; const data: array of Byte);
begin
  Sized('WriteObjectGr36', 36, count, data);
  Check('WriteObjectGr36', WriteObjectGr36(FHandle, objectType, first, count, Address(data)));
end;

function TZel2Link.ReadVarious4(objectType: Byte; first, count: Word): TBytes;
var
  data: TBytes;
begin
  data := Area(4 * count);
  Check('ReadObjectVarious4', ReadObjectVarious4(FHandle, objectType, first, count, @data[0], ZEL_STEP_BOTH));
  Result := Cut(data, 4 * count);
end;

procedure TZel2Link.WriteVarious4(objectType: Byte; first, count: Word; const data: array of Byte);
begin
  Sized('WriteObjectVarious4', 4, count, data);
  Check('WriteObjectVarious4', WriteObjectVarious4(FHandle, objectType, first, count, Address(data)));
end;

function TZel2Link.ReadVarious2(objectType: Byte): TBytes;
var
  data: TBytes;
begin
  data := Area(2);
  Check('ReadObjectVarious2', ReadObjectVarious2(FHandle, objectType, @data[0], ZEL_STEP_BOTH));
  Result := Cut(data, 2);
end;

procedure TZel2Link.WriteVarious2(objectType: Byte; const data: array of Byte);
begin
  Sized('WriteObjectVarious2', 2, 1, data);
  Check('WriteObjectVarious2', WriteObjectVarious2(FHandle, objectType, Address(data)));
end;

function TZel2Link.EndOfBlockDimensions(first, count: Word): TBytes;
var
  data: TBytes;
begin
  data := Area(44 * count);
  Check('ReadEndBlocDim', ReadEndBlocDim(FHandle, first, count, @data[0], ZEL_STEP_BOTH));
  Result := Cut(data, 44 * count);
end;

function TZel2Link.ProgramStatus(first, count: Word): TBytes;
var
  data: TBytes;
begin
  data := Area(22 * count);
  Check('ReadProgStatus', ReadProgStatus(FHandle, first, count, @data[0], ZEL_STEP_BOTH));
  Result := Cut(data, 22 * count);
end;

class function TZel2Link.LadderSize(kind: Word): Integer;
begin
  case kind and $FF of
    $41: Result := 2;
    $42: Result := 4;
  else
    Result := 1;
  end;
end;

function TZel2Link.ReadLadder(kind, first, count: Word): TBytes;
var
  data: TBytes;
begin
  data := Area(LadderSize(kind) * count);
  Check('ReadLadderVar', ReadLadderVar(FHandle, kind, first, count, @data[0], ZEL_STEP_BOTH));
  Result := Cut(data, LadderSize(kind) * count);
end;

procedure TZel2Link.WriteLadder(kind, first, count: Word; const data: array of Byte);
begin
  Sized('WriteLadderVar', LadderSize(kind), count, data);
  Check('WriteLadderVar', WriteLadderVar(FHandle, kind, first, count, Address(data)));
end;

function TZel2Link.ReadLadderList(const items: array of TZel2LadderItem): TBytes;
var
  packed_, data: TBytes;
  k, size: Integer;
begin
  if Length(items) > $FFFF then
    raise ERangeError.Create('ReadLadderList: more than 65535 items');
  packed_ := Area(4 * Length(items));
  size := 0;
  for k := 0 to High(items) do
  begin
    packed_[4 * k] := items[k].Number and $FF;
    packed_[4 * k + 1] := items[k].Number shr 8;
    packed_[4 * k + 2] := items[k].Kind shr 8;
    packed_[4 * k + 3] := items[k].Kind and $FF;
    Inc(size, LadderSize(items[k].Kind));
  end;
  data := Area(125);
  Check('ReadLadderList', zel2.ReadLadderList(FHandle, Length(items), @packed_[0], @data[0], ZEL_STEP_BOTH));
  if size > 125 then
    size := 125;
  Result := Cut(data, size);
end;

function TZel2Link.Identify: TMessageRecord;
begin
  FillChar(Result, SizeOf(Result), 0);
  Check('ReadIden', ReadIden(FHandle, Result));
end;

class function TZel2Link.SimulatorIdentity(const reply: TMessageRecord): TZel2SimulatorIdentity;
var
  k: Integer;
begin
  Result.Name := '';
  for k := 2 to 17 do
  begin
    if reply.message[k] = 0 then
      Break;
    Result.Name := Result.Name + AnsiChar(reply.message[k]);
  end;
  Result.VersionMajor := reply.message[18];
  Result.VersionMinor := reply.message[19];
  Result.PlcRunning := reply.message[20] <> 0;
  Result.NcRunning := reply.message[21] <> 0;
  Result.LinkLow := reply.message[22] or (reply.message[23] shl 8);
end;

procedure TZel2Link.InitPlc(parameter: Byte);
begin
  Check('InitPLC', zel2.InitPLC(FHandle, parameter));
end;

procedure TZel2Link.StopPlc;
begin
  Check('StopPLC', zel2.StopPLC(FHandle));
end;

procedure TZel2Link.StartPlc;
begin
  Check('StartPLC', zel2.StartPLC(FHandle));
end;

procedure TZel2Link.InitNc;
begin
  Check('InitNC', zel2.InitNC(FHandle));
end;

procedure TZel2Link.StopNc;
begin
  Check('StopNC', zel2.StopNC(FHandle));
end;

procedure TZel2Link.StartNc;
begin
  Check('StartNC', zel2.StartNC(FHandle));
end;

procedure TZel2Link.Restitution;
begin
  Check('Restitution', zel2.Restitution(FHandle));
end;

function TZel2Link.Directory(parameter: Cardinal): TZel2Entries;
var
  rec: TDirectoryRecord;
  count: Word;
  code: TStatusCode;
  k, at: Integer;
begin
  Result := nil;
  FillChar(rec, SizeOf(rec), 0);
  count := 0;
  code := OpenDirectory(FHandle, rec, parameter, count);
  try
    Check('OpenDirectory', code);
    while True do
    begin
      at := Length(Result);
      SetLength(Result, at + count);
      for k := 0 to count - 1 do
        Move(rec.entries[8 * k], Result[at + k][0], 8);
      if count < 15 then
        Break;
      Check('Directory', zel2.Directory(FHandle, rec, count));
    end;
  except
    CloseDirectory(FHandle);
    raise;
  end;
  Check('CloseDirectory', CloseDirectory(FHandle));
end;

class function TZel2Link.SimulatorEntry(const entry: TZel2Entry): TZel2SimulatorEntry;
begin
  Result.ProgramNumber := entry[0] or (entry[1] shl 8) or (entry[2] shl 16) or (Cardinal(entry[3]) shl 24);
  Result.Size := entry[4] or (entry[5] shl 8) or (entry[6] shl 16) or (Cardinal(entry[7]) shl 24);
end;

procedure TZel2Link.Delete(programNumber: Cardinal);
begin
  Check('ZelDeleteFile', ZelDeleteFile(FHandle, programNumber));
end;

procedure TZel2Link.DeleteGeneric(high, middle, low: Cardinal; name: PAnsiChar);
begin
  Check('DeleteGenFile', DeleteGenFile(FHandle, high, middle, low, name));
end;

function TZel2Link.MemoryFree(parameter: Byte): Cardinal;
begin
  Result := 0;
  Check('ReadMemoryFree', ReadMemoryFree(FHandle, Result, parameter));
end;

procedure TZel2Link.ReserveMemory(first: Cardinal; second: Cardinal);
begin
  Check('MemoryReserve', MemoryReserve(FHandle, first, second));
end;

function TZel2Link.ReadBlock(programNumber: Cardinal; address1, address2: Word): AnsiString;
var
  buffer: array[0..127] of AnsiChar;
begin
  FillChar(buffer, SizeOf(buffer), 0);
  Check('ReadBloc', ReadBloc(FHandle, programNumber, address1, address2, @buffer[0]));
  Result := PAnsiChar(@buffer[0]);
end;

procedure TZel2Link.WriteBlock(programNumber: Cardinal; address1, address2: Word; const text: AnsiString);
begin
  Check('WriteBloc', WriteBloc(FHandle, programNumber, address1, address2, PAnsiChar(text)));
end;

procedure TZel2Link.OpenDownload(programNumber: Cardinal; second: Cardinal);
begin
  Check('OpenDownLoadSequence', OpenDownLoadSequence(FHandle, programNumber, second));
end;

procedure TZel2Link.OpenDownloadGeneric(high, middle, low: Cardinal; name: PAnsiChar);
begin
  Check('OpenWriteGenFile', OpenWriteGenFile(FHandle, high, middle, low, name));
end;

function TZel2Link.WriteSegment(segment: Word; const data: array of Byte; longSegment: Boolean): Boolean;
var
  code: TStatusCode;
  call: AnsiString;
begin
  if Length(data) > $FFFF then
    raise ERangeError.Create('WriteSegment: more than 65535 bytes');
  if longSegment then
  begin
    call := 'WriteDownLoadSegmentLong';
    code := WriteDownLoadSegmentLong(FHandle, segment, Length(data), Address(data));
  end
  else
  begin
    call := 'WriteDownLoadSegment';
    code := WriteDownLoadSegment(FHandle, segment, Length(data), Address(data));
  end;
  if (code <> ZEL_OK) and (code <> ZEL_REPEAT_SEGMENT) then
    raise EZel2Error.CreateCode(call, code, False);
  Result := code = ZEL_REPEAT_SEGMENT;
end;

procedure TZel2Link.CloseDownload;
begin
  Check('CloseDownLoadSequence', CloseDownLoadSequence(FHandle));
end;

procedure TZel2Link.CloseDownloadTimeOut(timeout: TTimeOutValue);
begin
  Check('CloseDownLoadSequenceTimeOut', CloseDownLoadSequenceTimeOut(FHandle, timeout));
end;

procedure TZel2Link.OpenUpload(programNumber: Cardinal);
begin
  Check('OpenUpLoadSequence', OpenUpLoadSequence(FHandle, programNumber));
end;

procedure TZel2Link.OpenUploadGeneric(high, middle, low: Cardinal; name: PAnsiChar);
begin
  Check('OpenReadGenFile', OpenReadGenFile(FHandle, high, middle, low, name));
end;

procedure TZel2Link.OpenUploadGenericTimeOut(high, middle, low: Cardinal; name: PAnsiChar; timeout: TTimeOutValue);
begin
  Check('OpenReadGenFileTimeOut', OpenReadGenFileTimeOut(FHandle, high, middle, low, name, timeout));
end;

function TZel2Link.ReadSegment(segment: Word): TZel2UploadSegment;
var
  number, bytes: Word;
  data: TBytes;
  code: TStatusCode;
begin
  number := segment;
  bytes := 0;
  data := Area(ZEL2_SEGMENT_BYTES);
  code := ReadUpLoadSegment(FHandle, number, bytes, @data[0]);
  if (code <> ZEL_OK) and (code <> ZEL_LAST_SEGMENT) then
    raise EZel2Error.CreateCode('ReadUpLoadSegment', code, False);
  if bytes > ZEL2_SEGMENT_BYTES then
    bytes := ZEL2_SEGMENT_BYTES;
  Result.Number := number;
  Result.Data := Cut(data, bytes);
  Result.Last := code = ZEL_LAST_SEGMENT;
end;

procedure TZel2Link.CloseUpload;
begin
  Check('CloseUpLoadSequence', CloseUpLoadSequence(FHandle));
end;


{ ---- Downloads }

function TZel2Link.Download(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome;
begin
  Result := Download(programNumber, path, DefaultOptions);
end;

function TZel2Link.Download(programNumber: Cardinal; const path: UnicodeString;
  const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('DownLoadFile', path);
  t := NewTransfer(ZH_FORM_FILE);
  t.programNumber := programNumber;
  t.path := PAnsiChar(file_);
  Result := Run('DownLoadFile', TO_CONTROLLER, t, options);
end;

function TZel2Link.DownloadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString): TZel2Outcome;
begin
  Result := DownloadGenericWhole(high, middle, low, name, path, DefaultOptions);
end;

function TZel2Link.DownloadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString; const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('DownLoadGenFile', path);
  t := NewTransfer(ZH_FORM_GEN_FILE);
  Designate(t, high, middle, low, name);
  t.path := PAnsiChar(file_);
  Result := Run('DownLoadGenFile', TO_CONTROLLER, t, options);
end;

function TZel2Link.DownloadStepwise(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome;
begin
  Result := DownloadStepwise(programNumber, path, DefaultOptions);
end;

function TZel2Link.DownloadStepwise(programNumber: Cardinal; const path: UnicodeString;
  const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('DownLoadFileAsyn', path);
  t := NewTransfer(ZH_FORM_FILE_ASYN);
  t.programNumber := programNumber;
  t.path := PAnsiChar(file_);
  Result := Run('DownLoadFileAsyn', TO_CONTROLLER, t, options);
end;

function TZel2Link.DownloadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString): TZel2Outcome;
begin
  Result := DownloadGeneric(high, middle, low, name, path, DefaultOptions);
end;

function TZel2Link.DownloadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
  const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('DownLoadGenFileAsyn', path);
  t := NewTransfer(ZH_FORM_GEN_FILE_ASYN);
  Designate(t, high, middle, low, name);
  t.path := PAnsiChar(file_);
  Result := Run('DownLoadGenFileAsyn', TO_CONTROLLER, t, options);
end;

function TZel2Link.DownloadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString; timeout: TTimeOutValue): TZel2Outcome;
begin
  Result := DownloadGenericTimeOut(high, middle, low, name, path, timeout, DefaultOptions);
end;

function TZel2Link.DownloadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString; timeout: TTimeOutValue; const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('DownLoadGenFileAsynTimeOut', path);
  t := NewTransfer(ZH_FORM_GEN_FILE_ASYN_TIMEOUT);
  Designate(t, high, middle, low, name);
  t.timeout := timeout;
  t.path := PAnsiChar(file_);
  Result := Run('DownLoadGenFileAsynTimeOut', TO_CONTROLLER, t, options);
end;

{ The four part-program exports, by long segments and a start position. }
function PartProgramForm(longSegments, fromStart: Boolean; out call: AnsiString): Cardinal;
begin
  if longSegments and fromStart then
  begin
    call := 'DownLoadPPPFileHSL2';
    Result := ZH_FORM_PPP_HSL2;
  end
  else if longSegments then
  begin
    call := 'DownLoadPPPFileHSL';
    Result := ZH_FORM_PPP_HSL;
  end
  else if fromStart then
  begin
    call := 'DownLoadPPPFile2';
    Result := ZH_FORM_PPP2;
  end
  else
  begin
    call := 'DownLoadPPPFile';
    Result := ZH_FORM_PPP;
  end;
end;

function PartProgram(link: TZel2Link; programNumber: Cardinal; const path: UnicodeString; start: Cardinal;
  fromStart: Boolean; const options: TZel2Options; maxResends: Integer; second: Cardinal;
  longSegments: Boolean): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
  call: AnsiString;
begin
  t := NewTransfer(PartProgramForm(longSegments, fromStart, call));
  t.resends := Resends(call, maxResends);
  file_ := Utf8Path(call, path);
  t.programNumber := programNumber;
  t.second := second;
  t.start := start;
  t.path := PAnsiChar(file_);
  Result := link.Run(call, TO_CONTROLLER, t, options);
end;

function TZel2Link.DownloadPartProgram(programNumber: Cardinal; const path: UnicodeString; maxResends: Integer;
  second: Cardinal; longSegments: Boolean): TZel2Outcome;
begin
  Result := PartProgram(Self, programNumber, path, 0, False, DefaultOptions, maxResends, second, longSegments);
end;

function TZel2Link.DownloadPartProgram(programNumber: Cardinal; const path: UnicodeString;
  const options: TZel2Options; maxResends: Integer; second: Cardinal; longSegments: Boolean): TZel2Outcome;
begin
  Result := PartProgram(Self, programNumber, path, 0, False, options, maxResends, second, longSegments);
end;

function TZel2Link.DownloadPartProgramFrom(programNumber: Cardinal; const path: UnicodeString; start: Cardinal;
  maxResends: Integer; second: Cardinal; longSegments: Boolean): TZel2Outcome;
begin
  Result := PartProgram(Self, programNumber, path, start, True, DefaultOptions, maxResends, second, longSegments);
end;

function TZel2Link.DownloadPartProgramFrom(programNumber: Cardinal; const path: UnicodeString; start: Cardinal;
  const options: TZel2Options; maxResends: Integer; second: Cardinal; longSegments: Boolean): TZel2Outcome;
begin
  Result := PartProgram(Self, programNumber, path, start, True, options, maxResends, second, longSegments);
end;

function TZel2Link.DownloadMpx(const path: UnicodeString): TZel2Outcome;
begin
  Result := DownloadMpx(path, DefaultOptions);
end;

function TZel2Link.DownloadMpx(const path: UnicodeString; const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('DownLoadFileMpx', path);
  t := NewTransfer(ZH_FORM_MPX);
  t.path := PAnsiChar(file_);
  Result := Run('DownLoadFileMpx', TO_CONTROLLER, t, options);
end;

function TZel2Link.DownloadScript(programNumber: Cardinal; const paths: array of UnicodeString; second: Cardinal;
  maxResends: Integer): TZel2Outcome;
begin
  Result := DownloadScript(programNumber, paths, DefaultOptions, second, maxResends);
end;

function TZel2Link.DownloadScript(programNumber: Cardinal; const paths: array of UnicodeString;
  const options: TZel2Options; second: Cardinal; maxResends: Integer): TZel2Outcome;
const
  CALL = 'DownLoadPPPScript';
var
  t: TZel2HostTransfer;
  files: array of UTF8String;
  pointers: array of PAnsiChar;
  k: Integer;
begin
  if Length(paths) = 0 then
    raise EArgumentException.Create(CALL + ': no file to send');
  t := NewTransfer(ZH_FORM_SCRIPT);
  t.resends := Resends(CALL, maxResends);
  SetLength(files, Length(paths));
  SetLength(pointers, Length(paths));
  for k := 0 to High(paths) do
  begin
    files[k] := Utf8Path(CALL, paths[k]);
    pointers[k] := PAnsiChar(files[k]);
  end;
  t.programNumber := programNumber;
  t.second := second;
  t.pathCount := Length(pointers);
  t.paths := @pointers[0];
  Result := Run(CALL, TO_CONTROLLER, t, options);
end;

{ ---- Uploads }

function TZel2Link.UploadWhole(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome;
begin
  Result := UploadWhole(programNumber, path, DefaultOptions);
end;

function TZel2Link.UploadWhole(programNumber: Cardinal; const path: UnicodeString;
  const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('UpLoadFile', path);
  t := NewTransfer(ZH_FORM_FILE);
  t.programNumber := programNumber;
  t.path := PAnsiChar(file_);
  Result := Run('UpLoadFile', FROM_CONTROLLER, t, options);
end;

function TZel2Link.UploadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString): TZel2Outcome;
begin
  Result := UploadGenericWhole(high, middle, low, name, path, DefaultOptions);
end;

function TZel2Link.UploadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString; const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('UpLoadGenFile', path);
  t := NewTransfer(ZH_FORM_GEN_FILE);
  Designate(t, high, middle, low, name);
  t.path := PAnsiChar(file_);
  Result := Run('UpLoadGenFile', FROM_CONTROLLER, t, options);
end;

function TZel2Link.Upload(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome;
begin
  Result := Upload(programNumber, path, DefaultOptions);
end;

function TZel2Link.Upload(programNumber: Cardinal; const path: UnicodeString;
  const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('UpLoadFileAsyn', path);
  t := NewTransfer(ZH_FORM_FILE_ASYN);
  t.programNumber := programNumber;
  t.path := PAnsiChar(file_);
  Result := Run('UpLoadFileAsyn', FROM_CONTROLLER, t, options);
end;

function TZel2Link.UploadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString): TZel2Outcome;
begin
  Result := UploadGeneric(high, middle, low, name, path, DefaultOptions);
end;

function TZel2Link.UploadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: UnicodeString;
  const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('UpLoadGenFileAsyn', path);
  t := NewTransfer(ZH_FORM_GEN_FILE_ASYN);
  Designate(t, high, middle, low, name);
  t.path := PAnsiChar(file_);
  Result := Run('UpLoadGenFileAsyn', FROM_CONTROLLER, t, options);
end;

function TZel2Link.UploadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString; timeout: TTimeOutValue): TZel2Outcome;
begin
  Result := UploadGenericTimeOut(high, middle, low, name, path, timeout, DefaultOptions);
end;

function TZel2Link.UploadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: UnicodeString; timeout: TTimeOutValue; const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('UpLoadGenFileAsynTimeOut', path);
  t := NewTransfer(ZH_FORM_GEN_FILE_ASYN_TIMEOUT);
  Designate(t, high, middle, low, name);
  t.timeout := timeout;
  t.path := PAnsiChar(file_);
  Result := Run('UpLoadGenFileAsynTimeOut', FROM_CONTROLLER, t, options);
end;

function TZel2Link.UploadWithHeader(programNumber: Cardinal; const path: UnicodeString): TZel2Outcome;
begin
  Result := UploadWithHeader(programNumber, path, DefaultOptions);
end;

function TZel2Link.UploadWithHeader(programNumber: Cardinal; const path: UnicodeString;
  const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
  file_: UTF8String;
begin
  file_ := Utf8Path('UpLoadFileNumber', path);
  t := NewTransfer(ZH_FORM_FILE_NUMBER);
  t.programNumber := programNumber;
  t.path := PAnsiChar(file_);
  Result := Run('UpLoadFileNumber', FROM_CONTROLLER, t, options);
end;

{ ---- Recovery }

function TZel2Link.Recover: TZel2Outcome;
begin
  Result := Recover(DefaultOptions);
end;

function TZel2Link.Recover(const options: TZel2Options): TZel2Outcome;
var
  t: TZel2HostTransfer;
begin
  t := NewTransfer(0);
  Result := Run('Zel2HostRecover', SETTLE_INTENTS, t, options);
end;

end.
