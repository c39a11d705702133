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

    static readonly Dictionary<string, Action> Tests = new Dictionary<string, Action> {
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
        foreach (var test in Tests)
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
        Console.WriteLine("{0} of {1} passed", Tests.Count - failures, Tests.Count);
        return failures == 0 ? 0 : 1;
    }
}
