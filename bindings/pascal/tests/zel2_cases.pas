{ One row of the case table through the class: zel2_cases ROW_FILE.

  ROW_FILE (UTF-8, one "key=value" a line, written by cases.py from host/tests/cases.json) names the method and
  its arguments; the simulator's settings for the row are in the environment. Writes what came of the call into
  the row's report file, one "key=value" a line, for cases.py to hold against the row: the outcome's fields, or
  the argument error that the class raised before anything was sent (standard output may be an upload's
  target). cancel-at stops the transfer at that segment of its send stage; kill-at ends the process there, as
  a power cut would, for Recover to settle in the next run. The same program runs on Linux and, built for
  32-bit Windows, under Wine, with paths outside the ANSI code page. }
program zel2_cases;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  {$IFDEF UNIX}cwstring, BaseUnix,{$ENDIF} {$IFDEF MSWINDOWS}Windows,{$ENDIF} SysUtils, zel2, zel2link;

type
  TPaths = array of UnicodeString;

  { Cancels the transfer at a segment of its send stage. }
  TStopper = class
    link: TZel2Link;
    at, killAt: Cardinal;
    settle: Boolean;
    procedure Progress(const progress: TZel2HostProgress);
  end;

procedure TStopper.Progress(const progress: TZel2HostProgress);
begin
  if progress.stage <> ZH_STAGE_SEND then
    Exit;
  if (killAt <> 0) and (progress.segments >= killAt) then
    {$IFDEF MSWINDOWS}
    TerminateProcess(GetCurrentProcess, 9);
    {$ELSE}
    fpKill(fpGetPid, SIGKILL);
    {$ENDIF}
  if (at <> 0) and (progress.segments >= at) then
  begin
    link.Cancel(settle);
    at := 0;
  end;
end;

var
  keys, values: array of AnsiString;

function Value(const key: AnsiString; const default: AnsiString = ''): AnsiString;
var
  k: Integer;
begin
  Result := default;
  for k := 0 to High(keys) do
    if keys[k] = key then
      Result := values[k];
end;

function Number(const key: AnsiString; default: Cardinal = 0): Cardinal;
begin
  Result := StrToInt64Def(Value(key), default);
end;

function Flag(const key: AnsiString; default: Boolean): Boolean;
begin
  Result := Value(key, IntToStr(Ord(default))) = '1';
end;

function Paths: TPaths;
var
  k: Integer;
begin
  Result := nil;
  for k := 0 to High(keys) do
    if keys[k] = 'path' then
    begin
      SetLength(Result, Length(Result) + 1);
      Result[High(Result)] := UTF8Decode(values[k]);
    end;
end;

procedure Read(const name: AnsiString);
var
  f: TextFile;
  line: AnsiString;
  at: Integer;
begin
  AssignFile(f, name);
  Reset(f);
  try
    while not Eof(f) do
    begin
      ReadLn(f, line);
      at := Pos('=', line);
      if at = 0 then
        Continue;
      SetLength(keys, Length(keys) + 1);
      SetLength(values, Length(values) + 1);
      keys[High(keys)] := Copy(line, 1, at - 1);
      values[High(values)] := Copy(line, at + 1, MaxInt);
    end;
  finally
    CloseFile(f);
  end;
end;

var
  output_: TextFile;

procedure Tell(const outcome: TZel2Outcome);
begin
  WriteLn(output_, 'returned=', outcome.Returned);
  WriteLn(output_, 'code=', outcome.Code);
  WriteLn(output_, 'holds=', outcome.ControllerHolds);
  WriteLn(output_, 'stopped=', Ord(outcome.Stopped));
  WriteLn(output_, 'bytes=', outcome.Bytes);
  WriteLn(output_, 'backup=', UTF8Encode(outcome.BackupPath));
  WriteLn(output_, 'message=', UTF8Encode(outcome.Message));
end;

function Call(link: TZel2Link; const method: AnsiString; const options: TZel2Options): TZel2Outcome;
var
  path: UnicodeString;
  name: AnsiString;
  designation: PAnsiChar;
  n, high_, middle, low_, resends, second: Cardinal;
begin
  path := '';
  if Length(Paths) > 0 then
    path := Paths[0];
  name := Value('name', #0);
  if name = #0 then
    designation := nil
  else
    designation := PAnsiChar(name);
  n := Number('program');
  high_ := Number('high');
  middle := Number('middle');
  low_ := Number('low');
  resends := Number('resends', 10);
  second := Number('second');
  if method = 'Download' then
    Result := link.Download(n, path, options)
  else if method = 'DownloadGenericWhole' then
    Result := link.DownloadGenericWhole(high_, middle, low_, designation, path, options)
  else if method = 'DownloadStepwise' then
    Result := link.DownloadStepwise(n, path, options)
  else if method = 'DownloadGeneric' then
    Result := link.DownloadGeneric(high_, middle, low_, designation, path, options)
  else if method = 'DownloadGenericTimeOut' then
    Result := link.DownloadGenericTimeOut(high_, middle, low_, designation, path, Number('timeout'), options)
  else if method = 'DownloadPartProgram' then
    Result := link.DownloadPartProgram(n, path, options, Integer(resends), second, Flag('long', False))
  else if method = 'DownloadPartProgramFrom' then
    Result := link.DownloadPartProgramFrom(n, path, Number('start'), options, Integer(resends), second,
      Flag('long', False))
  else if method = 'DownloadMpx' then
    Result := link.DownloadMpx(path, options)
  else if method = 'DownloadScript' then
    Result := link.DownloadScript(n, Paths, options, second, Integer(resends))
  else if method = 'UploadWhole' then
    Result := link.UploadWhole(n, path, options)
  else if method = 'UploadGenericWhole' then
    Result := link.UploadGenericWhole(high_, middle, low_, designation, path, options)
  else if method = 'Upload' then
    Result := link.Upload(n, path, options)
  else if method = 'UploadGeneric' then
    Result := link.UploadGeneric(high_, middle, low_, designation, path, options)
  else if method = 'UploadGenericTimeOut' then
    Result := link.UploadGenericTimeOut(high_, middle, low_, designation, path, Number('timeout'), options)
  else if method = 'UploadWithHeader' then
    Result := link.UploadWithHeader(n, path, options)
  else if method = 'Recover' then
    Result := link.Recover(options)
  else
    raise Exception.Create('no such method: ' + method);
end;

var
  link: TZel2Link;
  stopper: TStopper;
  options: TZel2Options;
begin
  Read(ParamStr(1));
  AssignFile(output_, Value('report', 'report.txt'));
  Rewrite(output_);
  SetTextCodePage(output_, CP_UTF8); { as it is written: not in the ANSI code page }
  link := TZel2Link.Create(Number('link'));
  stopper := TStopper.Create;
  try
    stopper.link := link;
    stopper.at := Number('cancel-at');
    stopper.killAt := Number('kill-at');
    stopper.settle := Number('cancel-level', 1) <> 2;
    options := DefaultOptions;
    options.Backup := Flag('backup', True);
    options.Verify := Flag('verify', True);
    options.RestoreOnMismatch := Flag('restore-on-mismatch', False);
    options.KeepPartial := Flag('keep-partial', False);
    options.Progress := stopper.Progress;
    try
      if Value('method') = 'AnsiDownLoadFile' then
        { The library's own download, given the path's ANSI form, as a host without the layer would. }
        WriteLn(output_, 'returned=', DownLoadFile(link.Handle, Number('program'), PAnsiChar(AnsiString(Paths[0]))))
      else
        Tell(Call(link, Value('method'), options));
    except
      on error: EZel2Error do
        Tell(error.Outcome);
      on error: EArgumentException do
        WriteLn(output_, 'argument-error=', error.Message);
      on error: ERangeError do
        WriteLn(output_, 'argument-error=', error.Message);
    end;
  finally
    stopper.Free;
    link.Free;
    CloseFile(output_);
  end;
end.
