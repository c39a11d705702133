{ Runs the Pascal unit against the controller simulator: zel2_test WORK_FOLDER.
  The loader finds libzel2.so and the simulator's libtravex.so through LD_LIBRARY_PATH. }
program zel2_test;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  SysUtils, Classes, zel2, zel2link;

var
  work: AnsiString;
  failures: Integer = 0;
  checks: Integer = 0;

procedure Expect(condition: Boolean; const what: AnsiString);
begin
  Inc(checks);
  if not condition then
  begin
    Inc(failures);
    WriteLn('FAIL ', what);
  end;
end;

procedure WriteFile(const path, content: AnsiString);
var
  stream: TFileStream;
begin
  stream := TFileStream.Create(path, fmCreate);
  try
    if Length(content) > 0 then
      stream.WriteBuffer(content[1], Length(content));
  finally
    stream.Free;
  end;
end;

function ReadFile(const path: AnsiString): AnsiString;
var
  stream: TFileStream;
begin
  stream := TFileStream.Create(path, fmOpenRead);
  try
    SetLength(Result, stream.Size);
    if stream.Size > 0 then
      stream.ReadBuffer(Result[1], stream.Size);
  finally
    stream.Free;
  end;
end;

{ UpLoadFileAsyn until the last segment; returns the result and the number of ZEL_MORE answers. }
function UploadStepwise(programNumber: Cardinal; const path: AnsiString; out calls: Integer): TStatusCode;
var
  segment: Word;
  mode: TTransferMode;
begin
  calls := 0;
  mode := ZEL_MODE_FIRST;
  repeat
    Result := UpLoadFileAsyn(0, programNumber, PAnsiChar(path), mode, segment);
    mode := ZEL_MODE_CONTINUE;
    if Result = ZEL_MORE then
      Inc(calls);
  until Result <> ZEL_MORE;
end;

procedure TestRecords;
begin
  Expect(SizeOf(TMessageRecord) = 132, 'a 132-byte TMessageRecord');
  Expect(SizeOf(TDirectoryRecord) = 128, 'a 128-byte TDirectoryRecord');
end;

procedure TestIdentify;
var
  rec: TMessageRecord;
  name: AnsiString;
begin
  FillChar(rec, SizeOf(rec), 0);
  Expect(ReadIden($1234, rec) = ZEL_OK, 'ReadIden succeeds');
  Expect((rec.capacity = 26) and (rec.length = 24), 'capacity 26 and 24 reply bytes');
  SetString(name, PAnsiChar(@rec.message[2]), 14);
  Expect(name = 'ZEL2 SIMULATOR', 'the simulator''s name: ' + name);
  Expect(rec.message[22] or (rec.message[23] shl 8) = $1234, 'the link''s low 16 bits');
end;

procedure TestHVariables;
const
  values: array[0..3] of Integer = (1, -2, 2147483647, -2147483647 - 1);
var
  back: array[0..3] of Integer;
  k: Integer;
begin
  Expect(WriteVarH(0, 40, 4, @values[0]) = ZEL_OK, 'WriteVarH succeeds');
  FillChar(back, SizeOf(back), 0);
  Expect(ReadVarH(0, 40, 4, @back[0], ZEL_STEP_BOTH) = ZEL_OK, 'ReadVarH succeeds');
  for k := 0 to 3 do
    Expect(back[k] = values[k], 'H variable ' + IntToStr(40 + k));
  Expect(ReadVarH(0, 40, 5, @back[0], ZEL_STEP_REPLY) = ZEL_ERR_COUNT, 'a count of 5 gives ZEL_ERR_COUNT');
end;

procedure TestTransfers;
const
  header = '%55'#13#10;
var
  body, path, back: AnsiString;
  k, calls: Integer;
  code: TStatusCode;
begin
  body := '';
  for k := 0 to 39 do
    body := body + 'N' + IntToStr(k) + ' G01 X' + IntToStr(3 * k) + #13#10;
  path := work + '/program.txt';
  back := work + '/back.txt';
  WriteFile(path, header + body);
  Expect(DownLoadFile(0, 4001, PAnsiChar(path)) = ZEL_OK, 'DownLoadFile succeeds');
  code := UploadStepwise(4001, back, calls);
  Expect(code = ZEL_OK, 'the stepwise upload succeeds: ' + ZelStatusString(code));
  Expect(calls = Length(header + body) div 122, 'one ZEL_MORE per full segment');
  Expect(ReadFile(back) = header + body, 'the file comes back with its header line');

  code := UploadStepwise(99999, back, calls);
  Expect(code = $3D20, 'a missing program: 0x3D20');
  Expect((ZelPhase(code) = PHASE_OPEN_UPLOAD) and (ZelStepCode(code) = $20), 'the phase and the step''s code');
  Expect(ZelStatusString(code) = 'upload open failed: controller status 32', ZelStatusString(code));
  Expect(ZelPhase(ZEL_ERR_LOCAL_FILE) = 0, 'no phase in 0xFFFE');
end;

procedure TestDirectory;
var
  rec: TDirectoryRecord;
  count: Word;
  path: AnsiString;
  first: Cardinal;
begin
  path := work + '/short.txt';
  WriteFile(path, '%1'#13#10'G0'#13#10);
  Expect(DownLoadFile(0, 4101, PAnsiChar(path)) = ZEL_OK, 'a short program');
  FillChar(rec, SizeOf(rec), 0);
  rec.reserved := $5A;
  Expect(OpenDirectory(0, rec, 4101, count) = ZEL_OK, 'OpenDirectory succeeds');
  Move(rec.entries[0], first, 4);
  Expect((count >= 1) and (first = 4101), 'the first entry is program 4101');
  Expect(rec.reserved = $5A, 'the reserved byte is left alone');
  Expect(CloseDirectory(0) = ZEL_OK, 'CloseDirectory succeeds');
end;

procedure TestBlock;
var
  buffer: array[0..127] of AnsiChar;
  path: AnsiString;
begin
  path := work + '/block.txt';
  WriteFile(path, '%4201'#13#10'G0 X1'#13#10);
  Expect(DownLoadFile(0, 4201, PAnsiChar(path)) = ZEL_OK, 'the block''s program');
  Expect(WriteBloc(0, 4201, 1, 0, 'G1 Y2') = ZEL_OK, 'WriteBloc succeeds');
  Expect(ReadBloc(0, 4201, 1, 0, @buffer[0]) = ZEL_OK, 'ReadBloc succeeds');
  Expect(StrPas(PAnsiChar(@buffer[0])) = 'G1 Y2'#10, 'the block''s new text');
end;

type
  TStopper = class
    at: Integer;
    inner: TZel2Link;
    refused: Boolean;
    procedure Stop(segments: Integer; bytes: Int64; var stop: Boolean);
    procedure Nest(segments: Integer; bytes: Int64; var stop: Boolean);
  end;

procedure TStopper.Stop(segments: Integer; bytes: Int64; var stop: Boolean);
begin
  stop := segments = at;
end;

procedure TStopper.Nest(segments: Integer; bytes: Int64; var stop: Boolean);
begin
  try
    inner.DownloadStepwise(4303, work + '/class.txt');
  except
    on EZel2Error do
      refused := True;
  end;
end;

function Listed(programNumber: Cardinal): Boolean;
var
  rec: TDirectoryRecord;
  count: Word;
  first: Cardinal;
begin
  FillChar(rec, SizeOf(rec), 0);
  Result := False;
  if OpenDirectory(0, rec, programNumber, count) = ZEL_OK then
  begin
    Move(rec.entries[0], first, 4);
    Result := (count >= 1) and (first = programNumber);
  end;
  CloseDirectory(0);
end;

procedure TestClass;
var
  link: TZel2Link;
  stopper: TStopper;
  body: AnsiString;
  k: Integer;
  keep: Boolean;
begin
  link := TZel2Link.Create($4321);
  stopper := TStopper.Create;
  try
    Expect(TZel2Link.SimulatorIdentity(link.Identify).Name = 'ZEL2 SIMULATOR', 'the class reads the name');
    Expect(TZel2Link.SimulatorIdentity(link.Identify).LinkLow = $4321, 'and the link');
    body := '%1'#13#10;
    for k := 0 to 99 do
      body := body + 'N' + IntToStr(k) + ' G01 X' + IntToStr(k) + #13#10;
    WriteFile(work + '/class.txt', body);
    stopper.at := 2;
    for keep := False to True do
    begin
      link.KeepPartial := keep;
      try
        link.DownloadPartProgram(4301 + Ord(keep), work + '/class.txt', 3, stopper.Stop);
        Expect(False, 'the stop raises');
      except
        on error: EZel2Error do
          if keep then
            Expect((error.Outcome = zoKept) and (Pos('was kept', error.Message) > 0), error.Message)
          else
            Expect((error.Outcome = zoDeleted) and (Pos('has been deleted', error.Message) > 0), error.Message);
      end;
      Expect(Listed(4301 + Ord(keep)) = keep, 'the partial program deleted, or kept');
    end;
    try
      link.DownloadStepwise($1000000, work + '/class.txt');
      Expect(False, 'a refused open raises');
    except
      on error: EZel2Error do
        Expect((error.Phase = PHASE_OPEN_DOWNLOAD) and (error.Outcome = zoUnknown)
          and (Pos('may still be the earlier one', error.Message) > 0), error.Message);
    end;
    stopper.inner := link;
    link.DownloadStepwise(4304, work + '/class.txt', stopper.Nest);
    Expect(stopper.refused, 'a transfer through the same export from its handler is refused');
  finally
    stopper.Free;
    link.Free;
  end;
end;

begin
  work := ParamStr(1);
  TestRecords;
  TestIdentify;
  TestHVariables;
  TestTransfers;
  TestDirectory;
  TestBlock;
  TestClass;
  WriteLn(checks - failures, ' of ', checks, ' checks passed');
  if failures > 0 then
    Halt(1);
end.
