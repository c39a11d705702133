{ Runs the Pascal unit against the controller simulator: zel2_test WORK_FOLDER.
  The loader finds libzel2.so and the simulator's libtravex.so through LD_LIBRARY_PATH. }
program zel2_test;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  {$IFDEF UNIX}cthreads, BaseUnix,{$ENDIF} SysUtils, Classes, zel2, zel2link;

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

{ No private folder of the class is left in the work folder. }
function NoPrivateFolder: Boolean;
var
  found: TSearchRec;
begin
  Result := FindFirst(work + '/.zel2-*', faAnyFile or faDirectory, found) <> 0;
  FindClose(found);
end;

function Body(lines: Integer): AnsiString;
var
  k: Integer;
begin
  Result := '';
  for k := 0 to lines - 1 do
    Result := Result + 'N' + IntToStr(k) + ' G01 X' + IntToStr(k) + #13#10;
end;

procedure TestClassUploads;
var
  link: TZel2Link;
  program_, back: AnsiString;
begin
  link := TZel2Link.Create(0);
  try
    program_ := '%55'#13#10 + Body(40);
    WriteFile(work + '/up.txt', program_);
    back := work + '/up.back';
    link.Download(4501, work + '/up.txt');
    link.Upload(4501, back);
    Expect(ReadFile(back) = program_, 'Upload brings the program back whole');
    link.UploadWithHeader(4501, back);
    Expect(Pos(program_, ReadFile(back)) > 0, 'UploadWithHeader holds the program');
    WriteFile(back, 'earlier copy');
    try
      link.Upload(99999, back);
      Expect(False, 'a missing program raises');
    except
      on error: EZel2Error do
        Expect((error.Code = $3D20) and (error.Phase = PHASE_OPEN_UPLOAD), error.Message);
    end;
    Expect(ReadFile(back) = 'earlier copy', 'a failed upload leaves the earlier file');
    Expect(not FileExists(back + '.part'), 'no part file beside the target');
    { A link planted at FILE.part is never opened: the part goes to a private folder. }
    WriteFile(work + '/victim.txt', 'untouched');
    Expect(fpSymlink(PAnsiChar(work + '/victim.txt'), PAnsiChar(work + '/planted.back.part')) = 0, 'a planted link');
    link.Upload(4501, work + '/planted.back');
    Expect((ReadFile(work + '/planted.back') = program_) and (ReadFile(work + '/victim.txt') = 'untouched'),
      'the upload in place, the planted link''s target untouched');
    { A target that is a link stays one: the file it names is replaced. }
    Expect(fpSymlink(PAnsiChar(work + '/victim.txt'), PAnsiChar(work + '/linked.back')) = 0, 'a link as target');
    link.Upload(4501, work + '/linked.back');
    Expect((fpReadLink(work + '/linked.back') = work + '/victim.txt') and (ReadFile(work + '/victim.txt') = program_),
      'the link stays, the file it names replaced');
    link.DownloadGeneric(1, 2, 3, 'tool.tab', work + '/up.txt');
    link.UploadGeneric(1, 2, 3, 'tool.tab', back);
    Expect(ReadFile(back) = program_, 'a designated file round-trips unchanged');
    link.UploadGenericTimeOut(1, 2, 3, 'tool.tab', back, 500);
    Expect(ReadFile(back) = program_, 'and with a time-out');
    Expect(NoPrivateFolder, 'no private folder left');
    try
      link.Download(4502, work + '/missing.txt');
      Expect(False, 'a missing local file raises');
    except
      on error: EZel2Error do
        Expect(False, 'a missing local file is refused before any request: ' + error.Message);
      on EStreamError do
        ;
    end;
  finally
    link.Free;
  end;
end;

procedure TestClassFamilies;
var
  link: TZel2Link;
  tool, ladder: array of Byte;
  items: array[0..0] of TZel2LadderItem;
  entries: TZel2Entries;
  k: Integer;
  before: Cardinal;
begin
  link := TZel2Link.Create(0);
  try
    link.InitPlc;
    link.StopPlc;
    link.StartPlc;
    link.InitNc;
    link.Restitution;
    SetLength(tool, 28);
    for k := 0 to 27 do
      tool[k] := k + 1;
    link.WriteTools(1, 1, tool);
    Expect(link.ReadTools(1, 1)[27] = 28, 'a tool round-trips');
    try
      link.WriteTools(1, 2, tool);
      Expect(False, 'data of another size raises');
    except
      on EArgumentException do
        ;
    end;
    SetLength(ladder, 4);
    for k := 0 to 3 do
      ladder[k] := k + 1;
    link.WriteLadder($2042, 3, 1, ladder);
    items[0].Number := 3;
    items[0].Kind := $2042;
    Expect(Length(link.ReadLadderList(items)) = 4, 'the ladder list: four bytes');
    Expect(link.ReadLadderList(items)[3] = 4, 'the ladder list: the bytes written');
    WriteFile(work + '/short.txt', '%1'#13#10'G0'#13#10);
    for k := 0 to 16 do
      link.Download(4601 + k, work + '/short.txt');
    entries := link.Directory(4601);
    Expect((Length(entries) >= 17) and (TZel2Link.SimulatorEntry(entries[16]).ProgramNumber = 4617),
      'the directory across batches');
    link.WriteBlock(4601, 1, 0, 'G1 Y2');
    Expect(link.ReadBlock(4601, 1, 0) = 'G1 Y2'#10, 'a block through the class');
    before := link.MemoryFree;
    link.Delete(4617);
    Expect(link.MemoryFree = before + 8, 'the program''s bytes freed');
  finally
    link.Free;
  end;
end;

procedure TestClassScript;
var
  link: TZel2Link;
  stopper: TStopper;
  path, content: AnsiString;
begin
  link := TZel2Link.Create(0);
  stopper := TStopper.Create;
  try
    content := '%55'#13#10 + Body(40);
    path := work + '/script.txt';
    WriteFile(path, content);
    link.DownloadScript(4701, [path, path]);
    link.UploadWithHeader(4701, work + '/script.back');
    Expect(Copy(ReadFile(work + '/script.back'), Length(ReadFile(work + '/script.back')) - Length(Body(40) + content)
      + 1, MaxInt) = Body(40) + content, 'the script''s files in one program');
    stopper.at := 2;
    try
      link.DownloadScript(4702, [path, path], 0, 3, stopper.Stop);
      Expect(False, 'a stopped script raises');
    except
      on error: EZel2Error do
        Expect((error.Outcome = zoDeleted) and (Pos('program 4702 was incomplete and has been deleted',
          error.Message) > 0), error.Message);
    end;
    Expect(not Listed(4702), 'the stopped script''s program deleted');
    { A designated file is deleted with DeleteGenFile. }
    WriteFile(work + '/long.txt', content + Body(80));
    try
      link.DownloadGeneric(4, 5, 6, 'GEN', work + '/long.txt', stopper.Stop);
      Expect(False, 'a stopped generic download raises');
    except
      on error: EZel2Error do
        Expect((error.Outcome = zoDeleted) and (error.Target = 'file 4/5/6 GEN'), error.Message);
    end;
    try
      link.UploadGeneric(4, 5, 6, 'GEN', work + '/gen.back');
      Expect(False, 'the deleted file is gone');
    except
      on EZel2Error do
        ;
    end;
    Expect(NoPrivateFolder, 'no private folder left');
  finally
    stopper.Free;
    link.Free;
  end;
end;

type
  TDownloader = class(TThread)
    link: TZel2Link;
    programNumber: Cardinal;
    path, failure: AnsiString;
    procedure Execute; override;
    procedure Slow(segments: Integer; bytes: Int64; var stop: Boolean);
  end;

procedure TDownloader.Slow(segments: Integer; bytes: Int64; var stop: Boolean);
begin
  Sleep(1);
end;

procedure TDownloader.Execute;
begin
  try
    link.DownloadStepwise(programNumber, path, Slow);
  except
    on error: Exception do
      failure := error.Message;
  end;
end;

{ Two links, one stepwise export, two threads: they take turns, and both programs arrive whole. }
procedure TestThreads;
var
  threads: array[0..1] of TDownloader;
  contents: array[0..1] of AnsiString;
  k: Integer;
begin
  contents[0] := '%1'#13#10 + Body(40);
  contents[1] := '%1'#13#10 + UpperCase(Body(30)) + Body(20);
  for k := 0 to 1 do
  begin
    WriteFile(work + '/thread' + IntToStr(k) + '.txt', contents[k]);
    threads[k] := TDownloader.Create(True);
    threads[k].link := TZel2Link.Create(k);
    threads[k].programNumber := 4801 + k;
    threads[k].path := work + '/thread' + IntToStr(k) + '.txt';
  end;
  for k := 0 to 1 do
    threads[k].Start;
  for k := 0 to 1 do
  begin
    threads[k].WaitFor;
    Expect(threads[k].failure = '', 'transfer ' + IntToStr(k) + ': ' + threads[k].failure);
    threads[k].link.Upload(4801 + k, work + '/thread.back');
    Expect(ReadFile(work + '/thread.back') = Copy(contents[k], 5, MaxInt), 'transfer ' + IntToStr(k) + ' whole');
    threads[k].link.Free;
    threads[k].Free;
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
  TestClassUploads;
  TestClassFamilies;
  TestClassScript;
  TestThreads;
  WriteLn(checks - failures, ' of ', checks, ' checks passed');
  if failures > 0 then
    Halt(1);
end.
