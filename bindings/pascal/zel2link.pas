{ zel2 for Delphi and Free Pascal: TZel2Link, a class over the unit zel2, with the exception EZel2Error.

  A failed call raises EZel2Error (Code, Text, Phase, Status). A download that fails or is stopped after its open
  deletes the partial program when the library is known to have opened it and sent a close or an abort after
  data (a refused segment, a local read error, too many resends, a stop by the progress handler); in every other
  failure nothing is deleted and the error says that the program may be incomplete, or may still be the earlier
  one. KeepPartial keeps it, and the error names it. Each stepwise export runs one transfer at a time in the
  process: a lock per export is held from the transfer's first call to its last, and a transfer started through
  the same export from its own progress handler is refused at once. }
unit zel2link;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  SysUtils, SyncObjs, zel2;

type
  TZel2Outcome = (zoNone, zoDeleted, zoKept, zoDeleteFailed, zoUnknown);

  { A call that did not succeed. Phase is the PHASE_ mark a transfer placed, or 0; Status the step's own code. }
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

  { Called after each segment; set stop to end the transfer (an exception raised in it does so too). }
  TZel2Progress = procedure(segments: Integer; bytes: Int64; var stop: Boolean) of object;

  TZel2Link = class
  private
    FHandle: TLinkHandle;
    FKeepPartial: Boolean;
    procedure Check(const call: AnsiString; code: TStatusCode; phased: Boolean = False);
    procedure Fail(const call: AnsiString; code: TStatusCode; programNumber: Cardinal; deletes: Boolean;
      const stopped: AnsiString);
  public
    constructor Create(handle: TLinkHandle);
    function Identify: TMessageRecord;
    class function SimulatorIdentity(const reply: TMessageRecord): TZel2SimulatorIdentity;
    procedure InitPlc(parameter: Byte = 0);
    procedure StopPlc;
    procedure StartPlc;
    procedure InitNc;
    procedure StopNc;
    procedure StartNc;
    procedure ReadH(first: Word; count: Word; var values: array of Integer);
    procedure WriteH(first: Word; const values: array of Integer);
    procedure Delete(programNumber: Cardinal);
    function ReadBlock(programNumber: Cardinal; address1, address2: Word): AnsiString;
    procedure Download(programNumber: Cardinal; const path: AnsiString);
    { DownLoadFileAsyn. The header rule: in segment 1 the library drops everything up to and including the
      byte after the first CR that follows the first '%' (searching the first 122-byte chunk, stopping at a
      zero byte); that is exactly a '%' header line only when the file begins with a '%' line ending in CR LF. }
    procedure DownloadStepwise(programNumber: Cardinal; const path: AnsiString; progress: TZel2Progress = nil);
    { DownLoadPPPFile: a segment asked for again is resent, at most maxResends times in a row. }
    procedure DownloadPartProgram(programNumber: Cardinal; const path: AnsiString; maxResends: Integer = 3;
      progress: TZel2Progress = nil);
    property Handle: TLinkHandle read FHandle;
    property KeepPartial: Boolean read FKeepPartial write FKeepPartial;
  end;

implementation

const
  STEPWISE_DOWNLOAD = 0;
  PART_PROGRAM_DOWNLOAD = 1;

var
  Locks: array[STEPWISE_DOWNLOAD..PART_PROGRAM_DOWNLOAD] of TCriticalSection;

threadvar
  Held: array[STEPWISE_DOWNLOAD..PART_PROGRAM_DOWNLOAD] of Boolean;

procedure Enter(export_: Integer; const name: AnsiString);
begin
  if Held[export_] then
    raise EZel2Error.Create(name + ' already runs a transfer on this thread: a progress handler cannot start '
      + 'another through the same export');
  Locks[export_].Acquire;
  Held[export_] := True;
end;

procedure Leave(export_: Integer);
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

procedure TZel2Link.ReadH(first: Word; count: Word; var values: array of Integer);
var
  at, step: Integer;
  area: array[0..3] of Integer;
begin
  if (count > Length(values)) or (Integer(first) + count - 1 > $FFFF) then
    raise ERangeError.CreateFmt('H%d to H%d: beyond H65535 or the array', [first, Integer(first) + count - 1]);
  at := 0;
  while at < count do
  begin
    step := count - at;
    if step > 4 then
      step := 4;
    Check('ReadVarH', ReadVarH(FHandle, first + at, step, @area[0], ZEL_STEP_BOTH));
    Move(area[0], values[at], 4 * step);
    Inc(at, step);
  end;
end;

procedure TZel2Link.WriteH(first: Word; const values: array of Integer);
var
  at, step: Integer;
  area: array[0..3] of Integer;
begin
  if Integer(first) + Length(values) - 1 > $FFFF then
    raise ERangeError.CreateFmt('H%d to H%d lie beyond H65535', [first, Integer(first) + Length(values) - 1]);
  at := 0;
  while at < Length(values) do
  begin
    step := Length(values) - at;
    if step > 4 then
      step := 4;
    Move(values[at], area[0], 4 * step);
    Check('WriteVarH', WriteVarH(FHandle, first + at, step, @area[0]));
    Inc(at, step);
  end;
end;

procedure TZel2Link.Delete(programNumber: Cardinal);
begin
  Check('ZelDeleteFile', ZelDeleteFile(FHandle, programNumber));
end;

function TZel2Link.ReadBlock(programNumber: Cardinal; address1, address2: Word): AnsiString;
var
  buffer: array[0..127] of AnsiChar;
begin
  FillChar(buffer, SizeOf(buffer), 0);
  Check('ReadBloc', ReadBloc(FHandle, programNumber, address1, address2, @buffer[0]));
  Result := PAnsiChar(@buffer[0]);
end;

procedure TZel2Link.Download(programNumber: Cardinal; const path: AnsiString);
var
  code: TStatusCode;
begin
  code := DownLoadFile(FHandle, programNumber, PAnsiChar(path));
  if code <> ZEL_OK then
    Fail('DownLoadFile', code, programNumber, (code shr 8) = PHASE_SEGMENT, '');
end;

{ Raises the error of a failed or stopped download, after deleting its partial program when deletes. }
procedure TZel2Link.Fail(const call: AnsiString; code: TStatusCode; programNumber: Cardinal; deletes: Boolean;
  const stopped: AnsiString);
var
  target, note: AnsiString;
  outcome: TZel2Outcome;
  deleted: TStatusCode;
begin
  target := Format('program %u', [programNumber]);
  if not deletes then
  begin
    outcome := zoUnknown;
    note := target + ' may be incomplete, or may still be the earlier one';
  end
  else if FKeepPartial then
  begin
    outcome := zoKept;
    note := target + ' is incomplete and was kept (KeepPartial)';
  end
  else
  begin
    deleted := ZelDeleteFile(FHandle, programNumber);
    if deleted = ZEL_OK then
    begin
      outcome := zoDeleted;
      note := target + ' was incomplete and has been deleted';
    end
    else
    begin
      outcome := zoDeleteFailed;
      note := target + ' is incomplete; deleting it failed (ZelDeleteFile: ' + ZelStatusString(deleted) + ')';
    end;
  end;
  if stopped <> '' then
    note := 'stopped (' + stopped + '): ' + note;
  raise EZel2Error.CreateCode(call, code, True, target, outcome, note);
end;

{ An abort's close was answered: no mark, or the close's mark, over a controller's status byte. }
function AbortWentOut(code: TStatusCode): Boolean;
begin
  Result := ((code shr 8) = 0) or ((code shr 8) = PHASE_CLOSE_DOWNLOAD);
end;

type
  TStepCall = function(link: TLinkHandle; programNumber: Cardinal; second: Cardinal; path: PAnsiChar;
    mode: TTransferMode; var segment: Word): TStatusCode;

function StepwiseCall(link: TLinkHandle; programNumber: Cardinal; second: Cardinal; path: PAnsiChar;
  mode: TTransferMode; var segment: Word): TStatusCode;
begin
  Result := DownLoadFileAsyn(link, programNumber, path, mode, segment);
end;

function PartProgramCall(link: TLinkHandle; programNumber: Cardinal; second: Cardinal; path: PAnsiChar;
  mode: TTransferMode; var segment: Word): TStatusCode;
begin
  Result := DownLoadPPPFile(link, programNumber, second, path, mode, segment);
end;

{ The first call, then continue while ZEL_MORE (or a resend, when maxResends is 0 or more). A stop while the
  transfer is open sends the abort, which sends a close whether or not one is open: so only then. }
procedure Drive(link: TZel2Link; export_: Integer; const call: AnsiString; step: TStepCall;
  programNumber: Cardinal; const path: AnsiString; maxResends: Integer; progress: TZel2Progress);
var
  code, aborted: TStatusCode;
  segment, ignored: Word;
  mode: TTransferMode;
  opened, moved, stop, tooMany: Boolean;
  resends: Integer;
  stopped: AnsiString;
begin
  Enter(export_, call);
  try
    mode := ZEL_MODE_FIRST;
    segment := 0;
    resends := 0;
    opened := False;
    moved := False;
    tooMany := False;
    stopped := '';
    repeat
      code := step(link.Handle, programNumber, 0, PAnsiChar(path), mode, segment);
      mode := ZEL_MODE_CONTINUE;
      opened := (code = ZEL_MORE) or ((code = ZEL_REPEAT_SEGMENT) and (maxResends >= 0));
      moved := moved or opened;
      if (code = ZEL_REPEAT_SEGMENT) and (maxResends >= 0) then
      begin
        Inc(resends);
        tooMany := resends > maxResends;
        Continue;
      end;
      resends := 0;
      if (code = ZEL_MORE) and Assigned(progress) then
      begin
        stop := False;
        try
          progress(segment, Int64(segment) * 122, stop);
        except
          on error: Exception do
            stopped := error.Message;
        end;
        if stop and (stopped = '') then
          stopped := 'by the progress handler';
      end;
    until (code <> ZEL_MORE) and not ((code = ZEL_REPEAT_SEGMENT) and (maxResends >= 0)) or tooMany
      or (stopped <> '');
    if opened and (tooMany or (stopped <> '')) then
    begin
      ignored := 0;
      aborted := step(link.Handle, programNumber, 0, PAnsiChar(path), ZEL_MODE_ABORT, ignored);
      if stopped <> '' then
        link.Fail(call, aborted, programNumber, AbortWentOut(aborted), stopped)
      else
        link.Fail(call, code, programNumber, AbortWentOut(aborted), '');
    end;
    if code <> ZEL_OK then
      link.Fail(call, code, programNumber,
        ((code shr 8) = PHASE_SEGMENT) or (moved and (code = ZEL_ERR_LOCAL_FILE)), '');
  finally
    Leave(export_);
  end;
end;

procedure TZel2Link.DownloadStepwise(programNumber: Cardinal; const path: AnsiString; progress: TZel2Progress);
begin
  Drive(Self, STEPWISE_DOWNLOAD, 'DownLoadFileAsyn', StepwiseCall, programNumber, path, -1, progress);
end;

procedure TZel2Link.DownloadPartProgram(programNumber: Cardinal; const path: AnsiString; maxResends: Integer;
  progress: TZel2Progress);
begin
  if maxResends < 0 then
    raise ERangeError.Create('maxResends: a count of 0 or more');
  Drive(Self, PART_PROGRAM_DOWNLOAD, 'DownLoadPPPFile', PartProgramCall, programNumber, path, maxResends,
    progress);
end;

var
  k: Integer;

initialization
  for k := Low(Locks) to High(Locks) do
    Locks[k] := TCriticalSection.Create;

finalization
  for k := Low(Locks) to High(Locks) do
    Locks[k].Free;

end.
