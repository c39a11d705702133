{ zel2 for Delphi and Free Pascal: TZel2Link, a class over the unit zel2, with the exception EZel2Error.

  A failed call raises EZel2Error (Code, Text, Phase, Status). A download that fails or is stopped after its open
  deletes the partial program when the library is known to have opened it and sent a close or an abort after
  data (a refused segment, a local read error, too many resends, a stop by the progress handler): ZelDeleteFile
  for a numbered program, DeleteGenFile for a designated file. In every other failure nothing is deleted and the
  error says that the program may be incomplete, or may still be the earlier one. KeepPartial keeps it, and the
  error names it. Every download reads its local file whole into a private folder of the system's temporary
  folder before the first request; every upload writes into a private folder beside its target and renames the
  file over the target only when it came whole. Each stepwise export runs one transfer at a time in the process:
  a lock per export is held from the transfer's first call to its last, and a transfer started through the same
  export from its own progress handler is refused at once.

  Names of designated files are PAnsiChar: nil sends none, '' an empty one. }
unit zel2link;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  {$IFDEF MSWINDOWS}Windows,{$ENDIF} {$IFNDEF FPC}IOUtils,{$ENDIF} SysUtils, Classes, SyncObjs, zel2;

const
  ZEL2_SEGMENT_BYTES = 122; { file bytes of one download or upload segment }

type
  TZel2Outcome = (zoNone, zoDeleted, zoKept, zoDeleteFailed, zoUnknown);

  { A call that did not succeed. Phase is the PHASE_ mark a transfer placed, or 0; Status the step's own code;
    for a download that may have changed the controller, Target ('program 601', or the designation) and
    Outcome, which the message ends with. }
  EZel2Error = class(Exception)
  private
    FCall: AnsiString;
    FCode: TStatusCode;
    FText: AnsiString;
    FPhase: TPhaseMark;
    FStatus: TStatusCode;
    FOutcome: TZel2Outcome;
    FTarget: AnsiString;
  public
    constructor CreateCode(const call: AnsiString; code: TStatusCode; phased: Boolean;
      const target: AnsiString = ''; outcome: TZel2Outcome = zoNone; const note: AnsiString = '');
    property Call: AnsiString read FCall;
    property Code: TStatusCode read FCode;
    property Text: AnsiString read FText;
    property Phase: TPhaseMark read FPhase;
    property Status: TStatusCode read FStatus;
    property Outcome: TZel2Outcome read FOutcome;
    property Target: AnsiString read FTarget;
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

  { Called after each segment; set stop to end the transfer (an exception raised in it does so too). }
  TZel2Progress = procedure(segments: Integer; bytes: Int64; var stop: Boolean) of object;

  { The exports that keep a transfer between calls, one transfer per export in the whole process. }
  TZel2Export = (zeDownLoadFileAsyn, zeDownLoadGenFileAsyn, zeDownLoadGenFileAsynTimeOut, zeDownLoadPPPFile,
    zeDownLoadPPPFile2, zeDownLoadPPPFileHSL, zeDownLoadPPPFileHSL2, zeDownLoadPPPScript, zeUpLoadFileAsyn,
    zeUpLoadGenFileAsyn, zeUpLoadGenFileAsynTimeOut);

  { One link to a controller. Make one call at a time per link. The stepwise transfers hold their export's lock
    for the whole transfer, so threads driving the same export on different links take turns; the whole-file
    calls (Download, DownloadGenericWhole, DownloadMpx, UploadWithHeader) keep nothing between calls and run in
    parallel on different links. }
  TZel2Link = class
  private
    FHandle: TLinkHandle;
    FKeepPartial: Boolean;
    procedure Check(const call: AnsiString; code: TStatusCode; phased: Boolean = False);
  public
    constructor Create(handle: TLinkHandle);

    { ---- Object access }
    { ReadObjectReq (ReadObjectSpecReq with extra), then ReadObjectResp: size data bytes (at most 126). }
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

    { ---- Downloads. Each reads its local file whole before the first request. }
    { DownLoadFile: the file's bytes as they are, the '%' header line included. One call: it cannot stop. }
    procedure Download(programNumber: Cardinal; const path: AnsiString);
    { DownLoadGenFile: a file named by its designation, its bytes unchanged, in one call. }
    procedure DownloadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: AnsiString);
    { DownLoadFileAsyn. The header rule: in segment 1 the library drops everything up to and including the
      byte after the first CR that follows the first '%' (searching the first 122-byte chunk, stopping at a
      zero byte); that is exactly a '%' header line only when the file begins with a '%' line ending in CR LF. }
    procedure DownloadStepwise(programNumber: Cardinal; const path: AnsiString; progress: TZel2Progress = nil);
    { DownLoadGenFileAsyn (DownloadGenericTimeOut: DownLoadGenFileAsynTimeOut): the file's bytes unchanged; a
      partial file is deleted with DeleteGenFile. }
    procedure DownloadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: AnsiString;
      progress: TZel2Progress = nil);
    procedure DownloadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: AnsiString;
      timeout: TTimeOutValue; progress: TZel2Progress = nil);
    { DownLoadPPPFile (DownLoadPPPFileHSL with longSegments, 975 bytes a segment): a segment asked for again is
      resent, at most maxResends times in a row; one more aborts the download (code 7). DownloadPartProgramFrom
      reads from a start position (DownLoadPPPFile2, DownLoadPPPFileHSL2). The header rule of DownloadStepwise
      holds on the first chunk read. }
    procedure DownloadPartProgram(programNumber: Cardinal; const path: AnsiString; maxResends: Integer = 3;
      progress: TZel2Progress = nil; second: Cardinal = 0; longSegments: Boolean = False);
    procedure DownloadPartProgramFrom(programNumber: Cardinal; const path: AnsiString; start: Cardinal;
      maxResends: Integer = 3; progress: TZel2Progress = nil; second: Cardinal = 0;
      longSegments: Boolean = False);
    { DownLoadFileMpx: every program of a file that holds several. The export does not say which failed, so a
      failure deletes nothing. }
    procedure DownloadMpx(const path: AnsiString);
    { DownLoadPPPScript: the files, one after another, in one download sequence, which is then closed. A
      failure once the sequence is open, or a stop, aborts it; the program is then deleted, or kept. }
    procedure DownloadScript(programNumber: Cardinal; const paths: array of AnsiString; second: Cardinal = 0;
      maxResends: Integer = 3; progress: TZel2Progress = nil);

    { ---- Uploads: into a private part file beside path, renamed over path only when the whole file came (a
      link at path stays, and the file it names is replaced); a failure or a stop leaves the earlier file. }
    procedure Upload(programNumber: Cardinal; const path: AnsiString; progress: TZel2Progress = nil);
    procedure UploadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: AnsiString;
      progress: TZel2Progress = nil);
    procedure UploadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: AnsiString;
      timeout: TTimeOutValue; progress: TZel2Progress = nil);
    { UpLoadFileNumber: the program's first block as the first line, then the program. }
    procedure UploadWithHeader(programNumber: Cardinal; const path: AnsiString);

    property Handle: TLinkHandle read FHandle;
    property KeepPartial: Boolean read FKeepPartial write FKeepPartial;
  end;

implementation

{$IFNDEF MSWINDOWS}
const
  {$IFDEF FPC}
  LIBC = 'c';
  {$ELSE}
  LIBC = 'libc.so.6';
  {$ENDIF}

function mkdtemp(template: PAnsiChar): PAnsiChar; cdecl; external LIBC name 'mkdtemp';
function realpath(path, resolved: PAnsiChar): PAnsiChar; cdecl; external LIBC name 'realpath';
procedure free(block: Pointer); cdecl; external LIBC name 'free';
{$ENDIF}

const
  EXPORT_NAMES: array[TZel2Export] of AnsiString = ('DownLoadFileAsyn', 'DownLoadGenFileAsyn',
    'DownLoadGenFileAsynTimeOut', 'DownLoadPPPFile', 'DownLoadPPPFile2', 'DownLoadPPPFileHSL', 'DownLoadPPPFileHSL2',
    'DownLoadPPPScript', 'UpLoadFileAsyn', 'UpLoadGenFileAsyn', 'UpLoadGenFileAsynTimeOut');

var
  Locks: array[TZel2Export] of TCriticalSection;

threadvar
  Held: array[TZel2Export] of Boolean;

procedure Enter(export_: TZel2Export);
begin
  if Held[export_] then
    raise EZel2Error.Create(EXPORT_NAMES[export_] + ' already runs a transfer on this thread: a progress handler '
      + 'cannot start another through the same export');
  Locks[export_].Acquire;
  Held[export_] := True;
end;

procedure Leave(export_: TZel2Export);
begin
  Held[export_] := False;
  Locks[export_].Release;
end;

constructor EZel2Error.CreateCode(const call: AnsiString; code: TStatusCode; phased: Boolean;
  const target: AnsiString; outcome: TZel2Outcome; const note: AnsiString);
var
  message_: AnsiString;
begin
  FCall := call;
  FCode := code;
  FText := ZelStatusString(code);
  if phased then
    FPhase := ZelPhase(code)
  else
    FPhase := 0;
  if FPhase <> 0 then
    FStatus := code and $FF
  else
    FStatus := code;
  FTarget := target;
  FOutcome := outcome;
  message_ := Format('%s: %s (code %d, 0x%.4X)', [call, FText, code, code]);
  if note <> '' then
    message_ := message_ + ': ' + note;
  inherited Create(message_);
end;

{ ---- Local files ---------------------------------------------------------------------------------------------- }

{ A new folder that only this user can enter: mkdtemp (mode 0700), or a new uniquely named folder on Windows. }
function PrivateFolder(const parent, prefix: AnsiString): AnsiString;
{$IFDEF MSWINDOWS}
var
  attempt: Integer;
  guid: TGUID;
begin
  for attempt := 1 to 16 do
  begin
    CreateGUID(guid);
    Result := IncludeTrailingPathDelimiter(parent) + prefix + Copy(GUIDToString(guid), 2, 36);
    if CreateDir(Result) then
      Exit;
  end;
  raise EInOutError.CreateFmt('cannot make a private folder in %s', [parent]);
end;
{$ELSE}
begin
  Result := IncludeTrailingPathDelimiter(parent) + prefix + 'XXXXXX';
  UniqueString(Result);
  if mkdtemp(PAnsiChar(Result)) = nil then
    raise EInOutError.CreateFmt('cannot make a private folder in %s', [parent]);
end;
{$ENDIF}

procedure RemoveFolder(const folder, path: AnsiString);
begin
  if folder = '' then
    Exit;
  if FileExists(path) then
    DeleteFile(path);
  RemoveDir(folder);
end;

type
  { The local file of a download, read whole into a private folder before the first request, so that the
    library's own read cannot fail part way; removed on every exit. }
  TLocalCopy = record
    Folder, Path: AnsiString;
    Size: Int64;
  end;

  { An upload's part file in a new private folder beside the target: nothing planted at FILE.part is opened. }
  TPartFile = record
    Folder, Path, Target: AnsiString;
  end;

function MakeLocalCopy(const source: AnsiString): TLocalCopy;
var
  input, output: TFileStream;
  buffer: array[0..65535] of Byte;
  got: Integer;
begin
  {$IFDEF FPC}
  Result.Folder := PrivateFolder(ExcludeTrailingPathDelimiter(GetTempDir), 'zel2-download-');
  {$ELSE}
  Result.Folder := PrivateFolder(ExcludeTrailingPathDelimiter(TPath.GetTempPath), 'zel2-download-');
  {$ENDIF}
  Result.Path := IncludeTrailingPathDelimiter(Result.Folder) + 'file';
  Result.Size := 0;
  try
    input := TFileStream.Create(source, fmOpenRead or fmShareDenyNone);
    try
      output := TFileStream.Create(Result.Path, fmCreate);
      try
        repeat
          got := input.Read(buffer[0], SizeOf(buffer));
          if got > 0 then
            output.WriteBuffer(buffer[0], got);
          Inc(Result.Size, got);
        until got <= 0;
      finally
        output.Free;
      end;
    finally
      input.Free;
    end;
  except
    RemoveFolder(Result.Folder, Result.Path);
    raise;
  end;
end;

procedure RemoveLocalCopy(const copy: TLocalCopy);
begin
  RemoveFolder(copy.Folder, copy.Path);
end;

function MakePartFile(const path: AnsiString): TPartFile;
{$IFNDEF MSWINDOWS}
var
  real: PAnsiChar;
{$ENDIF}
begin
  Result.Target := ExpandFileName(path);
  {$IFNDEF MSWINDOWS}
  if FileExists(Result.Target) then
  begin
    { A link at the target stays: the file it names is replaced. }
    real := realpath(PAnsiChar(Result.Target), nil);
    if real <> nil then
    begin
      Result.Target := AnsiString(real);
      free(real);
    end;
  end;
  {$ENDIF}
  Result.Folder := PrivateFolder(ExtractFileDir(Result.Target), '.zel2-upload-');
  Result.Path := IncludeTrailingPathDelimiter(Result.Folder) + ExtractFileName(Result.Target) + '.part';
end;

procedure CommitPartFile(const part: TPartFile);
var
  done: Boolean;
begin
  {$IFDEF MSWINDOWS}
  done := MoveFileExA(PAnsiChar(part.Path), PAnsiChar(part.Target), MOVEFILE_REPLACE_EXISTING);
  {$ELSE}
  done := RenameFile(part.Path, part.Target);
  {$ENDIF}
  if not done then
    raise EInOutError.CreateFmt('the upload came whole but cannot replace %s', [part.Target]);
end;

procedure RemovePartFile(const part: TPartFile);
begin
  RemoveFolder(part.Folder, part.Path);
end;

{ ---- Transfers ------------------------------------------------------------------------------------------------ }

type
  { One stepwise transfer: its export and the arguments it passes on every call. }
  TTransfer = record
    Export_: TZel2Export;
    ProgramNumber, Second, Start, Low, Timeout: Cardinal;
    High, Middle: Word;
    Name: PAnsiChar;
    Path: AnsiString;
  end;

  { The program a download writes, and how to delete it. }
  TTarget = record
    Description: AnsiString;
    Designated: Boolean;
    ProgramNumber, High, Middle, Low: Cardinal;
    Name: PAnsiChar;
  end;

function Transfer(export_: TZel2Export; const path: AnsiString): TTransfer;
begin
  Result.Export_ := export_;
  Result.ProgramNumber := 0;
  Result.Second := 0;
  Result.Start := 0;
  Result.Low := 0;
  Result.Timeout := 0;
  Result.High := 0;
  Result.Middle := 0;
  Result.Name := nil;
  Result.Path := path;
end;

function Generic(export_: TZel2Export; const path: AnsiString; high, middle: Word; low: Cardinal;
  name: PAnsiChar; timeout: TTimeOutValue): TTransfer;
begin
  Result := Transfer(export_, path);
  Result.High := high;
  Result.Middle := middle;
  Result.Low := low;
  Result.Name := name;
  Result.Timeout := timeout;
end;

function Step(link: TLinkHandle; const t: TTransfer; mode: TTransferMode; var segment: Word): TStatusCode;
var
  path: PAnsiChar;
begin
  path := PAnsiChar(t.Path);
  case t.Export_ of
    zeDownLoadFileAsyn:
      Result := DownLoadFileAsyn(link, t.ProgramNumber, path, mode, segment);
    zeDownLoadGenFileAsyn:
      Result := DownLoadGenFileAsyn(link, t.High, t.Middle, t.Low, t.Name, path, mode, segment);
    zeDownLoadGenFileAsynTimeOut:
      Result := DownLoadGenFileAsynTimeOut(link, t.High, t.Middle, t.Low, t.Name, path, mode, segment, t.Timeout);
    zeDownLoadPPPFile:
      Result := DownLoadPPPFile(link, t.ProgramNumber, t.Second, path, mode, segment);
    zeDownLoadPPPFile2:
      Result := DownLoadPPPFile2(link, t.ProgramNumber, t.Second, path, t.Start, mode, segment);
    zeDownLoadPPPFileHSL:
      Result := DownLoadPPPFileHSL(link, t.ProgramNumber, t.Second, path, mode, segment);
    zeDownLoadPPPFileHSL2:
      Result := DownLoadPPPFileHSL2(link, t.ProgramNumber, t.Second, path, t.Start, mode, segment);
    zeUpLoadFileAsyn:
      Result := UpLoadFileAsyn(link, t.ProgramNumber, path, mode, segment);
    zeUpLoadGenFileAsyn:
      Result := UpLoadGenFileAsyn(link, t.High, t.Middle, t.Low, t.Name, path, mode, segment);
    zeUpLoadGenFileAsynTimeOut:
      Result := UpLoadGenFileAsynTimeOut(link, t.High, t.Middle, t.Low, t.Name, path, mode, segment, t.Timeout);
  else
    Result := ZEL_ERR_ARGUMENT; { the script download has a driver of its own }
  end;
end;

function Numbered(programNumber: Cardinal): TTarget;
begin
  Result.Description := Format('program %u', [programNumber]);
  Result.Designated := False;
  Result.ProgramNumber := programNumber;
  Result.High := 0;
  Result.Middle := 0;
  Result.Low := 0;
  Result.Name := nil;
end;

function Designated(high, middle, low: Cardinal; name: PAnsiChar): TTarget;
begin
  Result := Numbered(0);
  Result.Description := Format('file %u/%u/%u', [high, middle, low]);
  if name <> nil then
    Result.Description := Result.Description + ' ' + AnsiString(name);
  Result.Designated := True;
  Result.High := high;
  Result.Middle := middle;
  Result.Low := low;
  Result.Name := name;
end;

{ Raises the error of a failed or stopped download, after deleting its partial program when deletes. }
procedure Fail(link: TZel2Link; const call: AnsiString; code: TStatusCode; const target: TTarget;
  deletes: Boolean; const stopped: AnsiString);
var
  note, deleteCall: AnsiString;
  outcome: TZel2Outcome;
  deleted: TStatusCode;
begin
  if not deletes then
  begin
    outcome := zoUnknown;
    note := target.Description + ' may be incomplete, or may still be the earlier one';
  end
  else if link.KeepPartial then
  begin
    outcome := zoKept;
    note := target.Description + ' is incomplete and was kept (KeepPartial)';
  end
  else
  begin
    if target.Designated then
    begin
      deleteCall := 'DeleteGenFile';
      deleted := DeleteGenFile(link.Handle, target.High, target.Middle, target.Low, target.Name);
    end
    else
    begin
      deleteCall := 'ZelDeleteFile';
      deleted := ZelDeleteFile(link.Handle, target.ProgramNumber);
    end;
    if deleted = ZEL_OK then
    begin
      outcome := zoDeleted;
      note := target.Description + ' was incomplete and has been deleted';
    end
    else
    begin
      outcome := zoDeleteFailed;
      note := target.Description + ' is incomplete; deleting it failed (' + deleteCall + ': '
        + ZelStatusString(deleted) + ')';
    end;
  end;
  if stopped <> '' then
    note := 'stopped (' + stopped + '): ' + note;
  raise EZel2Error.CreateCode(call, code, True, target.Description, outcome, note);
end;

{ An abort's close was answered: no mark, or the close's mark, over a controller's status byte. A transport
  failure code, 65530 (nothing sent) and 65532 (nothing to abort) tell that it did not go out. }
function AbortWentOut(code: TStatusCode): Boolean;
begin
  Result := ((code shr 8) = 0) or ((code shr 8) = PHASE_CLOSE_DOWNLOAD);
end;

{ Calls the progress handler; returns why it stopped the transfer, or ''. }
function Report(progress: TZel2Progress; segments: Integer; bytes: Int64): AnsiString;
var
  stop: Boolean;
begin
  Result := '';
  if not Assigned(progress) then
    Exit;
  stop := False;
  try
    progress(segments, bytes, stop);
  except
    on error: Exception do
    begin
      Result := error.Message;
      if Result = '' then
        Result := error.ClassName;
    end;
  end;
  if stop and (Result = '') then
    Result := 'by the progress handler';
end;

{ The first call, then continue while ZEL_MORE (or a resend, when maxResends is 0 or more), under the export's
  lock. A stop or too many resends while the transfer is open sends the abort, which sends a close whether or
  not one is open: so only then. }
procedure Drive(link: TZel2Link; const t: TTransfer; const target: TTarget; total: Int64; chunk: Integer;
  maxResends: Integer; progress: TZel2Progress);
var
  code, aborted: TStatusCode;
  segment, ignored: Word;
  mode: TTransferMode;
  opened, moved, resent, tooMany: Boolean;
  resends: Integer;
  bytes: Int64;
  stopped, call: AnsiString;
begin
  call := EXPORT_NAMES[t.Export_];
  Enter(t.Export_);
  try
    mode := ZEL_MODE_FIRST;
    segment := 0;
    resends := 0;
    moved := False;
    tooMany := False;
    stopped := '';
    repeat
      code := Step(link.Handle, t, mode, segment);
      mode := ZEL_MODE_CONTINUE;
      resent := (code = ZEL_REPEAT_SEGMENT) and (maxResends >= 0);
      opened := (code = ZEL_MORE) or resent;
      moved := moved or opened;
      if resent then
      begin
        Inc(resends);
        tooMany := resends > maxResends;
      end
      else if code = ZEL_MORE then
      begin
        resends := 0;
        bytes := Int64(segment) * chunk;
        if bytes > total then
          bytes := total;
        stopped := Report(progress, segment, bytes);
      end;
    until not opened or tooMany or (stopped <> '');
    if opened then
    begin
      ignored := 0;
      aborted := Step(link.Handle, t, ZEL_MODE_ABORT, ignored);
      if stopped <> '' then
        Fail(link, call, aborted, target, AbortWentOut(aborted), stopped)
      else
        Fail(link, call, code, target, AbortWentOut(aborted), '');
    end;
    { A refused segment, or a local read error after data, went with a close; nothing else tells. }
    if code <> ZEL_OK then
      Fail(link, call, code, target, ((code shr 8) = PHASE_SEGMENT) or (moved and (code = ZEL_ERR_LOCAL_FILE)), '');
  finally
    Leave(t.Export_);
  end;
end;

{ A stepwise download of a local file, read whole first. }
procedure DriveCopy(link: TZel2Link; t: TTransfer; const target: TTarget; chunk: Integer; maxResends: Integer;
  progress: TZel2Progress);
var
  copy: TLocalCopy;
begin
  copy := MakeLocalCopy(t.Path);
  try
    t.Path := copy.Path;
    Drive(link, t, target, copy.Size, chunk, maxResends, progress);
  finally
    RemoveLocalCopy(copy);
  end;
end;

{ A stepwise upload into a private part file, renamed over path only when the whole file came. }
procedure DriveUpload(link: TZel2Link; t: TTransfer; progress: TZel2Progress);
var
  part: TPartFile;
  code, aborted: TStatusCode;
  segment, ignored: Word;
  mode: TTransferMode;
  opened: Boolean;
  stopped: AnsiString;
begin
  part := MakePartFile(t.Path);
  try
    t.Path := part.Path;
    Enter(t.Export_);
    try
      mode := ZEL_MODE_FIRST;
      segment := 0;
      stopped := '';
      repeat
        code := Step(link.Handle, t, mode, segment);
        { A first call whose local file cannot be made leaves the sequence open. }
        opened := (code = ZEL_MORE) or ((code = ZEL_ERR_LOCAL_FILE) and (mode = ZEL_MODE_FIRST));
        mode := ZEL_MODE_CONTINUE;
        if code = ZEL_MORE then
          stopped := Report(progress, segment, Int64(segment) * ZEL2_SEGMENT_BYTES);
      until (code <> ZEL_MORE) or (stopped <> '');
      if opened then
      begin
        ignored := 0;
        aborted := Step(link.Handle, t, ZEL_MODE_ABORT, ignored);
        if stopped <> '' then
          raise EZel2Error.CreateCode(EXPORT_NAMES[t.Export_], aborted, True, '', zoNone,
            'stopped (' + stopped + '): the earlier file is as it was');
      end;
      link.Check(EXPORT_NAMES[t.Export_], code, True);
      CommitPartFile(part);
    finally
      Leave(t.Export_);
    end;
  finally
    RemovePartFile(part);
  end;
end;

{ ---- The link ------------------------------------------------------------------------------------------------- }

constructor TZel2Link.Create(handle: TLinkHandle);
begin
  inherited Create;
  FHandle := handle;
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

function TZel2Link.ReadObjects(objectType: Byte; first, count, size: Word): TBytes;
var
  data: TBytes;
begin
  Check('ReadObjectReq', ReadObjectReq(FHandle, objectType, first, count));
  data := Area(size);
  Check('ReadObjectResp', ReadObjectResp(FHandle, @data[0], size));
  Result := Cut(data, size);
end;

function TZel2Link.ReadObjects(objectType, extra: Byte; first, count, size: Word): TBytes;
var
  data: TBytes;
begin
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

procedure TZel2Link.Download(programNumber: Cardinal; const path: AnsiString);
var
  copy: TLocalCopy;
  code: TStatusCode;
begin
  copy := MakeLocalCopy(path);
  try
    code := DownLoadFile(FHandle, programNumber, PAnsiChar(copy.Path));
  finally
    RemoveLocalCopy(copy);
  end;
  { Only a refused segment shows that the open succeeded and that a close went out after data. }
  if code <> ZEL_OK then
    Fail(Self, 'DownLoadFile', code, Numbered(programNumber), (code shr 8) = PHASE_SEGMENT, '');
end;

procedure TZel2Link.DownloadGenericWhole(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: AnsiString);
var
  copy: TLocalCopy;
  code: TStatusCode;
begin
  copy := MakeLocalCopy(path);
  try
    code := DownLoadGenFile(FHandle, high, middle, low, name, PAnsiChar(copy.Path));
  finally
    RemoveLocalCopy(copy);
  end;
  if code <> ZEL_OK then
    Fail(Self, 'DownLoadGenFile', code, Designated(high, middle, low, name), (code shr 8) = PHASE_SEGMENT, '');
end;

procedure TZel2Link.DownloadStepwise(programNumber: Cardinal; const path: AnsiString; progress: TZel2Progress);
var
  t: TTransfer;
begin
  t := Transfer(zeDownLoadFileAsyn, path);
  t.ProgramNumber := programNumber;
  DriveCopy(Self, t, Numbered(programNumber), ZEL2_SEGMENT_BYTES, -1, progress);
end;

procedure TZel2Link.DownloadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: AnsiString;
  progress: TZel2Progress);
begin
  DriveCopy(Self, Generic(zeDownLoadGenFileAsyn, path, high, middle, low, name, 0),
    Designated(high, middle, low, name), ZEL2_SEGMENT_BYTES, -1, progress);
end;

procedure TZel2Link.DownloadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar;
  const path: AnsiString; timeout: TTimeOutValue; progress: TZel2Progress);
begin
  DriveCopy(Self, Generic(zeDownLoadGenFileAsynTimeOut, path, high, middle, low, name, timeout),
    Designated(high, middle, low, name), ZEL2_SEGMENT_BYTES, -1, progress);
end;

procedure PartProgram(link: TZel2Link; programNumber: Cardinal; const path: AnsiString; start: Cardinal;
  fromStart: Boolean; maxResends: Integer; progress: TZel2Progress; second: Cardinal; longSegments: Boolean);
var
  t: TTransfer;
  chunk: Integer;
begin
  if maxResends < 0 then
    raise ERangeError.Create('maxResends: a count of 0 or more');
  if longSegments and fromStart then
    t := Transfer(zeDownLoadPPPFileHSL2, path)
  else if longSegments then
    t := Transfer(zeDownLoadPPPFileHSL, path)
  else if fromStart then
    t := Transfer(zeDownLoadPPPFile2, path)
  else
    t := Transfer(zeDownLoadPPPFile, path);
  t.ProgramNumber := programNumber;
  t.Second := second;
  t.Start := start;
  if longSegments then
    chunk := 975
  else
    chunk := ZEL2_SEGMENT_BYTES;
  DriveCopy(link, t, Numbered(programNumber), chunk, maxResends, progress);
end;

procedure TZel2Link.DownloadPartProgram(programNumber: Cardinal; const path: AnsiString; maxResends: Integer;
  progress: TZel2Progress; second: Cardinal; longSegments: Boolean);
begin
  PartProgram(Self, programNumber, path, 0, False, maxResends, progress, second, longSegments);
end;

procedure TZel2Link.DownloadPartProgramFrom(programNumber: Cardinal; const path: AnsiString; start: Cardinal;
  maxResends: Integer; progress: TZel2Progress; second: Cardinal; longSegments: Boolean);
begin
  PartProgram(Self, programNumber, path, start, True, maxResends, progress, second, longSegments);
end;

procedure TZel2Link.DownloadMpx(const path: AnsiString);
var
  copy: TLocalCopy;
  code: TStatusCode;
begin
  copy := MakeLocalCopy(path);
  try
    code := DownLoadFileMpx(FHandle, PAnsiChar(copy.Path));
  finally
    RemoveLocalCopy(copy);
  end;
  if code <> ZEL_OK then
    raise EZel2Error.CreateCode('DownLoadFileMpx', code, True, 'the file''s programs', zoUnknown,
      'the programs of the file from the failed one on may be incomplete, or may still be the earlier ones: '
      + 'check them with Directory');
end;

{ The script's files one after another in one sequence. A failure or a stop once the sequence is open aborts
  it, which sends the marker and the close; before that only the local file is closed. }
procedure Script(link: TZel2Link; programNumber, second: Cardinal; const copies: array of TLocalCopy;
  maxResends: Integer; progress: TZel2Progress);
const
  CALL = 'DownLoadPPPScript';
var
  code, failure, aborted: TStatusCode;
  segment: Word;
  index, resends: Integer;
  opened, failed: Boolean;
  stopped: AnsiString;
  target: TTarget;
begin
  target := Numbered(programNumber);
  segment := 0;
  failure := ZEL_OK;
  failed := False;
  opened := False;
  stopped := '';
  index := 0;
  while (index <= High(copies)) and not failed and (stopped = '') do
  begin
    code := DownLoadPPPScript(link.Handle, programNumber, second, PAnsiChar(copies[index].Path), ZEL_MODE_OPEN,
      segment);
    if (code = ZEL_OK) and (index = 0) then
    begin
      code := DownLoadPPPScript(link.Handle, programNumber, second, nil, ZEL_MODE_FIRST, segment);
      opened := code = ZEL_OK;
    end;
    if code <> ZEL_OK then
    begin
      failure := code;
      failed := True;
      Break;
    end;
    resends := 0;
    while True do
    begin
      code := DownLoadPPPScript(link.Handle, programNumber, second, nil, ZEL_MODE_CONTINUE, segment);
      if code = ZEL_SCRIPT_END then
        Break;
      if code = ZEL_REPEAT_SEGMENT then
      begin
        Inc(resends);
        if resends <= maxResends then
          Continue;
      end;
      if code <> ZEL_MORE then
      begin
        failure := code;
        failed := True;
        Break;
      end;
      resends := 0;
      stopped := Report(progress, segment, Int64(segment) * ZEL2_SEGMENT_BYTES);
      if stopped <> '' then
        Break;
    end;
    Inc(index);
  end;
  if not failed and (stopped = '') then
  begin
    code := CloseDownLoadSequence(link.Handle);
    if code <> ZEL_OK then
      Fail(link, 'CloseDownLoadSequence', code, target, False, '');
    Exit;
  end;
  if not opened then
  begin
    DownLoadPPPScript(link.Handle, programNumber, second, nil, ZEL_MODE_CLOSE, segment);
    Fail(link, CALL, failure, target, False, stopped);
  end;
  aborted := DownLoadPPPScript(link.Handle, programNumber, second, nil, ZEL_MODE_ABORT, segment);
  if stopped <> '' then
    Fail(link, CALL, aborted, target, AbortWentOut(aborted), stopped)
  else
    Fail(link, CALL, failure, target, AbortWentOut(aborted), '');
end;

procedure TZel2Link.DownloadScript(programNumber: Cardinal; const paths: array of AnsiString; second: Cardinal;
  maxResends: Integer; progress: TZel2Progress);
var
  copies: array of TLocalCopy;
  k: Integer;
begin
  if Length(paths) = 0 then
    raise EArgumentException.Create('DownLoadPPPScript: no file to send');
  if maxResends < 0 then
    raise ERangeError.Create('maxResends: a count of 0 or more');
  SetLength(copies, Length(paths));
  try
    for k := 0 to High(paths) do
      copies[k] := MakeLocalCopy(paths[k]);
    Enter(zeDownLoadPPPScript);
    try
      Script(Self, programNumber, second, copies, maxResends, progress);
    finally
      Leave(zeDownLoadPPPScript);
    end;
  finally
    for k := 0 to High(copies) do
      RemoveLocalCopy(copies[k]);
  end;
end;

{ ---- Uploads }

procedure TZel2Link.Upload(programNumber: Cardinal; const path: AnsiString; progress: TZel2Progress);
var
  t: TTransfer;
begin
  t := Transfer(zeUpLoadFileAsyn, path);
  t.ProgramNumber := programNumber;
  DriveUpload(Self, t, progress);
end;

procedure TZel2Link.UploadGeneric(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: AnsiString;
  progress: TZel2Progress);
begin
  DriveUpload(Self, Generic(zeUpLoadGenFileAsyn, path, high, middle, low, name, 0), progress);
end;

procedure TZel2Link.UploadGenericTimeOut(high, middle: Word; low: Cardinal; name: PAnsiChar; const path: AnsiString;
  timeout: TTimeOutValue; progress: TZel2Progress);
begin
  DriveUpload(Self, Generic(zeUpLoadGenFileAsynTimeOut, path, high, middle, low, name, timeout), progress);
end;

procedure TZel2Link.UploadWithHeader(programNumber: Cardinal; const path: AnsiString);
var
  part: TPartFile;
begin
  part := MakePartFile(path);
  try
    Check('UpLoadFileNumber', UpLoadFileNumber(FHandle, programNumber, PAnsiChar(part.Path)), True);
    CommitPartFile(part);
  finally
    RemovePartFile(part);
  end;
end;

var
  e: TZel2Export;

initialization
  for e := Low(Locks) to High(Locks) do
    Locks[e] := TCriticalSection.Create;

finalization
  for e := Low(Locks) to High(Locks) do
    Locks[e].Free;

end.
