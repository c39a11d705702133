// Runs the .NET binding against the controller simulator: mono Zel2Tests.exe WORK_FOLDER.
// ZEL2_LIBRARY names the library and ZEL2_TRANSPORT the simulator (or "sim").
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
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

static class Zel2Tests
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

    const string Header = "%55\r\n";
    static readonly string Body = string.Concat(Enumerable.Range(0, 40).Select(i => "N" + i + " G01 X" + i + "\r\n"));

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
            { "Download", Pair(() => link.Download(0x1357, path), () => Native.DownLoadFile(77, 0x1357, path)) },
            { "DownloadStepwise", Pair(() => link.DownloadStepwise(0x1357, path), Loop((ushort m, ref ushort s) =>
                Native.DownLoadFileAsyn(77, 0x1357, path, m, ref s))) },
            { "DownloadGeneric", Pair(() => link.DownloadGeneric(0x0C, 0x02, 0x0103, "AB", path),
                    Loop((ushort m, ref ushort s) =>
                Native.DownLoadGenFileAsyn(77, 0x0C, 0x02, 0x0103, "AB", path, m, ref s))) },
            { "DownloadPartProgram", Pair(() => link.DownloadPartProgram(0x1358, path, 0x99, 5),
                    Loop((ushort m, ref ushort s) =>
                Native.DownLoadPPPFile2(77, 0x1358, 0x99, path, 5, m, ref s))) },
            { "DownloadGenericWhole", Pair(() => link.DownloadGenericWhole(0x0C, 0x02, 0x0103, "AB", path),
                    () => Native.DownLoadGenFile(77, 0x0C, 0x02, 0x0103, "AB", path)) },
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
            { "Upload", Pair(() => link.Upload(0x1357, back), Loop((ushort m, ref ushort s) =>
                Native.UpLoadFileAsyn(77, 0x1357, back, m, ref s))) },
            { "UploadGeneric", Pair(() => link.UploadGeneric(0x0C, 0x02, 0x0103, "AB", back, 66),
                    Loop((ushort m, ref ushort s) =>
                Native.UpLoadGenFileAsynTimeOut(77, 0x0C, 0x02, 0x0103, "AB", back, m, ref s, 66))) },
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

    static Action Loop(StepCall step)
    {
        return () => {
            ushort segment = 0;
            ushort mode = Native.ZEL_MODE_FIRST;
            while (step(mode, ref segment) == Native.ZEL_MORE)
                mode = Native.ZEL_MODE_CONTINUE;
        };
    }

    static readonly Dictionary<string, Action> Tests = new Dictionary<string, Action> {
        { "every Link method sends what the exports send with the same values", Traffic },
        { "records have the header's sizes", () => {
            Expect(Marshal.SizeOf(typeof(MessageRecord)) == 132, "a 132-byte MessageRecord");
            Expect(Marshal.SizeOf(typeof(DirectoryRecord)) == 128, "a 128-byte DirectoryRecord");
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
            try
            {
                link.WriteH(65534, 1, 2, 3);
                Expect(false, "H65536 refused");
            }
            catch (ArgumentOutOfRangeException)
            {
            }
            Expect(link.ReadH(0, 0).Length == 0, "no variables, no call");
        } },
        { "a count above four is refused with ZEL_ERR_COUNT", () => {
            var data = new byte[5 * 28];
            ushort code = Native.ReadTool(0, 0, 5, data, Native.ZEL_STEP_BOTH);
            Expect(code == Native.ZEL_ERR_COUNT, "ZEL_ERR_COUNT from the native call");
        } },
        { "numbered download keeps the header line; stepwise leaves it out", () => {
            var link = new Link(0);
            string path = Write("program.txt", Header + Body);
            string back = Path.Combine(work, "back.txt");
            link.Download(5001, path);
            link.Upload(5001, back);
            Expect(File.ReadAllText(back) == Header + Body, "the file as it was");
            var reports = new List<TransferProgress>();
            link.DownloadStepwise(5002, path, new Direct<TransferProgress>(reports.Add));
            link.Upload(5002, back);
            Expect(File.ReadAllText(back) == Body, "the file without its header line");
            Expect(reports.Count > 3 && reports.Last().Done && reports.Last().Bytes == (Header + Body).Length,
                   "progress reports ending with the whole file");
            Expect(reports.Take(reports.Count - 1).Select(r => r.Segments)
                   .SequenceEqual(Enumerable.Range(1, reports.Count - 1)), "one report per segment");
            Expect(!File.Exists(back + ".part"), "no .part file left");
            Expect(System.IO.Directory.GetFileSystemEntries(work).All(e => !Path.GetFileName(e).StartsWith(".zel2")),
                   "no private folder left");
        } },
        { "generic files round-trip unchanged", () => {
            var link = new Link(0);
            string path = Write("tool.tab", Header + Body + "no line feed");
            string back = Path.Combine(work, "tool.back");
            link.DownloadGeneric(1, 2, 3, "tool.tab", path);
            link.UploadGeneric(1, 2, 3, "tool.tab", back);
            Expect(File.ReadAllText(back) == Header + Body + "no line feed", "the same bytes");
        } },
        { "directory lists every entry across batches and closes", () => {
            var link = new Link(0);
            string path = Write("short.txt", "%1\r\nG0\r\n");
            for (long n = 6001; n <= 6017; n++)
                link.Download(n, path);
            var numbers = link.Directory(6001).Select(e => BitConverter.ToUInt32(e, 0)).ToList();
            Expect(numbers.Take(17).SequenceEqual(Enumerable.Range(6001, 17).Select(n => (uint)n)), "17 entries");
            Expect(BitConverter.ToUInt32(link.Directory(6001).First(), 0) == 6001, "a new listing after a break");
        } },
        { "a failed upload keeps the earlier file and names its phase", () => {
            var link = new Link(0);
            string back = Write("kept.txt", "earlier copy");
            try
            {
                link.Upload(99999, back);
                Expect(false, "an exception");
            }
            catch (ZelException error)
            {
                Expect(error.Code == 0x3D20 && error.Phase == Phase.OpenUpload && error.Status == 0x20,
                       "0x3D20 in the open phase: " + error.Message);
                Expect(error.Text == "upload open failed: controller status 32", "the status text: " + error.Text);
            }
            Expect(File.ReadAllText(back) == "earlier copy", "the earlier copy");
            Expect(!File.Exists(back + ".part"), "no .part file");
        } },
        { "an upload whose rename fails leaves no .part file", () => {
            var link = new Link(0);
            link.Download(5005, Write("rename.txt", Header + Body));
            string folder = Path.Combine(work, "a folder");
            System.IO.Directory.CreateDirectory(folder);
            try
            {
                link.Upload(5005, folder);
                Expect(false, "an exception");
            }
            catch (IOException)
            {
            }
            catch (UnauthorizedAccessException)
            {
            }
            Expect(!File.Exists(folder + ".part"), "no .part file");
            Expect(System.IO.Directory.Exists(folder), "the folder is still there");
            Expect(System.IO.Directory.GetFileSystemEntries(work).All(e => !Path.GetFileName(e).StartsWith(".zel2")),
                   "no private folder left");
        } },
        { "a cancelled download deletes its partial program, or keeps it with KeepPartial", () => {
            var link = new Link(0);
            string path = Write("long.txt", Header + Body + Body + Body);
            foreach (bool keep in new[] { false, true })
            {
                long number = 5103 + (keep ? 1 : 0);
                link.KeepPartial = keep;
                var source = new CancellationTokenSource();
                try
                {
                    link.DownloadStepwise(number, path, new Direct<TransferProgress>(r => {
                        if (r.Segments == 2) source.Cancel(); }), source.Token);
                    Expect(false, "the cancellation");
                }
                catch (ZelCanceledException error)
                {
                    Expect(error.Outcome == (keep ? Outcome.Kept : Outcome.Deleted), "the outcome: " + error.Message);
                    string tail = keep ? " is incomplete and was kept (KeepPartial)"
                                       : " was incomplete and has been deleted";
                    Expect(error.Message.EndsWith("program " + number + tail),
                           "the message: " + error.Message);
                }
                Expect(link.Directory(number).Any(e => BitConverter.ToUInt32(e, 0) == number) == keep,
                       "the program " + (keep ? "kept" : "deleted"));
            }
            link.KeepPartial = false;
            try
            {
                link.DownloadPartProgram(5105, path, progress: new Direct<TransferProgress>(r => {
                    if (r.Segments == 2) throw new InvalidDataException("stop"); }));
                Expect(false, "the exception");
            }
            catch (ZelException error)
            {
                Expect(error.Outcome == Outcome.Deleted && error.InnerException is InvalidDataException,
                       "deleted, the callback's exception inside: " + error.Message);
            }
            link.DownloadStepwise(5103, path);  // the export's state is idle again
        } },
        { "a failed open deletes nothing and says the program may be the earlier one", () => {
            var link = new Link(0);
            try
            {
                link.DownloadStepwise(1L << 24, Write("open.txt", Header + Body));
                Expect(false, "the exception");
            }
            catch (ZelException error)
            {
                Expect(error.Phase == Phase.OpenDownload && error.Outcome == Outcome.Unknown, "the open refused");
                Expect(error.Message.EndsWith("may be incomplete, or may still be the earlier one"), error.Message);
            }
        } },
        { "two links on one stepwise export take turns, both whole", () => {
            string[] contents = { Header + Body + Body, Header + Body.ToUpperInvariant() + Body };
            var tasks = Enumerable.Range(0, 2).Select(k => new Link(k).DownloadStepwiseAsync(
                5200 + k, Write("thread" + k + ".txt", contents[k]),
                new Direct<TransferProgress>(r => Thread.Sleep(1)))).ToArray();
            Task.WaitAll(tasks);
            for (int k = 0; k < 2; k++)
            {
                string back = Path.Combine(work, "thread" + k + ".back");
                new Link(k).Upload(5200 + k, back);
                Expect(File.ReadAllText(back) == contents[k].Substring(Header.Length), "transfer " + k + " whole");
            }
        } },
        { "every Task form runs its transfer, and the stepwise ones stop on the token", () => {
            var link = new Link(0);
            string path = Write("task.txt", Header + Body);
            string back = Path.Combine(work, "task.back");
            link.DownloadGenericAsync(7, 8, 9, "T", path).Wait();
            link.UploadGenericAsync(7, 8, 9, "T", back).Wait();
            Expect(File.ReadAllText(back) == Header + Body, "the designated file, stepwise");
            link.DownloadGenericWholeAsync(7, 8, 10, "W", path).Wait();
            link.UploadGenericAsync(7, 8, 10, "W", back, 500).Wait();
            Expect(File.ReadAllText(back) == Header + Body, "the designated file, whole");
            var reports = new List<TransferProgress>();
            link.DownloadScriptAsync(5500, new[] { path, path }, progress: new Direct<TransferProgress>(reports.Add))
                .Wait();
            link.UploadWithHeaderAsync(5500, back).Wait();
            Expect(File.ReadAllText(back).EndsWith(Body + Header + Body) && reports.Count > 2,
                   "the script, with progress");
            link.DownloadMpxAsync(Write("mpx.txt", "%5501\r\nG0 X1\r\n%5502\r\nG0 X2\r\n")).Wait();
            // The file's "%5501" names program 55010: the number has a tenths place.
            Expect(link.Directory(55010).Take(2).Select(e => BitConverter.ToUInt32(e, 0))
                   .SequenceEqual(new uint[] { 55010, 55020 }), "the multiplexed file's programs");
            var source = new CancellationTokenSource();
            string longer = Write("task-long.txt", Header + Body + Body + Body);
            // Awaited, a cancelled form throws the transfer's own ZelCanceledException, with what it left.
            try
            {
                link.DownloadGenericAsync(7, 8, 11, "C", longer, null, new Direct<TransferProgress>(r => {
                    if (r.Segments == 2) source.Cancel(); }), source.Token).GetAwaiter().GetResult();
                Expect(false, "the cancellation");
            }
            catch (ZelCanceledException error)
            {
                Expect(error.Outcome == Outcome.Deleted, "deleted: " + error);
            }
            source = new CancellationTokenSource();
            try
            {
                link.DownloadScriptAsync(5503, new[] { longer }, progress: new Direct<TransferProgress>(r => {
                    if (r.Segments == 2) throw new InvalidDataException("stop"); })).Wait();
                Expect(false, "the exception");
            }
            catch (AggregateException error)
            {
                var stopped = error.InnerException as ZelException;
                Expect(stopped != null && stopped.Outcome == Outcome.Deleted
                       && stopped.InnerException is InvalidDataException, "deleted: " + error.InnerException);
            }
            Expect(!link.Directory(5503).Any(e => BitConverter.ToUInt32(e, 0) == 5503), "the script's program gone");
            File.WriteAllText(back, "earlier copy");
            try
            {
                link.UploadAsync(5500, back, new Direct<TransferProgress>(r => {
                    if (r.Segments == 1) source.Cancel(); }), source.Token).Wait();
                Expect(false, "the upload's cancellation");
            }
            catch (AggregateException error)
            {
                Expect(error.InnerException is OperationCanceledException, "cancelled: " + error.InnerException);
            }
            Expect(File.ReadAllText(back) == "earlier copy", "a cancelled upload leaves the earlier file");
        } },
        { "a transfer through the same export from its callback is refused at once", () => {
            var link = new Link(0);
            string path = Write("inner.txt", Header + Body);
            bool refused = false;
            link.DownloadStepwise(5210, path, new Direct<TransferProgress>(r => {
                if (refused || r.Done)
                    return;
                try { link.DownloadStepwise(5211, path); }
                catch (InvalidOperationException) { refused = true; }
            }));
            Expect(refused, "InvalidOperationException from the callback");
            // The Task form, waited on inside the callback, fails at once instead of waiting for its own gate.
            bool failed = false;
            link.DownloadStepwise(5212, path, new Direct<TransferProgress>(r => {
                if (failed || r.Done)
                    return;
                try { link.DownloadStepwiseAsync(5213, path).Wait(TimeSpan.FromMinutes(2)); }
                catch (AggregateException error) { failed = error.InnerException is InvalidOperationException; }
            }));
            Expect(failed, "a faulted task from the callback");
        } },
        { "a planted part file is never opened", () => {
            var link = new Link(0);
            link.Download(5300, Write("planted.txt", Header + Body));
            string victim = Write("victim.txt", "untouched");
            string back = Path.Combine(work, "planted.back");
            Expect(Mono.Unix.Native.Syscall.symlink(victim, back + ".part") == 0, "a planted link");
            link.Upload(5300, back);
            Expect(File.ReadAllText(back) == Header + Body && File.ReadAllText(victim) == "untouched",
                   "the upload in place, the link's target untouched");
        } },
        { "exceptions serialise with what they carry", () => {
            var error = new ZelException("DownLoadFileAsyn", 0x3B09, true, "program 7", Outcome.Deleted, "gone", null);
            var stream = new MemoryStream();
            new BinaryFormatter().Serialize(stream, error);
            stream.Position = 0;
            var again = (ZelException)new BinaryFormatter().Deserialize(stream);
            Expect(again.Code == 0x3B09 && again.Phase == Phase.Segment && again.Outcome == Outcome.Deleted
                   && again.Target == "program 7" && again.Message == error.Message, "every property");
        } },
        { "values beyond their C type are refused", () => {
            var link = new Link(0);
            foreach (Action call in new Action[] { () => link.Delete(1L << 32), () => link.ReadGr36(0x150, 0, 1),
                                                   () => new Link(-1), () => link.ReadH(65535, 2) })
            {
                try
                {
                    call();
                    Expect(false, "ArgumentOutOfRangeException");
                }
                catch (ArgumentOutOfRangeException)
                {
                }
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
            string path = Write("script.txt", Header + Body);
            link.DownloadScript(5400, new[] { path, path });
            string back = Path.Combine(work, "script.back");
            link.UploadWithHeader(5400, back);
            Expect(File.ReadAllText(back).EndsWith(Body + Header + Body), "the script's files in one program");
            link.DownloadGeneric(1, 2, 3, "G", path);
            link.DeleteGeneric(1, 2, 3, "G");
        } },
        { "block text and memory", () => {
            var link = new Link(0);
            link.Download(5004, Write("block.txt", "%5004\r\nG0 X1\r\n"));
            Expect(link.ReadBlock(5004, 1, 0) == "G0 X1\n", "the block's text");
            long before = link.MemoryFree();
            link.Delete(5004);
            Expect(link.MemoryFree() == before + 14, "the program's bytes freed");
        } },
        { "status text of a marked code", () => {
            Expect(Link.StatusText(0x3B09) == "download segment failed: controller status 9", "the words");
            var error = new ZelException("DownLoadFile", Native.ZEL_ERR_LOCAL_FILE, true);
            Expect(Link.StatusText(0) == "success", "text read as ANSI: " + Link.StatusText(0));
            Expect(error.Phase == null && error.Status == Native.ZEL_ERR_LOCAL_FILE, "no phase in 0xFFxx");
        } },
    };

    static int Main(string[] args)
    {
        work = args[0];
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
