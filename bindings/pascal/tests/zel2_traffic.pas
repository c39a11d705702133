{ The class held by its traffic: zel2_traffic WORK_FOLDER TRACE_FILE.

  Each TZel2Link method, called with distinct argument values on link 77, must send the same requests as the
  unit's exports called directly with those values in the header's order (which the drift check holds to the
  header). A swap of two arguments of one type inside the class changes the request bytes in the simulator's
  trace. The simulator reads ZEL2_SIM_TRACE once per process, so this runs in a process of its own. }
program zel2_traffic;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  SysUtils, Classes, zel2, zel2link;

const
  LINK = 77;
  CASES = 58;
  REFUSALS = 5;

type
  { The stepwise exports that the class's transfers drive. }
  TZel2Export = (zeDownLoadFileAsyn, zeDownLoadGenFileAsyn, zeDownLoadGenFileAsynTimeOut, zeDownLoadPPPFile,
    zeDownLoadPPPFile2, zeDownLoadPPPFileHSL, zeDownLoadPPPFileHSL2, zeUpLoadFileAsyn, zeUpLoadGenFileAsyn,
    zeUpLoadGenFileAsynTimeOut);

var
  work, trace, path, mpx, back: AnsiString;
  wide, wideMpx, wideBack: UnicodeString;
  quiet: TZel2Options;
  link_: TZel2Link;
  area: array[0..1023] of Byte;
  h: array[0..3] of Integer;
  rec: TMessageRecord;
  directoryRecord: TDirectoryRecord;
  word1, word2: Word;
  free_: Cardinal;
  items: array[0..1] of TZel2LadderItem;

procedure WriteFile(const name, content: AnsiString);
var
  stream: TFileStream;
begin
  stream := TFileStream.Create(name, fmCreate);
  try
    if Length(content) > 0 then
      stream.WriteBuffer(content[1], Length(content));
  finally
    stream.Free;
  end;
end;

{ The bytes 1, 2, ..., size. }
function Data(size: Integer): TBytes;
var
  k: Integer;
begin
  Result := nil;
  SetLength(Result, size);
  for k := 0 to size - 1 do
    Result[k] := k + 1;
end;

{ A stepwise export's loop: the first call, then continue while ZEL_MORE. }
procedure Loop(export_: TZel2Export; const file_: AnsiString; programNumber, second, start: Cardinal;
  high, middle: Word; low: Cardinal; name: PAnsiChar; timeout: Cardinal);
var
  mode: TTransferMode;
  segment: Word;
  code: TStatusCode;
begin
  mode := ZEL_MODE_FIRST;
  segment := 0;
  repeat
    case export_ of
      zeDownLoadFileAsyn: code := DownLoadFileAsyn(LINK, programNumber, PAnsiChar(file_), mode, segment);
      zeDownLoadGenFileAsyn:
        code := DownLoadGenFileAsyn(LINK, high, middle, low, name, PAnsiChar(file_), mode, segment);
      zeDownLoadGenFileAsynTimeOut:
        code := DownLoadGenFileAsynTimeOut(LINK, high, middle, low, name, PAnsiChar(file_), mode, segment, timeout);
      zeDownLoadPPPFile: code := DownLoadPPPFile(LINK, programNumber, second, PAnsiChar(file_), mode, segment);
      zeDownLoadPPPFile2:
        code := DownLoadPPPFile2(LINK, programNumber, second, PAnsiChar(file_), start, mode, segment);
      zeDownLoadPPPFileHSL: code := DownLoadPPPFileHSL(LINK, programNumber, second, PAnsiChar(file_), mode, segment);
      zeDownLoadPPPFileHSL2:
        code := DownLoadPPPFileHSL2(LINK, programNumber, second, PAnsiChar(file_), start, mode, segment);
      zeUpLoadFileAsyn: code := UpLoadFileAsyn(LINK, programNumber, PAnsiChar(file_), mode, segment);
      zeUpLoadGenFileAsyn:
        code := UpLoadGenFileAsyn(LINK, high, middle, low, name, PAnsiChar(file_), mode, segment);
      zeUpLoadGenFileAsynTimeOut:
        code := UpLoadGenFileAsynTimeOut(LINK, high, middle, low, name, PAnsiChar(file_), mode, segment, timeout);
    else
      code := ZEL_ERR_ARGUMENT;
    end;
    mode := ZEL_MODE_CONTINUE;
  until code <> ZEL_MORE;
end;

procedure ScriptLoop(programNumber, second: Cardinal; const files: array of AnsiString);
var
  segment: Word;
  k: Integer;
begin
  segment := 0;
  for k := 0 to High(files) do
  begin
    if DownLoadPPPScript(LINK, programNumber, second, PAnsiChar(files[k]), ZEL_MODE_OPEN, segment) <> ZEL_OK then
      Exit;
    if (k = 0) and (DownLoadPPPScript(LINK, programNumber, second, nil, ZEL_MODE_FIRST, segment) <> ZEL_OK) then
      Exit;
    while DownLoadPPPScript(LINK, programNumber, second, nil, ZEL_MODE_CONTINUE, segment) = ZEL_MORE do
      ;
  end;
  CloseDownLoadSequence(LINK);
end;

{ Case k through the class (wrapper) or through the exports; name gets its name before anything is sent. }
procedure Act(k: Integer; wrapper: Boolean; var name: AnsiString);
var
  d: TBytes;
begin
  case k of
    0: begin
      name := 'ReadObjects';
      if wrapper then link_.ReadObjects($51, $0203, 3, 12)
      else begin ReadObjectReq(LINK, $51, $0203, 3); ReadObjectResp(LINK, @area[0], 12); end;
    end;
    1: begin
      name := 'ReadObjects with extra';
      if wrapper then link_.ReadObjects($51, $41, $0203, 3, 3)
      else begin ReadObjectSpecReq(LINK, $51, $41, $0203, 3); ReadObjectResp(LINK, @area[0], 3); end;
    end;
    2: begin
      name := 'WriteObjects';
      d := Data(6);
      if wrapper then link_.WriteObjects($53, $0102, 2, d)
      else begin WriteObjectReq(LINK, $53, $0102, 2, @d[0], 6); WriteObjectResp(LINK, rec); end;
    end;
    3: begin
      name := 'WriteObjects with extra';
      d := Data(2);
      if wrapper then link_.WriteObjects($53, $42, $0102, 2, d)
      else begin WriteObjectSpecReq(LINK, $53, $42, $0102, 2, @d[0], 2); WriteObjectResp(LINK, rec); end;
    end;
    4: begin
      name := 'ReadH';
      if wrapper then link_.ReadH($0102, 3, h) else ReadVarH(LINK, $0102, 3, @area[0], ZEL_STEP_BOTH);
    end;
    5: begin
      name := 'WriteH';
      d := Data(8);
      if wrapper then link_.WriteH($0102, [$04030201, $08070605]) else WriteVarH(LINK, $0102, 2, @d[0]);
    end;
    6: begin
      name := 'ReadTools';
      if wrapper then link_.ReadTools(5, 2) else ReadTool(LINK, 5, 2, @area[0], ZEL_STEP_BOTH);
    end;
    7: begin
      name := 'WriteTools';
      d := Data(28);
      if wrapper then link_.WriteTools(5, 1, d) else WriteTool(LINK, 5, 1, @d[0]);
    end;
    8: begin
      name := 'InterpolationState';
      if wrapper then link_.InterpolationState(3, 2) else InterpoState(LINK, 3, 2, @area[0], ZEL_STEP_BOTH);
    end;
    9: begin
      name := 'ReadGr36';
      if wrapper then link_.ReadGr36($50, 3, 1) else ReadObjectGr36(LINK, $50, 3, 1, @area[0], ZEL_STEP_BOTH);
    end;
    10: begin
      name := 'WriteGr36';
      d := Data(36);
      if wrapper then link_.WriteGr36($50, 3, 1, d) else WriteObjectGr36(LINK, $50, 3, 1, @d[0]);
    end;
    11: begin
      name := 'ReadVarious4';
      if wrapper then link_.ReadVarious4($51, 4, 2)
      else ReadObjectVarious4(LINK, $51, 4, 2, @area[0], ZEL_STEP_BOTH);
    end;
    12: begin
      name := 'WriteVarious4';
      d := Data(8);
      if wrapper then link_.WriteVarious4($51, 4, 2, d) else WriteObjectVarious4(LINK, $51, 4, 2, @d[0]);
    end;
    13: begin
      name := 'ReadVarious2';
      if wrapper then link_.ReadVarious2($52) else ReadObjectVarious2(LINK, $52, @area[0], ZEL_STEP_BOTH);
    end;
    14: begin
      name := 'WriteVarious2';
      d := Data(2);
      if wrapper then link_.WriteVarious2($52, d) else WriteObjectVarious2(LINK, $52, @d[0]);
    end;
    15: begin
      name := 'EndOfBlockDimensions';
      if wrapper then link_.EndOfBlockDimensions(6, 2) else ReadEndBlocDim(LINK, 6, 2, @area[0], ZEL_STEP_BOTH);
    end;
    16: begin
      name := 'ProgramStatus';
      if wrapper then link_.ProgramStatus(7, 2) else ReadProgStatus(LINK, 7, 2, @area[0], ZEL_STEP_BOTH);
    end;
    17: begin
      name := 'ReadLadder';
      if wrapper then link_.ReadLadder($2042, 9, 2) else ReadLadderVar(LINK, $2042, 9, 2, @area[0], ZEL_STEP_BOTH);
    end;
    18: begin
      name := 'WriteLadder';
      d := Data(4);
      if wrapper then link_.WriteLadder($2041, 9, 2, d) else WriteLadderVar(LINK, $2041, 9, 2, @d[0]);
    end;
    19: begin
      name := 'ReadLadderList';
      d := Data(8);
      d[0] := 3; d[1] := 0; d[2] := $20; d[3] := $42; d[4] := 5; d[5] := 1; d[6] := $21; d[7] := $41;
      if wrapper then link_.ReadLadderList(items)
      else ReadLadderList(LINK, 2, @d[0], @area[0], ZEL_STEP_BOTH);
    end;
    20: begin
      name := 'Identify';
      if wrapper then link_.Identify else ReadIden(LINK, rec);
    end;
    21: begin
      name := 'InitPlc';
      if wrapper then link_.InitPlc(9) else InitPLC(LINK, 9);
    end;
    22: begin
      name := 'the commands';
      if wrapper then
      begin
        link_.StopPlc; link_.StartPlc; link_.InitNc; link_.StopNc; link_.StartNc; link_.Restitution;
      end
      else
      begin
        StopPLC(LINK); StartPLC(LINK); InitNC(LINK); StopNC(LINK); StartNC(LINK); Restitution(LINK);
      end;
    end;
    23: begin
      name := 'Directory';
      if wrapper then link_.Directory($99)
      else begin OpenDirectory(LINK, directoryRecord, $99, word1); CloseDirectory(LINK); end;
    end;
    24: begin
      name := 'Delete';
      if wrapper then link_.Delete($012345) else ZelDeleteFile(LINK, $012345);
    end;
    25: begin
      name := 'DeleteGeneric';
      if wrapper then link_.DeleteGeneric($12, $34, $56, 'NAME') else DeleteGenFile(LINK, $12, $34, $56, 'NAME');
    end;
    26: begin
      name := 'MemoryFree';
      if wrapper then link_.MemoryFree(3) else ReadMemoryFree(LINK, free_, 3);
    end;
    27: begin
      name := 'ReserveMemory';
      if wrapper then link_.ReserveMemory($1111, $2222) else MemoryReserve(LINK, $1111, $2222);
    end;
    28: begin
      name := 'ReadBlock';
      if wrapper then link_.ReadBlock($1234, 5, 6) else ReadBloc(LINK, $1234, 5, 6, @area[0]);
    end;
    29: begin
      name := 'WriteBlock';
      if wrapper then link_.WriteBlock($1234, 5, 6, 'G1') else WriteBloc(LINK, $1234, 5, 6, 'G1');
    end;
    30: begin
      name := 'OpenDownload';
      if wrapper then link_.OpenDownload($1234, $5678) else OpenDownLoadSequence(LINK, $1234, $5678);
    end;
    31: begin
      name := 'OpenDownloadGeneric';
      if wrapper then link_.OpenDownloadGeneric(1, 2, 3, 'N') else OpenWriteGenFile(LINK, 1, 2, 3, 'N');
    end;
    32: begin
      name := 'WriteSegment';
      d := Data(3);
      if wrapper then link_.WriteSegment($0201, d) else WriteDownLoadSegment(LINK, $0201, 3, @d[0]);
    end;
    33: begin
      name := 'WriteSegment long';
      d := Data(5);
      if wrapper then link_.WriteSegment($0203, d, True) else WriteDownLoadSegmentLong(LINK, $0203, 5, @d[0]);
    end;
    34: begin
      name := 'CloseDownload';
      if wrapper then link_.CloseDownload else CloseDownLoadSequence(LINK);
    end;
    35: begin
      name := 'CloseDownloadTimeOut';
      if wrapper then link_.CloseDownloadTimeOut(55) else CloseDownLoadSequenceTimeOut(LINK, 55);
    end;
    36: begin
      name := 'OpenUpload';
      if wrapper then link_.OpenUpload($4321) else OpenUpLoadSequence(LINK, $4321);
    end;
    37: begin
      name := 'OpenUploadGeneric';
      if wrapper then link_.OpenUploadGeneric(1, 2, 3, 'N') else OpenReadGenFile(LINK, 1, 2, 3, 'N');
    end;
    38: begin
      name := 'OpenUploadGenericTimeOut';
      if wrapper then link_.OpenUploadGenericTimeOut(1, 2, 3, 'N', 77) else OpenReadGenFileTimeOut(LINK, 1, 2, 3, 'N', 77);
    end;
    39: begin
      name := 'ReadSegment';
      word1 := $0102;
      if wrapper then link_.ReadSegment($0102) else ReadUpLoadSegment(LINK, word1, word2, @area[0]);
    end;
    40: begin
      name := 'CloseUpload';
      if wrapper then link_.CloseUpload else CloseUpLoadSequence(LINK);
    end;
    41: begin
      name := 'Download';
      if wrapper then link_.Download($1357, wide, quiet) else DownLoadFile(LINK, $1357, PAnsiChar(path));
    end;
    42: begin
      name := 'DownloadGenericWhole';
      if wrapper then link_.DownloadGenericWhole($0C, $02, $0103, 'AB', wide, quiet)
      else DownLoadGenFile(LINK, $0C, $02, $0103, 'AB', PAnsiChar(path));
    end;
    43: begin
      name := 'DownloadStepwise';
      if wrapper then link_.DownloadStepwise($1357, wide, quiet)
      else Loop(zeDownLoadFileAsyn, path, $1357, 0, 0, 0, 0, 0, nil, 0);
    end;
    44: begin
      name := 'DownloadGeneric';
      if wrapper then link_.DownloadGeneric($0C, $02, $0103, 'AB', wide, quiet)
      else Loop(zeDownLoadGenFileAsyn, path, 0, 0, 0, $0C, $02, $0103, 'AB', 0);
    end;
    45: begin
      name := 'DownloadGenericTimeOut';
      if wrapper then link_.DownloadGenericTimeOut($0C, $02, $0103, 'AB', wide, 66, quiet)
      else Loop(zeDownLoadGenFileAsynTimeOut, path, 0, 0, 0, $0C, $02, $0103, 'AB', 66);
    end;
    46: begin
      name := 'DownloadPartProgram';
      if wrapper then link_.DownloadPartProgram($1358, wide, quiet, 3, $99)
      else Loop(zeDownLoadPPPFile, path, $1358, $99, 0, 0, 0, 0, nil, 0);
    end;
    47: begin
      name := 'DownloadPartProgram long';
      if wrapper then link_.DownloadPartProgram($1358, wide, quiet, 3, $99, True)
      else Loop(zeDownLoadPPPFileHSL, path, $1358, $99, 0, 0, 0, 0, nil, 0);
    end;
    48: begin
      name := 'DownloadPartProgramFrom';
      if wrapper then link_.DownloadPartProgramFrom($1358, wide, 5, quiet, 3, $99)
      else Loop(zeDownLoadPPPFile2, path, $1358, $99, 5, 0, 0, 0, nil, 0);
    end;
    49: begin
      name := 'DownloadPartProgramFrom long';
      if wrapper then link_.DownloadPartProgramFrom($1358, wide, 5, quiet, 3, $99, True)
      else Loop(zeDownLoadPPPFileHSL2, path, $1358, $99, 5, 0, 0, 0, nil, 0);
    end;
    50: begin
      name := 'DownloadMpx';
      if wrapper then link_.DownloadMpx(wideMpx, quiet) else DownLoadFileMpx(LINK, PAnsiChar(mpx));
    end;
    51: begin
      name := 'DownloadScript';
      if wrapper then link_.DownloadScript($1359, [wide, wideMpx], quiet, $98) else ScriptLoop($1359, $98, [path, mpx]);
    end;
    52: begin
      name := 'Upload';
      if wrapper then link_.Upload($1357, wideBack, quiet) else Loop(zeUpLoadFileAsyn, back, $1357, 0, 0, 0, 0, 0, nil, 0);
    end;
    53: begin
      name := 'UploadGeneric';
      if wrapper then link_.UploadGeneric($0C, $02, $0103, 'AB', wideBack, quiet)
      else Loop(zeUpLoadGenFileAsyn, back, 0, 0, 0, $0C, $02, $0103, 'AB', 0);
    end;
    54: begin
      name := 'UploadGenericTimeOut';
      if wrapper then link_.UploadGenericTimeOut($0C, $02, $0103, 'AB', wideBack, 66, quiet)
      else Loop(zeUpLoadGenFileAsynTimeOut, back, 0, 0, 0, $0C, $02, $0103, 'AB', 66);
    end;
    55: begin
      name := 'UploadWithHeader';
      if wrapper then link_.UploadWithHeader($1357, wideBack, quiet) else UpLoadFileNumber(LINK, $1357, PAnsiChar(back));
    end;
    56: begin
      name := 'UploadWhole';
      if wrapper then link_.UploadWhole($1357, wideBack, quiet) else UpLoadFile(LINK, $1357, PAnsiChar(back));
    end;
    57: begin
      name := 'UploadGenericWhole';
      if wrapper then link_.UploadGenericWhole($0C, $02, $0103, 'AB', wideBack, quiet)
      else UpLoadGenFile(LINK, $0C, $02, $0103, 'AB', PAnsiChar(back));
    end;
  else
    name := '';
  end;
end;

{ Refusal k through the class: values it must refuse with its argument errors before anything is sent. }
procedure Refuse(k: Integer; var name: AnsiString);
begin
  case k of
    0: begin name := 'ReadObjects of 127 bytes'; link_.ReadObjects($51, $0203, 3, ZEL2_READ_BYTES + 1); end;
    1: begin name := 'ReadObjects of 127 bytes with extra'; link_.ReadObjects($51, $41, $0203, 3, 127); end;
    2: begin name := 'DownloadPartProgram with 0 resends'; link_.DownloadPartProgram($1358, wide, 0); end;
    3: begin name := 'DownloadScript of no file'; link_.DownloadScript($1359, []); end;
    4: begin name := 'Download from a path with a zero'; link_.Download($1357, wide + #0 + '.old'); end;
  end;
  name := name + ' raised nothing';
end;

{ The requests of link 77 that the trace gained while case k ran one way (refusal k for refusal). }
function Requests(k: Integer; wrapper: Boolean; out name: AnsiString; refusal: Boolean = False): AnsiString;
var
  start: Int64;
  stream: TFileStream;
  lines: TStringList;
  text: AnsiString;
  j: Integer;
begin
  start := 0;
  if FileExists(trace) then
    with TFileStream.Create(trace, fmOpenRead or fmShareDenyNone) do
      try
        start := Size;
      finally
        Free;
      end;
  name := '';
  try
    if refusal then
      Refuse(k, name)
    else
      Act(k, wrapper, name);
  except
    on EZel2Error do
      ; { a refusal of the controller: the requests are what count }
    on error: Exception do
      if refusal and ((error is EArgumentException) or (error is ERangeError)) then
        name := Copy(name, 1, Length(name) - Length(' raised nothing'))
      else
        raise;
  end;
  Result := '';
  if not FileExists(trace) then
    Exit;
  stream := TFileStream.Create(trace, fmOpenRead or fmShareDenyNone);
  lines := TStringList.Create;
  try
    stream.Position := start;
    SetLength(text, stream.Size - start);
    if Length(text) > 0 then
      stream.ReadBuffer(text[1], Length(text));
    lines.Text := text;
    for j := 0 to lines.Count - 1 do
      if (Pos('link=77 op=', lines[j]) = 1) and (Pos(' request=', lines[j]) > 0) then
        Result := Result + lines[j] + ' ';
  finally
    lines.Free;
    stream.Free;
  end;
end;

var
  k, failures: Integer;
  name, sent, wanted: AnsiString;
  body: AnsiString;
begin
  work := ParamStr(1);
  trace := ParamStr(2);
  path := work + '/traffic.txt';
  mpx := work + '/traffic-mpx.txt';
  back := work + '/traffic.back';
  body := '%1'#13#10;
  for k := 0 to 39 do
    body := body + 'N' + IntToStr(k) + ' G1 X' + IntToStr(k) + #13#10;
  WriteFile(path, body);
  wide := UTF8Decode(path);
  wideMpx := UTF8Decode(mpx);
  wideBack := UTF8Decode(back);
  quiet := DefaultOptions;
  quiet.Backup := False;
  quiet.Verify := False;
  WriteFile(mpx, '%4401'#13#10'G0 X1'#13#10'%4402'#13#10'G0 X2'#13#10);
  items[0].Number := 3;
  items[0].Kind := $2042;
  items[1].Number := $0105;
  items[1].Kind := $2141;
  FillChar(rec, SizeOf(rec), 0);
  FillChar(directoryRecord, SizeOf(directoryRecord), 0);
  word1 := 0;
  word2 := 0;
  free_ := 0;
  failures := 0;
  link_ := TZel2Link.Create(LINK);
  try
    for k := 0 to CASES - 1 do
    begin
      sent := Requests(k, True, name);
      wanted := Requests(k, False, name);
      if (wanted = '') or (sent <> wanted) then
      begin
        Inc(failures);
        WriteLn('FAIL ', name, ': the class sent ', sent, '| the exports ', wanted);
      end;
    end;
    for k := 0 to REFUSALS - 1 do
    begin
      sent := Requests(k, True, name, True);
      if (sent <> '') or (Pos(' raised nothing', name) > 0) then
      begin
        Inc(failures);
        WriteLn('FAIL ', name, ': the class sent ', sent);
      end;
    end;
  finally
    link_.Free;
  end;
  WriteLn(CASES + REFUSALS - failures, ' of ', CASES + REFUSALS, ' calls send what the exports send, or nothing');
  if failures > 0 then
    Halt(1);
end.
