{ Runs the Pascal units against the controller simulator: zel2_test WORK_FOLDER.
  The unit finds libzel2.so.0, libzel2host.so.0 and the simulator's libtravex.so through LD_LIBRARY_PATH; the
  simulator keeps its programs in WORK_FOLDER/controller (ZEL2_SIM_DIR), the layer its backups in ZEL2_STATE_DIR.
  What the layer decides after a failure is held by the case table (zel2_cases); this holds the binding.
  zel2_test WORK_FOLDER --load prints what a first call found: "ok", the controller's name and the transport
  loaded, or the EZel2LoadError's message; bindings/run-tests runs it with each way of naming them. }
program zel2_test;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  {$IFDEF UNIX}cthreads, cwstring, BaseUnix,{$ENDIF} SysUtils, Classes, zel2, zel2link;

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
var
  transfer: TZel2HostTransfer;
  options: TZel2HostOptions;
  holds: Cardinal;
const
  TOKENS: array[ZH_HOLDS_NONE..ZH_HOLDS_UNKNOWN] of AnsiString = ('', 'verified', 'unverified', 'unchanged',
    'nothing_stored', 'stored_despite_error', 'stored_differs', 'restored', 'deleted', 'partial_kept', 'unknown');
begin
  Expect(SizeOf(TMessageRecord) = 132, 'a 132-byte TMessageRecord');
  Expect(SizeOf(TDirectoryRecord) = 128, 'a 128-byte TDirectoryRecord');
  { The layer's Init functions set the size C gives each record. }
  FillChar(transfer, SizeOf(transfer), $5A);
  Zel2HostTransferInit(transfer);
  Expect((transfer.size = SizeOf(transfer)) and (transfer.form = 0) and (transfer.paths = nil),
    'TZel2HostTransfer: the layer''s size ' + IntToStr(transfer.size) + ', cleared');
  FillChar(options, SizeOf(options), $5A);
  Zel2HostOptionsInit(options);
  Expect((options.size = SizeOf(options)) and (options.flags = 0) and (options.cancel = nil),
    'TZel2HostOptions: the layer''s size ' + IntToStr(options.size) + ', its defaults');
  Expect((options.absentStatus = $20) and (options.keepBackups = 10), 'no such program: 0x20; 10 backups kept');
  for holds := Low(TOKENS) to High(TOKENS) do
    Expect(AnsiString(Zel2HostHoldsToken(holds)) = TOKENS[holds], 'ZH_HOLDS_ ' + IntToStr(holds) + ': '
      + AnsiString(Zel2HostHoldsToken(holds)));
  Expect(Pos('stopped', Zel2HostStatusString(ZH_ERR_STOPPED)) > 0, 'the layer''s words for its own codes: '
    + Zel2HostStatusString(ZH_ERR_STOPPED));
  Expect(Zel2HostStatusString($3B09) = ZelStatusString($3B09), 'and the library''s words for the library''s');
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

{ A path of the work folder as the class takes it. }
function P(const name: AnsiString): UnicodeString;
begin
  Result := UTF8Decode(work + name);
end;

function Body(lines: Integer): AnsiString;
var
  k: Integer;
begin
  Result := '';
  for k := 0 to lines - 1 do
    Result := Result + 'N' + IntToStr(k) + ' G01 X' + IntToStr(k) + #13#10;
end;

{ What the simulator holds as program n ('' when it holds none). }
function Held(n: Cardinal): AnsiString;
begin
  if FileExists(work + '/controller/' + IntToStr(n)) then
    Result := ReadFile(work + '/controller/' + IntToStr(n))
  else
    Result := '';
end;

{ No private folder of the layer is left in the work folder. }
function NoPrivateFolder: Boolean;
var
  found: TSearchRec;
begin
  Result := FindFirst(work + '/.zel2*', faAnyFile or faDirectory, found) <> 0;
  FindClose(found);
end;

function Quiet: TZel2Options;
begin
  Result := DefaultOptions;
  Result.Backup := False;
  Result.Verify := False;
end;

type
  { The handlers a test hands the layer: what they saw, and what they do. }
  TWatcher = class
    link: TZel2Link;
    stages: set of Byte;
    lines: AnsiString;
    cancelAt, raiseAt: Cardinal; { send segments; 0: never }
    nested: TStatusCode;
    progressSize: Cardinal;
    procedure Progress(const progress: TZel2HostProgress);
    procedure Log(const line: UnicodeString);
    procedure Nest(const progress: TZel2HostProgress);
    function Options: TZel2Options;
  end;

procedure TWatcher.Progress(const progress: TZel2HostProgress);
begin
  progressSize := progress.size;
  if progress.stage <= 255 then
    Include(stages, progress.stage);
  if progress.stage <> ZH_STAGE_SEND then
    Exit;
  if (cancelAt <> 0) and (progress.segments = cancelAt) then
    link.Cancel;
  if (raiseAt <> 0) and (progress.segments = raiseAt) then
    raise EInOutError.Create('the handler gives up');
end;

procedure TWatcher.Log(const line: UnicodeString);
begin
  lines := lines + UTF8Encode(line) + #10;
end;

procedure TWatcher.Nest(const progress: TZel2HostProgress);
begin
  if (progress.stage <> ZH_STAGE_SEND) or (nested <> 0) then
    Exit;
  try
    link.DownloadStepwise(4399, P('/class.txt'), Quiet);
    nested := ZEL_OK;
  except
    on error: EZel2Error do
      nested := error.Code;
  end;
end;

function TWatcher.Options: TZel2Options;
begin
  Result := DefaultOptions;
  Result.Progress := Progress;
  Result.Log := Log;
end;

{ Downloads through the layer: what the outcome carries, the options, the handlers, a stop. }
procedure TestClassDownloads;
var
  link: TZel2Link;
  watcher: TWatcher;
  outcome: TZel2Outcome;
  earlier: AnsiString;
  options: TZel2Options;
begin
  link := TZel2Link.Create($4321);
  watcher := TWatcher.Create;
  watcher.link := link;
  try
    Expect(TZel2Link.SimulatorIdentity(link.Identify).Name = 'ZEL2 SIMULATOR', 'the class reads the name');
    Expect(TZel2Link.SimulatorIdentity(link.Identify).LinkLow = $4321, 'and the link');
    WriteFile(work + '/class.txt', '%1'#13#10 + Body(100));
    outcome := link.DownloadStepwise(4301, P('/class.txt'), watcher.Options);
    Expect((outcome.Returned = ZEL_OK) and (outcome.ControllerHolds = 'verified')
      and (outcome.Holds = ZH_HOLDS_VERIFIED), 'a new program: ' + outcome.ControllerHolds);
    Expect((outcome.SentSha256 <> '') and (outcome.SentSha256 = outcome.ReadSha256)
      and outcome.ReadBackKnown and (outcome.ReadBackSize = Cardinal(Length(Held(4301)))),
      'what was read back: ' + outcome.ReadSha256);
    Expect(watcher.stages >= [ZH_STAGE_BACKUP, ZH_STAGE_SEND, ZH_STAGE_VERIFY], 'progress in each stage');
    Expect(watcher.progressSize = SizeOf(TZel2HostProgress), 'the progress record''s size');
    Expect(watcher.lines <> '', 'the layer''s decisions logged');

    { A second download backs the first up: the backup is a file of the earlier bytes. }
    earlier := Held(4301);
    WriteFile(work + '/class2.txt', '%1'#13#10 + UpperCase(Body(60)));
    outcome := link.DownloadStepwise(4301, P('/class2.txt'));
    Expect((outcome.ControllerHolds = 'verified') and (outcome.BackupPath <> '')
      and FileExists(UTF8Encode(outcome.BackupPath))
      and (ReadFile(UTF8Encode(outcome.BackupPath)) = earlier),
      'the earlier program backed up: ' + UTF8Encode(outcome.BackupPath));
    Expect(Held(4301) <> earlier, 'and replaced');

    options := Quiet;
    outcome := link.Download(4302, P('/class.txt'), options);
    Expect((outcome.ControllerHolds = 'unverified') and (outcome.BackupPath = ''), 'Backup and Verify off: '
      + outcome.ControllerHolds);

    { Cancel at the second segment: the earlier program stays, and the error says so. }
    earlier := Held(4301);
    watcher.cancelAt := 2;
    try
      link.DownloadStepwise(4301, P('/class.txt'), watcher.Options);
      Expect(False, 'a stop raises');
    except
      on error: EZel2Error do
        Expect((error.Code = ZH_ERR_STOPPED) and error.Outcome.Stopped and (error.ControllerHolds <> '')
          and (error.ControllerHolds <> 'verified') and (Pos(string(error.Outcome.Message), error.Message) > 0),
          'stopped: ' + error.Message);
    end;
    Expect(Held(4301) = earlier, 'the stopped download left the earlier program');
    watcher.cancelAt := 0;

    { A handler's exception stops the transfer in the same way, and comes back with the error. }
    watcher.raiseAt := 2;
    try
      link.DownloadPartProgram(4301, P('/class.txt'), watcher.Options);
      Expect(False, 'a handler''s exception raises');
    except
      on error: EZel2Error do
        Expect(error.Outcome.Stopped and (Pos('the handler gives up', error.HandlerError) > 0)
          and (Pos('DownLoadPPPFile: stopped by the handler''s EInOutError', error.Message) = 1),
          'the handler''s exception: ' + error.Message);
    end;
    Expect(Held(4301) = earlier, 'and left the earlier program');
    watcher.raiseAt := 0;

    { A transfer started from inside a handler is refused at once; the outer one goes on. }
    options := DefaultOptions;
    options.Progress := watcher.Nest;
    outcome := link.DownloadStepwise(4304, P('/class.txt'), options);
    Expect(watcher.nested = ZH_ERR_REENTERED, 'a transfer from a handler: ' + IntToStr(watcher.nested));
    Expect(outcome.ControllerHolds = 'verified', 'the outer transfer: ' + outcome.ControllerHolds);
    Expect(Held(4399) = '', 'nothing of the nested one');
  finally
    watcher.Free;
    link.Free;
  end;
end;

{ Wrong values are refused before anything is sent, with the binding's argument errors. }
procedure Attempt(link: TZel2Link; k: Integer; out what: AnsiString);
begin
  case k of
    0: begin what := 'no path'; link.Download(4401, ''); end;
    1: begin what := 'a zero in a path'; link.Download(4401, P('/args.txt'#0'.bak')); end;
    2: begin what := 'a lone surrogate'; link.Upload(4401, P('/args') + WideChar($D800) + '.txt'); end;
    3: begin what := '0 resends'; link.DownloadPartProgram(4401, P('/args.txt'), 0); end;
    4: begin what := 'no script file'; link.DownloadScript(4401, []); end;
    5: begin what := 'a read of 127 bytes'; link.ReadObjects($51, 3, 1, ZEL2_READ_BYTES + 1); end;
    6: begin what := 'and with extra'; link.ReadObjects($51, $41, 3, 1, ZEL2_READ_BYTES + 1); end;
  else
    what := '';
  end;
end;

procedure TestArguments;
var
  link: TZel2Link;
  what: AnsiString;
  k: Integer;
begin
  link := TZel2Link.Create(0);
  try
    WriteFile(work + '/args.txt', '%1'#13#10 + Body(30));
    for k := 0 to 6 do
      try
        Attempt(link, k, what);
        Expect(False, what + ' is refused');
      except
        on error: Exception do
          Expect((error is EArgumentException) or (error is ERangeError), what + ': ' + error.ClassName + ' '
            + error.Message);
      end;
    Expect(Held(4401) = '', 'nothing stored');
    { A refusal of ReadObjectResp's size would have left its reply unread: these would then get that reply. }
    Expect(Length(link.ReadObjects($51, 3, 1, 12)) = 12, 'the next read gets its own reply');
    Expect(link.Download(4401, P('/args.txt')).ControllerHolds = 'verified', 'and the next download verifies');
  finally
    link.Free;
  end;
end;

{ A file name outside any ANSI code page, both ways. }
procedure TestWidePaths;
var
  link: TZel2Link;
  folder, source, target: UnicodeString;
  outcome: TZel2Outcome;
begin
  link := TZel2Link.Create(0);
  try
    folder := UTF8Decode(work) + '/Auftr' + WideChar($E4) + 'ge';
    CreateDir(UTF8Encode(folder));
    source := folder + '/' + WideChar($8EF8) + '12.nc';
    target := folder + '/' + WideChar($8EF8) + '12.back';
    WriteFile(UTF8Encode(source), '%1'#13#10 + Body(20));
    outcome := link.DownloadStepwise(4501, source);
    Expect(outcome.ControllerHolds = 'verified', 'a download from ' + UTF8Encode(source));
    link.Upload(4501, target);
    Expect(ReadFile(UTF8Encode(target)) = Held(4501), 'an upload to ' + UTF8Encode(target));
  finally
    link.Free;
  end;
end;

procedure TestClassUploads;
var
  link: TZel2Link;
  program_, back: AnsiString;
  outcome: TZel2Outcome;
begin
  link := TZel2Link.Create(0);
  try
    program_ := '%55'#13#10 + Body(40);
    WriteFile(work + '/up.txt', program_);
    back := work + '/up.back';
    link.Download(4601, P('/up.txt'));
    outcome := link.Upload(4601, UTF8Decode(back));
    Expect((ReadFile(back) = Held(4601)) and (outcome.Bytes = Cardinal(Length(Held(4601)))),
      'Upload brings the program back whole, and counts its bytes');
    link.UploadWithHeader(4601, UTF8Decode(back));
    Expect(Pos(Held(4601), ReadFile(back)) > 0, 'UploadWithHeader holds the program');
    WriteFile(back, 'earlier copy');
    try
      link.Upload(99999, UTF8Decode(back));
      Expect(False, 'a missing program raises');
    except
      on error: EZel2Error do
        Expect((error.Code = $3D20) and (error.Phase = PHASE_OPEN_UPLOAD) and (error.Status = $20), error.Message);
    end;
    Expect(ReadFile(back) = 'earlier copy', 'a failed upload leaves the earlier file');
    { A link planted at FILE.part is never opened: the part goes to a private folder. }
    WriteFile(work + '/victim.txt', 'untouched');
    Expect(fpSymlink(PAnsiChar(work + '/victim.txt'), PAnsiChar(work + '/planted.back.part')) = 0, 'a planted link');
    link.Upload(4601, P('/planted.back'));
    Expect((ReadFile(work + '/planted.back') = Held(4601)) and (ReadFile(work + '/victim.txt') = 'untouched'),
      'the upload in place, the planted link''s target untouched');
    { A target that is a symbolic link is refused before the first request. }
    Expect(fpSymlink(PAnsiChar(work + '/victim.txt'), PAnsiChar(work + '/linked.back')) = 0, 'a link as target');
    try
      link.Upload(4601, P('/linked.back'));
      Expect(False, 'an upload onto a link raises');
    except
      on error: EZel2Error do
        Expect((error.Code = ZEL_ERR_LOCAL_FILE) and (error.Outcome.Bytes = 0), error.Message);
    end;
    Expect(ReadFile(work + '/victim.txt') = 'untouched', 'the file it names untouched');
    link.DownloadGeneric(1, 2, 3, 'tool.tab', P('/up.txt'));
    link.UploadGeneric(1, 2, 3, 'tool.tab', UTF8Decode(back));
    Expect(ReadFile(back) = program_, 'a designated file round-trips unchanged');
    link.UploadGenericTimeOut(1, 2, 3, 'tool.tab', UTF8Decode(back), 500);
    Expect(ReadFile(back) = program_, 'and with a time-out');
    Expect(link.DownloadGenericWhole(1, 2, 4, nil, P('/up.txt')).ControllerHolds = 'verified',
      'a designated file in one call');
    Expect(NoPrivateFolder, 'no private folder left');
    try
      link.Download(4602, P('/missing.txt'));
      Expect(False, 'a missing local file raises');
    except
      on error: EZel2Error do
        Expect((error.Code = ZEL_ERR_LOCAL_FILE) and (error.Outcome.Stage = ZH_STAGE_CHECK), error.Message);
    end;
    Expect(Held(4602) = '', 'nothing stored for it');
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
      Expect(DownLoadFile(0, 4701 + k, PAnsiChar(work + '/short.txt')) = ZEL_OK, 'a short program');
    entries := link.Directory(4701);
    Expect((Length(entries) >= 17) and (TZel2Link.SimulatorEntry(entries[16]).ProgramNumber = 4717),
      'the directory across batches');
    link.WriteBlock(4701, 1, 0, 'G1 Y2');
    Expect(link.ReadBlock(4701, 1, 0) = 'G1 Y2'#10, 'a block through the class');
    before := link.MemoryFree;
    link.Delete(4717);
    Expect(link.MemoryFree = before + 8, 'the program''s bytes freed');
  finally
    link.Free;
  end;
end;

procedure TestClassScriptAndMpx;
var
  link: TZel2Link;
  path: AnsiString;
  outcome: TZel2Outcome;
begin
  link := TZel2Link.Create(0);
  try
    path := work + '/script.txt';
    WriteFile(path, '%55'#13#10 + Body(40));
    outcome := link.DownloadScript(4801, [UTF8Decode(path), UTF8Decode(path)]);
    Expect(outcome.ControllerHolds = 'verified', 'the script''s files in one program: ' + outcome.ControllerHolds);
    Expect(Pos(Body(40) + '%55'#13#10 + Body(40), Held(4801)) > 0, 'one after the other');
    WriteFile(work + '/mpx.txt', '%4811'#13#10'G0 X1'#13#10'%4812'#13#10'G0 X2'#13#10);
    outcome := link.DownloadMpx(P('/mpx.txt'));
    Expect((outcome.ControllerHolds = 'verified') and (outcome.Programs = 2), 'both programs of a file: '
      + outcome.ControllerHolds + ', ' + IntToStr(outcome.Programs));
    Expect((Held(48110) <> '') and (Held(48120) <> ''), 'both stored, under the numbers times ten');
    outcome := link.DownloadPartProgramFrom(4813, UTF8Decode(path), 5);
    Expect(outcome.ControllerHolds = 'verified', 'from a start position: ' + outcome.ControllerHolds);
    outcome := link.DownloadPartProgram(4814, UTF8Decode(path), 10, 0, True);
    Expect(outcome.ControllerHolds = 'verified', 'long segments: ' + outcome.ControllerHolds);
  finally
    link.Free;
  end;
end;

type
  TDownloader = class(TThread)
    link: TZel2Link;
    programNumber: Cardinal;
    path, failure, holds: AnsiString;
    procedure Execute; override;
    procedure Slow(const progress: TZel2HostProgress);
  end;

procedure TDownloader.Slow(const progress: TZel2HostProgress);
begin
  Sleep(1);
end;

procedure TDownloader.Execute;
var
  options: TZel2Options;
begin
  options := DefaultOptions;
  options.Progress := Slow;
  try
    holds := link.DownloadStepwise(programNumber, UTF8Decode(path), options).ControllerHolds;
  except
    on error: Exception do
      failure := error.Message;
  end;
end;

{ Two links, one stepwise export, two threads: they take turns, and both programs arrive whole. }
procedure TestThreads;
var
  threads: array[0..1] of TDownloader;
  k: Integer;
begin
  for k := 0 to 1 do
  begin
    WriteFile(work + '/thread' + IntToStr(k) + '.txt', '%1'#13#10 + Body(30 + 20 * k));
    threads[k] := TDownloader.Create(True);
    threads[k].link := TZel2Link.Create(k);
    threads[k].programNumber := 4901 + k;
    threads[k].path := work + '/thread' + IntToStr(k) + '.txt';
  end;
  for k := 0 to 1 do
    threads[k].Start;
  for k := 0 to 1 do
  begin
    threads[k].WaitFor;
    Expect((threads[k].failure = '') and (threads[k].holds = 'verified'), 'transfer ' + IntToStr(k) + ': '
      + threads[k].holds + threads[k].failure);
    threads[k].link.Free;
    threads[k].Free;
  end;
end;

{ The first call of an export, as the unit loaded the libraries when the program started. }
procedure ReportLoad;
var
  rec: TMessageRecord;
  name: AnsiString;
begin
  try
    FillChar(rec, SizeOf(rec), 0);
    if ReadIden(0, rec) <> ZEL_OK then
      WriteLn('ReadIden failed')
    else
    begin
      SetString(name, PAnsiChar(@rec.message[2]), 14);
      WriteLn('ok ', name, ' ', Zel2TransportPath);
    end;
  except
    on error: EZel2LoadError do
      WriteLn('EZel2LoadError ', error.Message);
  end;
end;

begin
  work := ParamStr(1);
  if ParamStr(2) = '--load' then
  begin
    ReportLoad;
    Exit;
  end;
  TestRecords;
  TestIdentify;
  TestHVariables;
  TestTransfers;
  TestDirectory;
  TestBlock;
  TestClassDownloads;
  TestArguments;
  TestWidePaths;
  TestClassUploads;
  TestClassFamilies;
  TestClassScriptAndMpx;
  TestThreads;
  WriteLn(checks - failures, ' of ', checks, ' checks passed');
  if failures > 0 then
    Halt(1);
end.
