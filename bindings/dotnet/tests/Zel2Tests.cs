// Runs the .NET binding against the controller simulator: mono Zel2Tests.exe WORK_FOLDER.
// The runtime finds libzel2.so and the simulator's libtravex.so through LD_LIBRARY_PATH.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using Zel2;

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
            Expect(Encoding.ASCII.GetString(reply, 2, 14) == "ZEL2 SIMULATOR", "the simulator's name");
            Expect(BitConverter.ToUInt16(reply, 22) == 0x1234, "the link's low 16 bits");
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
            link.DownloadStepwise(5002, path, reports.Add);
            link.Upload(5002, back);
            Expect(File.ReadAllText(back) == Body, "the file without its header line");
            Expect(reports.Count > 3 && reports.Last().Done && reports.Last().Bytes == (Header + Body).Length,
                   "progress reports ending with the whole file");
            Expect(reports.Take(reports.Count - 1).Select(r => r.Segments)
                   .SequenceEqual(Enumerable.Range(1, reports.Count - 1)), "one report per segment");
            Expect(!File.Exists(back + ".part"), "no .part file left");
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
            for (uint n = 6001; n <= 6017; n++)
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
                Expect(error.Code == 0x3D20 && error.Phase == Native.PHASE_OPEN_UPLOAD && error.Status == 0x20,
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
        } },
        { "a progress callback that throws aborts the transfer", () => {
            var link = new Link(0);
            string path = Write("long.txt", Header + Body);
            try
            {
                link.DownloadStepwise(5003, path, r => { if (r.Segments == 2) throw new OperationCanceledException(); });
                Expect(false, "the exception");
            }
            catch (OperationCanceledException)
            {
            }
            link.DownloadStepwise(5003, path);  // the export's state is idle again
        } },
        { "block text and memory", () => {
            var link = new Link(0);
            link.Download(5004, Write("block.txt", "%5004\r\nG0 X1\r\n"));
            Expect(link.ReadBlock(5004, 1, 0) == "G0 X1\n", "the block's text");
            uint before = link.MemoryFree();
            link.Delete(5004);
            Expect(link.MemoryFree() == before + 14, "the program's bytes freed");
        } },
        { "status text of a marked code", () => {
            Expect(Link.StatusText(0x3B09) == "download segment failed: controller status 9", "the words");
            var error = new ZelException("DownLoadFile", Native.ZEL_ERR_LOCAL_FILE, true);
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
