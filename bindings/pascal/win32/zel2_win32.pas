{ The Pascal unit's own declarations on 32-bit Windows: one export of each argument shape against zel2.dll and
  the simulator's travex.dll, with the simulator's trace on. It checks what came back; bindings/pascal/win32/run
  checks the requests in the trace, byte for byte, against what this program passed. The unit zel2 loads
  zel2.dll from the program's folder, where travex.dll is too; it needs SysUtils, compiled here from the
  source as the class's units are. }
program zel2_win32;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  zel2;

const
  LINK = $01020304; { link=16909060 in the trace }

var
  failures: Integer = 0;
  area: array[0..127] of Byte;
  rec: TMessageRecord;
  free: Cardinal;
  segment: Word;
  code: TStatusCode;
  f: File;
  content: AnsiString;
  k: Integer;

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

function Digits(value: Integer): AnsiString;
begin
  Result := AnsiChar(Ord('0') + value div 10) + AnsiChar(Ord('0') + value mod 10);
end;

begin
  { A link only. }
  Expect(StopPLC(LINK) = ZEL_OK, 'StopPLC');
  { Bytes and words, and an area filled. }
  Expect(ReadObjectGr36(LINK, $50, $0203, 1, @area[0], ZEL_STEP_BOTH) = ZEL_OK, 'ReadObjectGr36');
  { A text: no such file, so the controller's status 32. }
  Expect(DeleteGenFile(LINK, $12, $34, $56, 'NAME') = 32, 'DeleteGenFile answers 32');
  { A record. }
  FillChar(rec, SizeOf(rec), 0);
  Expect(ReadIden(LINK, rec) = ZEL_OK, 'ReadIden');
  Expect((rec.capacity = 26) and (rec.length = 24) and (rec.message[2] = Ord('Z')), 'the record filled');
  Expect(rec.message[22] or (rec.message[23] shl 8) = $0304, 'the link''s low 16 bits');
  { An output address. }
  free := 0;
  Expect((ReadMemoryFree(LINK, free, 7) = ZEL_OK) and (free > 0), 'ReadMemoryFree writes the free memory');
  { A stepwise transfer. }
  content := '%1'#13#10;
  for k := 0 to 11 do
    content := content + 'N' + Digits(k) + ' G1 X' + Digits(k) + #13#10;
  Assign(f, 'program.nc');
  Rewrite(f, 1);
  BlockWrite(f, content[1], Length(content));
  Close(f);
  segment := 0;
  code := DownLoadFileAsyn(LINK, $1357, 'program.nc', ZEL_MODE_FIRST, segment);
  Expect((code = ZEL_MORE) and (segment = 1), 'DownLoadFileAsyn moves segment 1');
  code := DownLoadFileAsyn(LINK, $1357, 'program.nc', ZEL_MODE_CONTINUE, segment);
  Expect(code = ZEL_OK, 'and ends with the close');
  Expect(ZelStatusString($3B09) = 'download segment failed: controller status 9', 'ZelStatusText');
  if failures > 0 then
    Halt(1);
end.
