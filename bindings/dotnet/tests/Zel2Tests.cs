// Runs the .NET binding against the controller simulator: mono Zel2Tests.exe WORK_FOLDER [NAME_PREFIX].
// ZEL2_LIBRARY names the library (the transfer layer beside it) and ZEL2_TRANSPORT the simulator (or "sim");
// ZEL2_CASES names the layer's case table, whose rows run in processes of their own (the simulator reads its
// settings once per process): mono Zel2Tests.exe ROW_FOLDER --row|--kill|--recover row.json (Zel2Cases.cs).
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Serialization.Formatters.Binary;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Zel2;

// IProgress that runs the callback on the transfer's thread, as a host's own implementation may.
sealed class Direct<T> : IProgress<T>
{
    readonly Action<T> action;
    public Direct(Action<T> action) { this.action = action; }
    public void Report(T value) { action(value); }
}

static partial class Zel2Tests
{
    static string work;
    static int failures;

    static void Expect(bool condition, string what)
    {
        if (!condition)
            throw new Exception("expected " + what);
    }

    static string Write(string name, string content)
    {
        string path = Path.Combine(work, name);
        File.WriteAllBytes(path, Encoding.ASCII.GetBytes(content));
        return path;
    }

    static T Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
        }
        catch (T error)
        {
            return error;
        }
        throw new Exception("expected " + typeof(T).Name + ": " + what);
    }

    const string Header = "%55\r\n";
    static readonly string Body = string.Concat(Enumerable.Range(0, 40).Select(i => "N" + i + " G01 X" + i + "\r\n"));

    // The controller's copy of a numbered program, or null.
    static string Held(long program)
    {
        string file = Path.Combine(Environment.GetEnvironmentVariable("ZEL2_SIM_DIR"), program.ToString());
        return File.Exists(file) ? File.ReadAllText(file) : null;
    }

    // The requests of link 77 that the simulator's trace gained while the action ran.
    static List<string> Requests(Action action)
    {
        string trace = Environment.GetEnvironmentVariable("ZEL2_SIM_TRACE");
        long start = File.Exists(trace) ? new FileInfo(trace).Length : 0;
        try
        {
            action();
        }
        catch (ZelException)
        {
        }
        using (var stream = new FileStream(trace, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
        {
            stream.Seek(start, SeekOrigin.Begin);
            return new StreamReader(stream).ReadToEnd().Split('\n')
                .Where(line => line.StartsWith("link=77 op=") && line.Contains(" request=")).ToList();
        }
    }

    static byte[] Data(int size) { return Enumerable.Range(1, size).Select(i => (byte)i).ToArray(); }

    // Each Link method, called with distinct values, sends what the exports send when called with the same
    // values in the header's order (which the drift check holds): a swap inside the layer changes the bytes.
    // The downloads run without backup and verification, so that the transfer layer sends the form's requests
    // alone.
    static void Traffic()
    {
        var link = new Link(77);
        var area = new byte[128];
        var record = MessageRecord.Create();
        var directory = DirectoryRecord.Create();
        ushort count;
        uint free;
        string path = Write("traffic.txt", Header + Body);
        string back = Path.Combine(work, "traffic.back");
        var cases = new Dictionary<string, KeyValuePair<Action, Action>> {
            { "ReadObjects", Pair(() => link.ReadObjects(0x51, 0x0203, 3, 12), () => {
                Native.ReadObjectReq(77, 0x51, 0x0203, 3); Native.ReadObjectResp(77, area, 12); }) },
            { "ReadObjects extra", Pair(() => link.ReadObjects(0x51, 0x0203, 3, 3, 0x41), () => {
                Native.ReadObjectSpecReq(77, 0x51, 0x41, 0x0203, 3); Native.ReadObjectResp(77, area, 3); }) },
            { "WriteObjects", Pair(() => link.WriteObjects(0x53, 0x0102, 2, Data(6)), () => {
                Native.WriteObjectReq(77, 0x53, 0x0102, 2, Data(6), 6); Native.WriteObjectResp(77, ref record); }) },
            { "ReadH", Pair(() => link.ReadH(0x0102, 3), () => Native.ReadVarH(77, 0x0102, 3, area, 0)) },
            { "ReadTools", Pair(() => link.ReadTools(5, 2), () => Native.ReadTool(77, 5, 2, area, 0)) },
            { "WriteTools", Pair(() => link.WriteTools(5, 1, Data(28)), () => Native.WriteTool(77, 5, 1, Data(28))) },
            { "InterpolationState", Pair(() => link.InterpolationState(3, 2),
                    () => Native.InterpoState(77, 3, 2, area, 0)) },
            { "ReadGr36", Pair(() => link.ReadGr36(0x50, 3, 1), () => Native.ReadObjectGr36(77, 0x50, 3, 1, area, 0)) },
            { "WriteGr36", Pair(() => link.WriteGr36(0x50, 3, 1, Data(36)),
                                () => Native.WriteObjectGr36(77, 0x50, 3, 1, Data(36))) },
            { "ReadVarious4", Pair(() => link.ReadVarious4(0x51, 4, 2),
                                   () => Native.ReadObjectVarious4(77, 0x51, 4, 2, area, 0)) },
            { "WriteVarious4", Pair(() => link.WriteVarious4(0x51, 4, 2, Data(8)),
                                    () => Native.WriteObjectVarious4(77, 0x51, 4, 2, Data(8))) },
            { "EndOfBlockDimensions", Pair(() => link.EndOfBlockDimensions(6, 2),
                                           () => Native.ReadEndBlocDim(77, 6, 2, area, 0)) },
            { "ProgramStatus", Pair(() => link.ProgramStatus(7, 2), () => Native.ReadProgStatus(77, 7, 2, area, 0)) },
            { "ReadLadder", Pair(() => link.ReadLadder(0x2042, 9, 2),
                    () => Native.ReadLadderVar(77, 0x2042, 9, 2, area, 0)) },
            { "WriteLadder", Pair(() => link.WriteLadder(0x2041, 9, 2, Data(4)),
                                  () => Native.WriteLadderVar(77, 0x2041, 9, 2, Data(4))) },
            { "InitPlc", Pair(() => link.InitPlc(9), () => Native.InitPLC(77, 9)) },
            { "Directory", Pair(() => link.Directory(0x99).ToList(), () => {
                Native.OpenDirectory(77, ref directory, 0x99, out count); Native.CloseDirectory(77); }) },
            { "Delete", Pair(() => link.Delete(0x012345), () => Native.ZelDeleteFile(77, 0x012345)) },
            { "DeleteGeneric", Pair(() => link.DeleteGeneric(0x12, 0x34, 0x56, "NAME"),
                                    () => Native.DeleteGenFile(77, 0x12, 0x34, 0x56, "NAME")) },
            { "MemoryFree", Pair(() => link.MemoryFree(3), () => Native.ReadMemoryFree(77, out free, 3)) },
            { "ReserveMemory", Pair(() => link.ReserveMemory(0x1111, 0x2222),
                    () => Native.MemoryReserve(77, 0x1111, 0x2222)) },
            { "ReadBlock", Pair(() => link.ReadBlock(0x1234, 5, 6), () => Native.ReadBloc(77, 0x1234, 5, 6, area)) },
            { "WriteBlock", Pair(() => link.WriteBlock(0x1234, 5, 6, "G1"),
                    () => Native.WriteBloc(77, 0x1234, 5, 6, "G1")) },
            { "OpenDownload", Pair(() => link.OpenDownload(0x1234, 0x5678),
                    () => Native.OpenDownLoadSequence(77, 0x1234, 0x5678)) },
            { "OpenDownloadGeneric", Pair(() => link.OpenDownloadGeneric(1, 2, 3, "N"),
                                          () => Native.OpenWriteGenFile(77, 1, 2, 3, "N")) },
            { "WriteSegment", Pair(() => link.WriteSegment(0x0201, Data(3)),
                    () => Native.WriteDownLoadSegment(77, 0x0201, 3, Data(3))) },
            { "CloseDownload", Pair(() => link.CloseDownload(55), () => Native.CloseDownLoadSequenceTimeOut(77, 55)) },
            { "OpenUpload", Pair(() => link.OpenUpload(0x4321), () => Native.OpenUpLoadSequence(77, 0x4321)) },
            { "OpenUploadGeneric", Pair(() => link.OpenUploadGeneric(1, 2, 3, "N", 77),
                                        () => Native.OpenReadGenFileTimeOut(77, 1, 2, 3, "N", 77)) },
            { "Download", Pair(() => link.Download(0x1357, path, backup: false, verify: false),
                    () => Native.DownLoadFile(77, 0x1357, path)) },
            { "DownloadStepwise", Pair(() => link.DownloadStepwise(0x1357, path, backup: false, verify: false),
                    Loop((ushort m, ref ushort s) => Native.DownLoadFileAsyn(77, 0x1357, path, m, ref s))) },
            { "DownloadGeneric", Pair(() => link.DownloadGeneric(0x0C, 0x02, 0x13, "AB", path, backup: false,
                                                                 verify: false),
                    Loop((ushort m, ref ushort s) =>
                Native.DownLoadGenFileAsyn(77, 0x0C, 0x02, 0x13, "AB", path, m, ref s))) },
            { "DownloadGeneric timed", Pair(() => link.DownloadGeneric(0x0C, 0x03, 0x14, "AC", path, 0x44,
                                                                       backup: false, verify: false),
                    Loop((ushort m, ref ushort s) =>
                Native.DownLoadGenFileAsynTimeOut(77, 0x0C, 0x03, 0x14, "AC", path, m, ref s, 0x44))) },
            { "DownloadPartProgram", Pair(() => link.DownloadPartProgram(0x1358, path, 0x99, 5),
                    Loop((ushort m, ref ushort s) =>
                Native.DownLoadPPPFile2(77, 0x1358, 0x99, path, 5, m, ref s))) },
            { "DownloadPartProgram long", Pair(() => link.DownloadPartProgram(0x1359, path, 0x98, longSegments: true),
                    Loop((ushort m, ref ushort s) =>
                Native.DownLoadPPPFileHSL(77, 0x1359, 0x98, path, m, ref s))) },
            { "DownloadGenericWhole", Pair(() => link.DownloadGenericWhole(0x0C, 0x02, 0x13, "AB", path,
                                                                           backup: false, verify: false),
                    () => Native.DownLoadGenFile(77, 0x0C, 0x02, 0x13, "AB", path)) },
            { "DownloadScript", Pair(() => link.DownloadScript(0x1359, new[] { path, path }, 0x98), () => {
                ushort s = 0;
                for (int k = 0; k < 2; k++)
                {
                    Native.DownLoadPPPScript(77, 0x1359, 0x98, path, Native.ZEL_MODE_OPEN, ref s);
                    if (k == 0)
                        Native.DownLoadPPPScript(77, 0x1359, 0x98, null, Native.ZEL_MODE_FIRST, ref s);
                    while (Native.DownLoadPPPScript(77, 0x1359, 0x98, null, Native.ZEL_MODE_CONTINUE, ref s)
                           == Native.ZEL_MORE) { }
                }
                Native.CloseDownLoadSequence(77); }) },
            { "DownloadMpx", Pair(() => link.DownloadMpx(Write("traffic-mpx.txt", "%5601\r\nG0\r\n"), backup: false,
                                                         verify: false),
                    () => Native.DownLoadFileMpx(77, Path.Combine(work, "traffic-mpx.txt"))) },
            { "DownloadSequence", Pair(() => link.DownloadSequence(0x1360, path, 0x97, timeout: 0x45, backup: false,
                                                                   verify: false),
                    SequenceDown(() => Native.OpenDownLoadSequence(77, 0x1360, 0x97), path, false,
                                 () => Native.CloseDownLoadSequenceTimeOut(77, 0x45))) },
            { "DownloadSequence long", Pair(() => link.DownloadSequence(0x1361, path, longSegments: true,
                                                                        backup: false, verify: false),
                    SequenceDown(() => Native.OpenDownLoadSequence(77, 0x1361, 0), path, true,
                                 () => Native.CloseDownLoadSequence(77))) },
            { "DownloadSequenceGeneric", Pair(() => link.DownloadSequenceGeneric(0x0C, 0x02, 0x13, "AB", path,
                                                                                 backup: false, verify: false),
                    SequenceDown(() => Native.OpenWriteGenFile(77, 0x0C, 0x02, 0x13, "AB"), path, false,
                                 () => Native.CloseDownLoadSequence(77))) },
            { "UploadWhole", Pair(() => link.UploadWhole(0x1357, back), () => Native.UpLoadFile(77, 0x1357, back)) },
            { "UploadGenericWhole", Pair(() => link.UploadGenericWhole(0x0C, 0x02, 0x13, "AB", back),
                    () => Native.UpLoadGenFile(77, 0x0C, 0x02, 0x13, "AB", back)) },
            { "UploadSequence", Pair(() => link.UploadSequence(0x1357, back, split: true), () => {
                Native.OpenUpLoadSequence(77, 0x1357);
                var data = new byte[122];
                ushort bytes;
                for (ushort s = 1; ; s++)
                {
                    ushort n = s;
                    Native.ReadUpLoadSegReq(77, ref n);
                    if (Native.ReadUpLoadSegResp(77, ref n, out bytes, data) != 0)
                        break;
                }
                Native.CloseUpLoadSequence(77); }) },
            { "UploadSequenceGeneric", Pair(() => link.UploadSequenceGeneric(0x0C, 0x02, 0x13, "AB", back, 0x46),
                    () => {
                Native.OpenReadGenFileTimeOut(77, 0x0C, 0x02, 0x13, "AB", 0x46);
                var data = new byte[122];
                ushort bytes;
                for (ushort s = 1; ; s++)
                {
                    ushort n = s;
                    if (Native.ReadUpLoadSegment(77, ref n, out bytes, data) != 0)
                        break;
                }
                Native.CloseUpLoadSequence(77); }) },
            { "Upload", Pair(() => link.Upload(0x1357, back), Loop((ushort m, ref ushort s) =>
                Native.UpLoadFileAsyn(77, 0x1357, back, m, ref s))) },
            { "UploadGeneric", Pair(() => link.UploadGeneric(0x0C, 0x02, 0x13, "AB", back, 66),
                    Loop((ushort m, ref ushort s) =>
                Native.UpLoadGenFileAsynTimeOut(77, 0x0C, 0x02, 0x13, "AB", back, m, ref s, 66))) },
            { "UploadWithHeader", Pair(() => link.UploadWithHeader(0x1357, back),
                    () => Native.UpLoadFileNumber(77, 0x1357, back)) },
        };
        var wrong = new List<string>();
        foreach (var pair in cases)
        {
            List<string> sent = Requests(pair.Value.Key), wanted = Requests(pair.Value.Value);
            if (wanted.Count == 0 || !sent.SequenceEqual(wanted))
                wrong.Add(pair.Key + ": " + string.Join(" ", sent) + " | " + string.Join(" ", wanted));
        }
        Expect(wrong.Count == 0, "the exports' requests: " + string.Join("; ", wrong));
    }

    static KeyValuePair<Action, Action> Pair(Action wrapper, Action exports)
    {
        return new KeyValuePair<Action, Action>(wrapper, exports);
    }

    delegate ushort StepCall(ushort mode, ref ushort segment);

    // A sequence download of the file's bytes as they are: the open, its segments from 1, the close.
    static Action SequenceDown(Func<ushort> open, string path, bool longSegments, Func<ushort> close)
    {
        return () => {
            byte[] data = File.ReadAllBytes(path);
            int size = longSegments ? 978 : 122;
            open();
            for (int at = 0, n = 1; at < data.Length; at += size, n++)
            {
                byte[] segment = data.Skip(at).Take(size).ToArray();
                if (longSegments)
                    Native.WriteDownLoadSegmentLong(77, (ushort)n, (ushort)segment.Length, segment);
                else
                    Native.WriteDownLoadSegment(77, (ushort)n, (ushort)segment.Length, segment);
            }
            close();
        };
    }

    static Action Loop(StepCall step)
    {
        return () => {
            ushort segment = 0;
            ushort mode = Native.ZEL_MODE_FIRST;
            while (step(mode, ref segment) == Native.ZEL_MORE)
                mode = Native.ZEL_MODE_CONTINUE;
        };
    }

    // A stepwise download stopped at its second segment by the token, with and without an earlier program.
    static ZelCanceledException StoppedDownload(Link link, long program, string path, bool keepPartial = false)
    {
        var source = new CancellationTokenSource();
        return Throws<ZelCanceledException>(() => link.DownloadStepwise(
            program, path, new Direct<TransferProgress>(r => {
                if (r.Stage == TransferStage.Send && r.Segments == 2) source.Cancel(); }),
            source.Token, keepPartial: keepPartial), "the stop");
    }

    static readonly Dictionary<string, Action> Tests = new Dictionary<string, Action> {
        { "every Link method sends what the exports send with the same values", Traffic },
        { "records have the headers' sizes", () => {
            Expect(Marshal.SizeOf(typeof(MessageRecord)) == 132, "a 132-byte MessageRecord");
            Expect(Marshal.SizeOf(typeof(DirectoryRecord)) == 128, "a 128-byte DirectoryRecord");
            // The layer's Init functions set the size its own build has.
            var options = new Zel2HostOptions();
            Native.Zel2HostOptionsInit(ref options);
            var transfer = new Zel2HostTransfer();
            Native.Zel2HostTransferInit(ref transfer);
            Expect(options.Size == Marshal.SizeOf(typeof(Zel2HostOptions)), "the options' size: " + options.Size);
            Expect(transfer.Size == Marshal.SizeOf(typeof(Zel2HostTransfer)), "the transfer's size: " + transfer.Size);
            Expect(Zel2HostOutcome.Create().Size == 13 * 4 + 24 + 2 * 68 + 4 * 1024, "a 4308-byte outcome");
            Expect(Marshal.SizeOf(typeof(Zel2HostProgress)) == 32, "a 32-byte progress record");
            Expect(Marshal.PtrToStringAnsi(Native.Zel2HostHoldsToken(Native.ZH_HOLDS_STORED_DESPITE_ERROR))
                   == "stored_despite_error", "the token of a holds value");
        } },
        { "identify names the controller and the link", () => {
            byte[] reply = new Link(0x1234).Identify();
            Expect(reply.Length == 24, "24 bytes");
            var identity = new SimulatorIdentity(reply);
            Expect(identity.Name == "ZEL2 SIMULATOR", "the simulator's name");
            Expect(identity.LinkLow == 0x1234, "the link's low 16 bits");
        } },
        { "H variables round-trip, signed, over several calls", () => {
            var link = new Link(0);
            int[] values = { 1, -2, int.MaxValue, int.MinValue, 5, -6 };
            link.WriteH(30, values);
            Expect(link.ReadH(30, values.Length).SequenceEqual(values), "the values written");
            Throws<ArgumentOutOfRangeException>(() => link.WriteH(65534, 1, 2, 3), "H65536 refused");
            Expect(link.ReadH(0, 0).Length == 0, "no variables, no call");
        } },
        { "a count above four is refused with ZEL_ERR_COUNT", () => {
            var data = new byte[5 * 28];
            ushort code = Native.ReadTool(0, 0, 5, data, Native.ZEL_STEP_BOTH);
            Expect(code == Native.ZEL_ERR_COUNT, "ZEL_ERR_COUNT from the native call");
        } },
        { "a split exchange refuses its arguments before the request, and the link stays in step", () => {
            var link = new Link(77);
            link.WriteObjects(0x53, 9, 2, new byte[] { 4, 3, 2, 1 });
            foreach (var refused in new Action[] {
                () => link.ReadObjects(0x53, 9, 2, Link.MaxReadBytes + 1),
                () => link.ReadObjects(0x53, 9, 2, -1, 0x41),
                () => link.ReadObjects(0x53, 9, 2, 4, 0x100),
                () => link.WriteObjects(0x53, 9, 2, new byte[123]),
                () => link.WriteObjects(0x53, 9, 2, new byte[129], 0x41),
                () => link.WriteObjects(0x53, 9, 0x10000, new byte[4]) })
            {
                List<string> sent = Requests(() => Throws<ArgumentOutOfRangeException>(refused, "a refusal"));
                Expect(sent.Count == 0, "no request: " + string.Join(" ", sent));
            }
            Expect(link.ReadObjects(0x53, 9, 2, 4).SequenceEqual(new byte[] { 4, 3, 2, 1 }), "the next read in step");
            string path = Write("in-step.txt", Header + Body);
            Expect(link.Download(5006, path).ControllerHolds == "verified", "the next download in step");
            Expect(link.ReadObjects(0x53, 9, 2, Link.MaxReadBytes).Length == 126, "126 bytes read");
        } },
        { "numbered download keeps the header line; stepwise leaves it out; both verified", () => {
            var link = new Link(0);
            string path = Write("program.txt", Header + Body);
            string back = Path.Combine(work, "back.txt");
            TransferOutcome whole = link.Download(5001, path);
            Expect(whole.Holds == Holds.Verified && whole.ControllerHolds == "verified" && whole.Result == 0,
                   "verified: " + whole);
            Expect(whole.ReadBackSize == Header.Length + Body.Length && whole.SentSha256 == whole.ReadSha256
                   && whole.SentSha256.Length == 64, "the size and digests read back");
            link.Upload(5001, back);
            Expect(File.ReadAllText(back) == Header + Body, "the file as it was");
            var reports = new List<TransferProgress>();
            var lines = new List<string>();
            TransferOutcome stepwise = link.DownloadStepwise(5002, path, new Direct<TransferProgress>(reports.Add),
                                                             log: lines.Add);
            Expect(stepwise.ControllerHolds == "verified" && stepwise.Bytes == Body.Length, "verified: " + stepwise);
            Expect(Held(5002) == Body, "the file without its header line");
            var sent = reports.Where(r => r.Stage == TransferStage.Send && r.Segments > 0).ToList();
            Expect(sent.Count >= 3 && sent.Select(r => r.Segments).SequenceEqual(
                       Enumerable.Range(1, sent.Count).Select(n => (long)n)), "one report per segment sent");
            Expect(sent.Last().Bytes == Body.Length, "the last report with the whole body");
            Expect(reports.Any(r => r.Stage == TransferStage.Verify), "the verification reported");
            Expect(lines.Count > 0 && lines.All(l => l.Length > 0 && !l.Contains("\n")), "log lines");
            TransferOutcome upload = link.Upload(5002, back);
            Expect(upload.Holds == Holds.None && upload.Bytes == Body.Length, "the upload's outcome: " + upload);
            Expect(File.ReadAllText(back) == Body, "the upload");
            Expect(System.IO.Directory.GetFileSystemEntries(work).All(e => !Path.GetFileName(e).StartsWith(".zel2")),
                   "no private folder left");
        } },
        { "generic files round-trip unchanged", () => {
            var link = new Link(0);
            string path = Write("tool.tab", Header + Body + "no line feed");
            string back = Path.Combine(work, "tool.back");
            Expect(link.DownloadGeneric(1, 2, 3, "tool.tab", path).ControllerHolds == "verified", "verified");
            link.UploadGeneric(1, 2, 3, "tool.tab", back);
            Expect(File.ReadAllText(back) == Header + Body + "no line feed", "the same bytes");
        } },
        { "directory lists every entry across batches and closes", () => {
            var link = new Link(0);
            string path = Write("short.txt", "%1\r\nG0\r\n");
            for (long n = 6001; n <= 6017; n++)
                link.Download(n, path, backup: false, verify: false);
            var numbers = link.Directory(6001).Select(e => BitConverter.ToUInt32(e, 0)).ToList();
            Expect(numbers.Take(17).SequenceEqual(Enumerable.Range(6001, 17).Select(n => (uint)n)), "17 entries");
            Expect(BitConverter.ToUInt32(link.Directory(6001).First(), 0) == 6001, "a new listing after a break");
        } },
        { "a failed upload keeps the earlier file and names its phase", () => {
            var link = new Link(0);
            string back = Write("kept.txt", "earlier copy");
            var error = Throws<ZelException>(() => link.Upload(99999, back), "the refused open");
            Expect(error.Code == 0x3D20 && error.Phase == Phase.OpenUpload && error.Status == 0x20,
                   "0x3D20 in the open phase: " + error.Message);
            Expect(error.Text == "upload open failed: controller status 32", "the status text: " + error.Text);
            Expect(error.Outcome != null && error.Outcome.Code == 0x3D20 && error.Outcome.Holds == Holds.None,
                   "the outcome attached: " + error.Outcome);
            Expect(File.ReadAllText(back) == "earlier copy", "the earlier copy");
        } },
        { "an upload into a folder is refused before any request", () => {
            var link = new Link(77);
            link.Download(5005, Write("rename.txt", Header + Body));
            string folder = Path.Combine(work, "a folder");
            System.IO.Directory.CreateDirectory(folder);
            List<string> sent = Requests(() => {
                var error = Throws<ZelException>(() => link.Upload(5005, folder), "the refusal");
                Expect(error.Code == Native.ZEL_ERR_LOCAL_FILE, "ZEL_ERR_LOCAL_FILE: " + error.Message);
            });
            Expect(sent.Count == 0, "no request: " + string.Join(" ", sent));
            Expect(System.IO.Directory.Exists(folder), "the folder is still there");
        } },
        { "a stop by the token is settled by the layer and thrown with the outcome", () => {
            var link = new Link(0) { StateFolder = Path.Combine(work, "state-of-link-0") };
            string path = Write("long.txt", Header + Body + Body + Body);
            string earlier = Write("earlier.txt", Header + "G0 X1\r\n");
            link.DownloadStepwise(5101, earlier);
            var restored = StoppedDownload(link, 5101, path);
            Expect(restored.Outcome.Stopped && restored.Code == Native.ZH_ERR_STOPPED, "stopped: " + restored.Message);
            Expect(restored.Outcome.ControllerHolds == "restored" && Held(5101) == "G0 X1\r\n",
                   "the earlier program restored: " + restored.Outcome);
            Expect(restored.Outcome.BackupPath != null && restored.Outcome.BackupPath.StartsWith(link.StateFolder)
                   && File.ReadAllText(restored.Outcome.BackupPath) == "G0 X1\r\n", "the backup in the state folder");
            var deleted = StoppedDownload(link, 5102, path);
            Expect(deleted.Outcome.ControllerHolds == "deleted" && Held(5102) == null, "deleted: " + deleted.Outcome);
            var kept = StoppedDownload(link, 5103, path, keepPartial: true);
            Expect(kept.Outcome.ControllerHolds == "partial_kept" && Held(5103) != null, "kept: " + kept.Outcome);
            // A token stopped before the call stops it before anything is sent.
            var source = new CancellationTokenSource();
            source.Cancel();
            Throws<OperationCanceledException>(() => link.DownloadStepwise(5104, path, null, source.Token), "at once");
            Expect(Held(5104) == null, "nothing sent");
            link.DownloadStepwise(5103, path);  // the export is idle again
        } },
        { "an exception of a callback stops the transfer and is thrown inside the outcome's error", () => {
            var link = new Link(0);
            string path = Write("callback.txt", Header + Body + Body + Body);
            var error = Throws<ZelException>(() => link.DownloadPartProgram(
                5105, path, progress: new Direct<TransferProgress>(r => {
                    if (r.Stage == TransferStage.Send && r.Segments == 2) throw new InvalidDataException("stop"); })),
                "the callback's exception");
            Expect(error.InnerException is InvalidDataException && error.Outcome.Stopped
                   && error.Outcome.ControllerHolds == "deleted" && Held(5105) == null, "deleted: " + error.Message);
            Expect(error.Message.StartsWith("DownLoadPPPFile: stopped by InvalidDataException of a callback: stop"),
                   "the message begins with the stop: " + error.Message);
            var logged = Throws<ZelException>(() => link.Download(5106, path, log: line => {
                throw new InvalidDataException("the log"); }), "the log's exception");
            Expect(logged.InnerException is InvalidDataException && logged.Outcome != null, "in the error");
            // After the transfer has ended the layer returns 0: the message still begins with the stop.
            var late = Throws<ZelException>(() => link.DownloadStepwise(5107, path, log: line => {
                if (line.StartsWith("verified")) throw new InvalidDataException("late"); }), "a late exception");
            Expect(late.Code == 0 && late.Outcome.ControllerHolds == "verified" && late.Message.StartsWith(
                       "DownLoadFileAsyn: stopped by InvalidDataException of a callback: late (the layer returned "
                       + "success, code 0, 0x0000): program 5107 holds"), "not a success: " + late.Message);
        } },
        { "two links on one stepwise export take turns, both whole", () => {
            string[] contents = { Header + Body + Body, Header + Body.ToUpperInvariant() + Body };
            var tasks = Enumerable.Range(0, 2).Select(k => new Link(k).DownloadStepwiseAsync(
                5200 + k, Write("thread" + k + ".txt", contents[k]),
                new Direct<TransferProgress>(r => Thread.Sleep(1)))).ToArray();
            Task.WaitAll(tasks);
            for (int k = 0; k < 2; k++)
            {
                Expect(tasks[k].Result.ControllerHolds == "verified", "transfer " + k + " verified");
                Expect(Held(5200 + k) == contents[k].Substring(Header.Length), "transfer " + k + " whole");
            }
        } },
        { "every Task form runs its transfer, and a stopped one throws its ZelCanceledException", () => {
            var link = new Link(0);
            string path = Write("task.txt", Header + Body);
            string back = Path.Combine(work, "task.back");
            Expect(link.DownloadAsync(5501, path).Result.ControllerHolds == "verified", "DownloadAsync");
            Expect(link.DownloadStepwiseAsync(5502, path).Result.ControllerHolds == "verified", "stepwise");
            Expect(link.DownloadPartProgramAsync(5503, path, start: 3).Result.ControllerHolds == "verified", "ppp");
            Expect(link.DownloadGenericAsync(7, 8, 9, "T", path).Result.ControllerHolds == "verified", "generic");
            link.UploadGenericAsync(7, 8, 9, "T", back).Wait();
            Expect(File.ReadAllText(back) == Header + Body, "the designated file, stepwise");
            link.DownloadGenericWholeAsync(7, 8, 10, "W", path).Wait();
            link.UploadGenericAsync(7, 8, 10, "W", back, 500).Wait();
            Expect(File.ReadAllText(back) == Header + Body, "the designated file, whole");
            var reports = new List<TransferProgress>();
            Expect(link.DownloadScriptAsync(5500, new[] { path, path }, progress: new Direct<TransferProgress>(
                reports.Add)).Result.ControllerHolds == "verified", "the script");
            link.UploadWithHeaderAsync(5500, back).Wait();
            Expect(File.ReadAllText(back).EndsWith(Body + Header + Body) && reports.Count > 2,
                   "the script, with progress");
            link.UploadAsync(5500, back).Wait();
            Expect(File.ReadAllText(back) == Body + Header + Body, "the upload");
            string programs = Write("mpx.txt", "%5501\r\nG0 X1\r\n%5502\r\nG0 X2\r\n");
            TransferOutcome mpx = link.DownloadMpxAsync(programs).Result;
            // The file's "%5501" names program 55010: the number has a tenths place.
            Expect(mpx.Programs == 2 && mpx.ControllerHolds == "verified" && Held(55010).EndsWith("G0 X1\r\n")
                   && Held(55020).Contains("G0 X2\r\n"), "the multiplexed file's programs: " + mpx);
            var source = new CancellationTokenSource();
            string longer = Write("task-long.txt", Header + Body + Body + Body);
            var task = link.DownloadGenericAsync(7, 8, 11, "C", longer, null, new Direct<TransferProgress>(r => {
                if (r.Stage == TransferStage.Send && r.Segments == 2) source.Cancel(); }), source.Token);
            var stopped = Throws<ZelCanceledException>(() => task.GetAwaiter().GetResult(), "awaited");
            Expect(stopped.Outcome.ControllerHolds == "deleted" && task.IsCanceled, "deleted: " + stopped.Outcome);
            Expect(stopped.CancellationToken == source.Token && stopped.Code == Native.ZH_ERR_STOPPED,
                   "the token and the layer's code on the exception");
            var wrapped = Throws<AggregateException>(() => link.UploadAsync(5500, back, null, source.Token).Wait(),
                                                     "a stopped token");
            Expect(wrapped.InnerException is TaskCanceledException, "cancelled: " + wrapped.InnerException);
        } },
        { "a transfer from inside a transfer's callback is refused at once", () => {
            var link = new Link(0);
            string path = Write("inner.txt", Header + Body);
            Exception inner = null, task = null;
            link.DownloadStepwise(5210, path, new Direct<TransferProgress>(r => {
                if (inner != null || r.Stage != TransferStage.Send)
                    return;
                try { link.DownloadStepwise(5211, path); }
                catch (Exception error) { inner = error; }
                // The Task form, waited on here, would wait for this transfer: it fails at once instead.
                try { link.DownloadAsync(5212, path).Wait(TimeSpan.FromMinutes(2)); }
                catch (AggregateException error) { task = error.InnerException; }
            }));
            Expect(inner is InvalidOperationException, "InvalidOperationException from the layer: " + inner);
            Expect(task is InvalidOperationException, "a faulted task: " + task);
            Expect(Held(5211) == null && Held(5212) == null, "neither sent");
        } },
        { "exceptions serialise with what they carry", () => {
            var record = Zel2HostOutcome.Create();
            record.Result = Native.ZH_ERR_DIFFERS;
            record.Holds = Native.ZH_HOLDS_STORED_DIFFERS;
            Encoding.UTF8.GetBytes("stored_differs").CopyTo(record.HoldsToken, 0);
            Encoding.UTF8.GetBytes("program 7 differs").CopyTo(record.Message, 0);
            Encoding.UTF8.GetBytes("/state/zel2/backups/0/7/x").CopyTo(record.BackupPath, 0);
            record.ReadBackKnown = 1;
            record.ReadBackSize = 77;
            var outcome = new TransferOutcome(record);
            var error = new ZelException("DownLoadFileAsyn", Native.ZH_ERR_DIFFERS, true, outcome, null);
            var stream = new MemoryStream();
            new BinaryFormatter().Serialize(stream, error);
            stream.Position = 0;
            var again = (ZelException)new BinaryFormatter().Deserialize(stream);
            Expect(again.Code == Native.ZH_ERR_DIFFERS && again.Phase == null && again.Message == error.Message
                   && again.Message.EndsWith(": program 7 differs"), "every property: " + again.Message);
            Expect(again.Outcome.ControllerHolds == "stored_differs" && again.Outcome.Holds == Holds.StoredDiffers
                   && again.Outcome.ReadBackSize == 77 && again.Outcome.BackupPath == "/state/zel2/backups/0/7/x"
                   && again.Outcome.Difference == null, "the outcome");
            var stop = new ZelCanceledException("DownLoadFileAsyn", Native.ZH_ERR_STOPPED, outcome,
                                                CancellationToken.None, null);
            stream = new MemoryStream();
            new BinaryFormatter().Serialize(stream, stop);
            stream.Position = 0;
            Expect(((ZelCanceledException)new BinaryFormatter().Deserialize(stream)).Outcome.Message
                   == "program 7 differs", "the stop's outcome");
        } },
        { "values beyond their C type and bad paths are refused before anything is sent", () => {
            var link = new Link(77);
            string path = Write("values.txt", Header + Body);
            foreach (Action call in new Action[] {
                () => link.Delete(1L << 32), () => link.ReadGr36(0x150, 0, 1), () => new Link(-1),
                () => link.ReadH(65535, 2), () => link.Download(1L << 32, path), () => link.Download(-1, path),
                () => link.DownloadGeneric(0x100, 0, 0, "N", path), () => link.DownloadGeneric(0, 0, 0, "N", path, -1),
                () => link.DownloadGenericWhole(0, 0, 0x100, "N", path), () => link.UploadGeneric(0, -1, 0, "N", path),
                () => link.DownloadPartProgram(7, path, start: 1L << 32), () => link.DownloadPartProgram(7, path, -1),
                () => link.DownloadPartProgram(7, path, maxResends: 0),
                () => link.DownloadScript(7, new[] { path }, maxResends: -1) })
            {
                List<string> sent = Requests(() => Throws<ArgumentOutOfRangeException>(call, "out of range"));
                Expect(sent.Count == 0, "no request: " + string.Join(" ", sent));
            }
            foreach (Action call in new Action[] {
                () => link.Download(7, null), () => link.DownloadScript(7, null), () => link.DownloadMpx(null),
                () => link.DownloadScript(7, new string[] { path, null }), () => link.Upload(7, null) })
                Throws<ArgumentNullException>(call, "a null path");
            foreach (Action call in new Action[] {
                () => link.Download(7, ""), () => link.Download(7, path + "\0.nc"),
                () => link.DownloadScript(7, new string[0]),
                () => link.DownloadGeneric(1, 2, 3, "A\0B", path), () => link.UploadWithHeader(7, "") })
            {
                List<string> sent = Requests(() => Throws<ArgumentException>(call, "a bad path or name"));
                Expect(sent.Count == 0, "no request: " + string.Join(" ", sent));
            }
        } },
        { "the families beyond the transfers reach the controller", () => {
            var link = new Link(0);
            link.InitPlc();
            link.StopPlc();
            link.StartPlc();
            link.InitNc();
            link.Restitution();
            link.WriteTools(1, 1, Enumerable.Range(1, 28).Select(i => (byte)i).ToArray());
            Expect(link.ReadTools(1, 1)[27] == 28, "a tool");
            link.WriteLadder(0x2042, 3, 1, new byte[] { 1, 2, 3, 4 });
            Expect(link.ReadLadderList(new[] { new LadderItem(3, 0x2042) }).SequenceEqual(new byte[] { 1, 2, 3, 4 }),
                   "the ladder list");
            link.WriteObjects(0x53, 7, 2, new byte[] { 9, 8, 7, 6, 5, 4 });
            Expect(link.ReadObjects(0x53, 7, 2, 6)[0] == 9, "objects");
            link.WriteBlock(5004, 0, 0, "%5004");
            link.DownloadGeneric(1, 2, 3, "G", Write("generic.txt", Header + Body));
            link.DeleteGeneric(1, 2, 3, "G");
            Throws<ZelException>(() => link.UploadGeneric(1, 2, 3, "G", Path.Combine(work, "gone.txt")), "deleted");
        } },
        { "block text and memory", () => {
            var link = new Link(0);
            link.Download(5004, Write("block.txt", "%5004\r\nG0 X1\r\n"));
            Expect(link.ReadBlock(5004, 1, 0) == "G0 X1\n", "the block's text");
            long before = link.MemoryFree();
            link.Delete(5004);
            Expect(link.MemoryFree() == before + 14, "the program's bytes freed");
        } },
        { "status text of a marked code and of the layer's codes", () => {
            Expect(Link.StatusText(0x3B09) == "download segment failed: controller status 9", "the words");
            var error = new ZelException("DownLoadFile", Native.ZEL_ERR_LOCAL_FILE, true);
            Expect(Link.StatusText(0) == "success", "text read as ANSI: " + Link.StatusText(0));
            Expect(error.Phase == null && error.Status == Native.ZEL_ERR_LOCAL_FILE, "no phase in 0xFFxx");
            foreach (ushort code in new[] { Native.ZH_ERR_EARLIER_UNKNOWN, Native.ZH_ERR_STOPPED, Native.ZH_ERR_DIFFERS,
                                            Native.ZH_ERR_REENTERED, Native.ZH_ERR_STATE, Native.ZH_ERR_NOT_SETTLED })
                Expect(!Link.StatusText(code).Contains("transport"), "the layer's words for " + code + ": "
                       + Link.StatusText(code));
        } },
        { "the raw layer's first use loads as ZEL2_LIBRARY and ZEL2_TRANSPORT say", () => {
            // In a process of its own, with nothing on the loader's path: the runtime's own search finds neither.
            string program = System.Reflection.Assembly.GetExecutingAssembly().Location;
            var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                             "\"" + program + "\" \"" + work + "\" --raw") {
                UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true };
            start.EnvironmentVariables.Remove("LD_LIBRARY_PATH");
            start.EnvironmentVariables["ZEL2_TRANSPORT"] = "sim";
            string output;
            using (var process = Process.Start(start))
            {
                output = process.StandardOutput.ReadToEnd() + process.StandardError.ReadToEnd();
                process.WaitForExit();
            }
            string simulator = Path.Combine(Path.GetDirectoryName(Path.GetFullPath(
                Environment.GetEnvironmentVariable("ZEL2_LIBRARY"))), "sim", "libtravex.so");
            Expect(output.Trim() == "0 ZEL2 SIMULATOR " + simulator, "the simulator through the raw layer: " + output);
        } },
        { "the case table's rows, one per outcome and per argument error", CaseRows },
    };

    // The raw layer alone. Mono binds the exports a method calls when it compiles the method: they are called
    // from one compiled after the first use of Native.
    static int RawLayer()
    {
        Native.FromUtf8(new byte[] { 0 });
        return RawCalls();
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int RawCalls()
    {
        var record = MessageRecord.Create();
        ushort code = Native.ReadIden(0, ref record);
        Console.WriteLine("{0} {1} {2}", code, new SimulatorIdentity(record.Message).Name, Loader.TransportPath);
        return code;
    }

    static int Main(string[] args)
    {
        work = args[0];
        if (args.Length == 2 && args[1] == "--raw")
            return RawLayer();
        if (args.Length == 3 && args[1].StartsWith("--"))
            return RunRow(args[1], args[2]);
        // A second argument runs only the tests whose name begins with it.
        var chosen = Tests.Where(test => args.Length < 2 || test.Key.StartsWith(args[1])).ToList();
        foreach (var test in chosen)
        {
            try
            {
                test.Value();
                Console.WriteLine("ok   " + test.Key);
            }
            catch (Exception error)
            {
                failures++;
                Console.WriteLine("FAIL " + test.Key + ": " + error);
            }
        }
        Console.WriteLine("{0} of {1} passed", chosen.Count - failures, chosen.Count);
        return failures == 0 ? 0 : 1;
    }
}
