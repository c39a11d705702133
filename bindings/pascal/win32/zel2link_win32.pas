{ The class TZel2Link on 32-bit Windows, against zel2.dll and the simulator's travex.dll: the Windows paths of
  the class (private folders, the rename over an existing file, the lock per export) with the RTL built here
  from fpc-source. Runs in its own folder. }
program zel2link_win32;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  SysUtils, Classes, zel2, zel2link;

type
  TStopper = class
    at: Integer;
    procedure Stop(segments: Integer; bytes: Int64; var stop: Boolean);
  end;

var
  failures: Integer = 0;

procedure TStopper.Stop(segments: Integer; bytes: Int64; var stop: Boolean);
begin
  stop := segments = at;
end;

procedure Expect(condition: Boolean; const what: AnsiString);
begin
  if condition then
    WriteLn('ok   ', what)
  else
  begin
    WriteLn('FAIL ', what);
    Inc(failures);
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
  stream := TFileStream.Create(path, fmOpenRead or fmShareDenyNone);
  try
    SetLength(Result, stream.Size);
    if stream.Size > 0 then
      stream.ReadBuffer(Result[1], stream.Size);
  finally
    stream.Free;
  end;
end;

function Listed(link: TZel2Link; programNumber: Cardinal): Boolean;
var
  entries: TZel2Entries;
begin
  entries := link.Directory(programNumber);
  Result := (Length(entries) > 0) and (TZel2Link.SimulatorEntry(entries[0]).ProgramNumber = programNumber);
end;

function NoPrivateFolder: Boolean;
var
  found: TSearchRec;
begin
  Result := FindFirst('.zel2-*', faAnyFile or faDirectory, found) <> 0;
  FindClose(found);
end;

var
  link: TZel2Link;
  stopper: TStopper;
  content, back: AnsiString;
  k: Integer;
  keep: Boolean;

begin
  link := TZel2Link.Create($01020304);
  stopper := TStopper.Create;
  try
    Expect(TZel2Link.SimulatorIdentity(link.Identify).LinkLow = $0304, 'Identify through the class');
    content := '%1'#13#10;
    for k := 0 to 99 do
      content := content + 'N' + IntToStr(k) + ' G01 X' + IntToStr(k) + #13#10;
    WriteFile('class.txt', content);
    back := ExpandFileName('class.back');
    link.Download(5601, 'class.txt');
    WriteFile(back, 'earlier copy');
    link.Upload(5601, back);
    Expect(ReadFile(back) = content, 'an upload replaces an existing file');
    link.UploadWithHeader(5601, back);
    Expect(Pos(content, ReadFile(back)) > 0, 'UploadWithHeader replaces it too');
    WriteFile(back, 'earlier copy');
    try
      link.Upload(99999, back);
      Expect(False, 'a missing program raises');
    except
      on error: EZel2Error do
        Expect(error.Phase = PHASE_OPEN_UPLOAD, 'a failed upload: ' + error.Message);
    end;
    Expect(ReadFile(back) = 'earlier copy', 'a failed upload leaves the earlier file');
    Expect(NoPrivateFolder, 'no private folder left');
    stopper.at := 2;
    for keep := False to True do
    begin
      link.KeepPartial := keep;
      try
        link.DownloadStepwise(5602 + Ord(keep), 'class.txt', stopper.Stop);
        Expect(False, 'the stop raises');
      except
        on error: EZel2Error do
          if keep then
            Expect(error.Outcome = zoKept, 'kept: ' + error.Message)
          else
            Expect(error.Outcome = zoDeleted, 'deleted: ' + error.Message);
      end;
      Expect(Listed(link, 5602 + Ord(keep)) = keep, 'the partial program deleted, or kept');
    end;
    link.KeepPartial := False;
    link.DownloadGeneric(1, 2, 3, 'W32', 'class.txt');
    link.UploadGeneric(1, 2, 3, 'W32', back);
    Expect(ReadFile(back) = content, 'a designated file round-trips');
  finally
    stopper.Free;
    link.Free;
  end;
  if failures > 0 then
    Halt(1);
end.
