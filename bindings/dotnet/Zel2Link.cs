// An idiomatic layer over Zel2.Native: exceptions instead of status codes, byte[], int, long and string in and
// out, a directory enumerator, and transfers with IProgress<TransferProgress>, CancellationToken and Task forms.
//
// Transfers end safely. A download that fails or is cancelled after its open deletes the partial program when
// the library is known to have opened it and sent a close or an abort after data (a refused segment, a local
// read error, too many resends, a cancellation); in every other failure nothing is deleted and the error says
// that the program may be incomplete, or may still be the earlier one. Uploads write into a private folder
// beside the target. Each stateful export runs one transfer at a time in the process: a SemaphoreSlim per
// export is held from a transfer's first call to its last.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Runtime.Serialization;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

[assembly: CLSCompliant(true)]

namespace Zel2
{
    /// <summary>The library's status codes. 1 to 255 are also the controller's own status bytes, whose meaning
    /// is the controller's; any other code is a transport's failure code.</summary>
    public enum Status
    {
        Ok = Native.ZEL_OK,
        ErrCount = Native.ZEL_ERR_COUNT,
        Busy = Native.ZEL_BUSY,
        RepeatSegment = Native.ZEL_REPEAT_SEGMENT,
        LastSegment = Native.ZEL_LAST_SEGMENT,
        ErrSegment = Native.ZEL_ERR_SEGMENT,
        More = Native.ZEL_MORE,
        ErrNegative = Native.ZEL_ERR_NEGATIVE,
        ScriptEnd = Native.ZEL_SCRIPT_END,
        ErrTooManySegments = Native.ZEL_ERR_TOO_MANY_SEGMENTS,
        ErrReply = Native.ZEL_ERR_REPLY,
        ErrNoTransfer = Native.ZEL_ERR_NO_TRANSFER,
        ErrArgument = Native.ZEL_ERR_ARGUMENT,
        ErrLocalFile = Native.ZEL_ERR_LOCAL_FILE,
    }

    /// <summary>The phase marks a transfer ORs into the high byte of its failing step's code.</summary>
    public enum Phase
    {
        HeaderBlock = Native.PHASE_HEADER_BLOCK,
        OpenDownload = Native.PHASE_OPEN_DOWNLOAD,
        Segment = Native.PHASE_SEGMENT,
        CloseDownload = Native.PHASE_CLOSE_DOWNLOAD,
        OpenUpload = Native.PHASE_OPEN_UPLOAD,
        UploadSegment = Native.PHASE_UPLOAD_SEGMENT,
    }

    /// <summary>What a failed or cancelled download left on the controller.</summary>
    public enum Outcome
    {
        /// <summary>Nothing to say: not a download, or no download had begun.</summary>
        None,
        /// <summary>The partial program was deleted.</summary>
        Deleted,
        /// <summary>The partial program is there, kept on request (KeepPartial).</summary>
        Kept,
        /// <summary>The partial program is there: its delete failed.</summary>
        DeleteFailed,
        /// <summary>The program may be incomplete, or may still be the earlier one.</summary>
        Unknown,
        /// <summary>The download had finished before it could be stopped.</summary>
        Complete,
    }

    /// <summary>A call that did not succeed: the export, its code, ZelStatusText's words, the phase a transfer
    /// marked, and for a download what it left on the controller.</summary>
    [Serializable]
    public class ZelException : Exception
    {
        public ZelException() { }
        public ZelException(string message) : base(message) { }
        public ZelException(string message, Exception innerException) : base(message, innerException) { }

        public ZelException(string call, int code, bool phased)
            : this(call, code, phased, null, Outcome.None, null, null) { }

        public ZelException(string call, int code, bool phased, string target, Outcome outcome, string note,
                            Exception innerException)
            : base(Describe(call, code, note), innerException)
        {
            Call = call;
            Code = code;
            Text = Link.StatusText(code);
            int mark = code >> 8;
            if (phased && Enum.IsDefined(typeof(Phase), mark))
                Phase = (Phase)mark;
            Status = Phase.HasValue ? code & 0xFF : code;
            Target = target;
            Outcome = outcome;
        }

        protected ZelException(SerializationInfo info, StreamingContext context) : base(info, context)
        {
            Call = info.GetString("Call");
            Code = info.GetInt32("Code");
            Text = info.GetString("Text");
            int phase = info.GetInt32("Phase");
            Phase = phase < 0 ? (Phase?)null : (Phase)phase;
            Status = info.GetInt32("Status");
            Target = info.GetString("Target");
            Outcome = (Outcome)info.GetInt32("Outcome");
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Call", Call);
            info.AddValue("Code", Code);
            info.AddValue("Text", Text);
            info.AddValue("Phase", Phase.HasValue ? (int)Phase.Value : -1);
            info.AddValue("Status", Status);
            info.AddValue("Target", Target);
            info.AddValue("Outcome", (int)Outcome);
        }

        static string Describe(string call, int code, string note)
        {
            string text = string.Format("{0}: {1} (code {2}, 0x{2:X4})", call, Link.StatusText(code), code);
            return string.IsNullOrEmpty(note) ? text : text + ": " + note;
        }

        /// <summary>The export that returned the code.</summary>
        public string Call { get; private set; }
        /// <summary>The StatusCode as returned.</summary>
        public int Code { get; private set; }
        /// <summary>ZelStatusText's words for the code.</summary>
        public string Text { get; private set; }
        /// <summary>The phase a transfer marked, or null when none is placed.</summary>
        public Phase? Phase { get; private set; }
        /// <summary>The step's own code: the low byte when a phase is marked, else the code.</summary>
        public int Status { get; private set; }
        /// <summary>The program a download wrote ("program 601"), or null.</summary>
        public string Target { get; private set; }
        /// <summary>What a failed or cancelled download left on the controller.</summary>
        public Outcome Outcome { get; private set; }
    }

    /// <summary>The library or its transport cannot be loaded; the message says what was tried.</summary>
    [Serializable]
    public class LoadException : Exception
    {
        public LoadException() { }
        public LoadException(string message) : base(message) { }
        public LoadException(string message, Exception innerException) : base(message, innerException) { }
        protected LoadException(SerializationInfo info, StreamingContext context) : base(info, context) { }
    }

    /// <summary>One progress report of a transfer: segments and bytes moved, the local file's size (0 for
    /// uploads), and whether it is the last, which a transfer makes only when it succeeded.</summary>
    public sealed class TransferProgress
    {
        public TransferProgress(int segments, long bytes, long total, bool done)
        {
            Segments = segments;
            Bytes = bytes;
            Total = total;
            Done = done;
        }

        public int Segments { get; private set; }
        public long Bytes { get; private set; }
        public long Total { get; private set; }
        public bool Done { get; private set; }
    }

    /// <summary>One item of ReadLadderList: an object number and a kind (object type &lt;&lt; 8 | letter).</summary>
    public struct LadderItem
    {
        readonly int number;
        readonly int kind;

        public LadderItem(int number, int kind)
        {
            this.number = number;
            this.kind = kind;
        }

        public int Number { get { return number; } }
        public int Kind { get { return kind; } }
    }

    /// <summary>One segment of a sequence upload: the number the controller delivered, its data, and whether it
    /// is the file's last.</summary>
    public sealed class UploadSegment
    {
        public UploadSegment(int number, byte[] data, bool last)
        {
            Number = number;
            Data = data;
            Last = last;
        }

        public int Number { get; private set; }
        public byte[] Data { get; private set; }
        public bool Last { get; private set; }
    }

    /// <summary>The identification as the project's simulator lays it out; a controller's own may differ.</summary>
    public sealed class SimulatorIdentity
    {
        public SimulatorIdentity(byte[] reply)
        {
            if (reply == null || reply.Length < 24)
                throw new ArgumentException("the simulator's identification has 24 bytes", "reply");
            int end = Array.IndexOf(reply, (byte)0, 2, 16);
            Name = Encoding.ASCII.GetString(reply, 2, (end < 0 ? 18 : end) - 2);
            Version = new Version(reply[18], reply[19]);
            PlcRunning = reply[20] != 0;
            NcRunning = reply[21] != 0;
            LinkLow = reply[22] | reply[23] << 8;
        }

        public string Name { get; private set; }
        public Version Version { get; private set; }
        public bool PlcRunning { get; private set; }
        public bool NcRunning { get; private set; }
        /// <summary>The link's low 16 bits.</summary>
        public int LinkLow { get; private set; }
    }

    /// <summary>Loads the library, and ahead of it the transport: ZEL2_LIBRARY and ZEL2_TRANSPORT (a path, or
    /// "sim" for the simulator installed with the library) unless given. Link calls Load() itself.</summary>
    public static class Loader
    {
        static readonly object gate = new object();
        static bool loaded;

        static bool Windows { get { return Path.DirectorySeparatorChar == '\\'; } }

        /// <summary>The library's file name: zel2.dll, or libzel2.so.0 (its SONAME) on Linux.</summary>
        public static string LibraryName { get { return Windows ? "zel2.dll" : "libzel2.so.0"; } }

        /// <summary>The name the library binds its transport by: travex.dll, or the SONAME libtravex.so.</summary>
        public static string TransportName { get { return Windows ? "travex.dll" : "libtravex.so"; } }

        /// <summary>The library loaded by path, or null when the runtime's own search finds it.</summary>
        public static string LibraryPath { get; private set; }

        /// <summary>The transport loaded ahead of the library, or null for the platform's search.</summary>
        public static string TransportPath { get; private set; }

        /// <summary>Loads once per process: the library given, else ZEL2_LIBRARY, else one beside the program,
        /// else the system's; the transport given, else ZEL2_TRANSPORT, else the platform's search.</summary>
        /// <exception cref="LoadException">either cannot be loaded, or "sim" finds no simulator</exception>
        public static void Load(string library = null, string transport = null)
        {
            lock (gate)
            {
                if (loaded)
                    return;
                string path = library ?? Environment.GetEnvironmentVariable("ZEL2_LIBRARY");
                if (string.IsNullOrEmpty(path))
                    path = Beside(AppDomain.CurrentDomain.BaseDirectory);
                string chosen = transport ?? Environment.GetEnvironmentVariable("ZEL2_TRANSPORT");
                if (chosen == "sim")
                {
                    string located = path ?? SystemLibrary();
                    if (located == null)
                        throw new LoadException("ZEL2_TRANSPORT=sim: " + LibraryName + " is not beside the program, "
                                                + "in LD_LIBRARY_PATH nor known to ldconfig, so its simulator "
                                                + "cannot be found; name the library with ZEL2_LIBRARY");
                    chosen = SimulatorFor(located);
                }
                if (!string.IsNullOrEmpty(chosen))
                {
                    if (Windows && !string.Equals(Path.GetFileName(chosen), TransportName,
                                                  StringComparison.OrdinalIgnoreCase))
                        throw new LoadException("transport " + chosen + ": zel2.dll binds only to a file named "
                                                + "travex.dll");
                    Open(chosen, "transport " + chosen + " cannot be loaded");
                    TransportPath = chosen;
                }
                if (path != null)
                {
                    Open(path, path + " cannot be loaded" + (chosen != null
                        ? " (the transport was loaded first: on Linux its SONAME must be libtravex.so)"
                        : "; install the controller's transport, set ZEL2_TRANSPORT to its path, or try the "
                          + "simulator with ZEL2_TRANSPORT=sim"));
                    LibraryPath = path;
                }
                loaded = true;
            }
        }

        /// <summary>The simulator installed with the library at this path: zel2/sim/ in its folder (an install),
        /// sim/ beside it (the build tree, the package), ..\sim\ (the bin folder of the unpacked zip).</summary>
        /// <exception cref="LoadException">there is none; the message names every place looked at</exception>
        public static string SimulatorFor(string library)
        {
            string folder = Path.GetDirectoryName(Path.GetFullPath(library));
            var tried = new List<string>();
            foreach (string relative in new[] { Path.Combine("zel2", "sim"), "sim", Path.Combine("..", "sim") })
            {
                string candidate = Path.GetFullPath(Path.Combine(Path.Combine(folder, relative), TransportName));
                tried.Add(candidate);
                if (File.Exists(candidate))
                    return candidate;
            }
            throw new LoadException("ZEL2_TRANSPORT=sim: no simulator installed with " + library + "; looked for "
                                    + string.Join(", ", tried.ToArray()));
        }

        static string Beside(string folder)
        {
            foreach (string name in new[] { LibraryName, "libzel2.so" })
            {
                string candidate = Path.Combine(folder, name);
                if ((Windows ? name == LibraryName : true) && File.Exists(candidate))
                    return candidate;
            }
            return null;
        }

        static string SystemLibrary()
        {
            string variable = Environment.GetEnvironmentVariable(Windows ? "PATH" : "LD_LIBRARY_PATH") ?? "";
            foreach (string folder in variable.Split(Path.PathSeparator))
            {
                if (folder.Length > 0 && File.Exists(Path.Combine(folder, LibraryName)))
                    return Path.Combine(folder, LibraryName);
            }
            if (Windows)
                return null;
            try
            {
                var info = new System.Diagnostics.ProcessStartInfo("/sbin/ldconfig", "-p") {
                    RedirectStandardOutput = true, UseShellExecute = false };
                using (var process = System.Diagnostics.Process.Start(info))
                {
                    string line;
                    while ((line = process.StandardOutput.ReadLine()) != null)
                    {
                        line = line.Trim();
                        int arrow = line.LastIndexOf("=> ", StringComparison.Ordinal);
                        if (line.StartsWith(LibraryName + " ", StringComparison.Ordinal) && arrow > 0)
                            return line.Substring(arrow + 3);
                    }
                    process.WaitForExit();
                }
            }
            catch (Exception error)
            {
                if (error is OutOfMemoryException)
                    throw;
            }
            return null;
        }

        // RTLD_NOW | RTLD_GLOBAL: the library's needed libtravex.so then binds to the transport by its SONAME,
        // and the runtime's own load of libzel2.so.0 finds the library already there.
        [DllImport("libdl.so.2", EntryPoint = "dlopen")]
        static extern IntPtr DlOpen(string path, int flags);

        [DllImport("libdl.so.2", EntryPoint = "dlerror")]
        static extern IntPtr DlError();

        [DllImport("kernel32", EntryPoint = "LoadLibraryW", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibrary(string path);

        static void Open(string path, string failure)
        {
            if (Windows)
            {
                if (LoadLibrary(Path.GetFullPath(path)) == IntPtr.Zero)
                    throw new LoadException(failure + ": error " + Marshal.GetLastWin32Error());
                return;
            }
            if (DlOpen(Path.GetFullPath(path), 0x102) == IntPtr.Zero)
                throw new LoadException(failure + ": " + Marshal.PtrToStringAnsi(DlError()));
        }
    }

    /// <summary>One link to a controller: every call goes over this handle. Make one call at a time per link.
    /// The stepwise transfers hold their export's lock for the whole transfer, so threads driving the same
    /// export on different links take turns; the whole-file calls (Download, DownloadGenericWhole, DownloadMpx,
    /// UploadWithHeader) keep nothing between calls and run in parallel on different links.</summary>
    public sealed class Link
    {
        const int SegmentBytes = 122;
        readonly uint handle;

        /// <exception cref="ArgumentOutOfRangeException">a handle beyond 32 bits</exception>
        /// <exception cref="LoadException">the library or its transport cannot be loaded</exception>
        public Link(long handle)
        {
            this.handle = (uint)Range(handle, uint.MaxValue, "handle");
            Loader.Load();
        }

        public long Handle { get { return handle; } }

        /// <summary>Keep a partial program on the controller after a failed or cancelled download, instead of
        /// deleting it; the error then names it.</summary>
        public bool KeepPartial { get; set; }

        /// <summary>ZelStatusText's words for a code.</summary>
        public static string StatusText(int code)
        {
            Loader.Load();
            ushort value = (ushort)Range(code, ushort.MaxValue, "code");
            for (int size = 128; ; )
            {
                var text = new byte[size];
                int needed = Native.ZelStatusText(value, text, (ushort)size);
                if (needed < size)
                    return Ansi(text);
                size = needed + 1;
            }
        }

        // Text from the library, read as it was marshalled out: in the ANSI code page.
        static string Ansi(byte[] text)
        {
            GCHandle pinned = GCHandle.Alloc(text, GCHandleType.Pinned);
            try
            {
                return Marshal.PtrToStringAnsi(pinned.AddrOfPinnedObject());
            }
            finally
            {
                pinned.Free();
            }
        }

        static long Range(long value, long most, string name)
        {
            if (value < 0 || value > most)
                throw new ArgumentOutOfRangeException(name, value, string.Format("{0} is 0 to {1}", name, most));
            return value;
        }

        static ushort U16(long value, string name) { return (ushort)Range(value, ushort.MaxValue, name); }
        static byte U8(long value, string name) { return (byte)Range(value, byte.MaxValue, name); }
        static uint U32(long value, string name) { return (uint)Range(value, uint.MaxValue, name); }

        static void Check(string call, ushort code, bool phased = false)
        {
            if (code != Native.ZEL_OK)
                throw new ZelException(call, code, phased);
        }

        // ---- Commands and identification -----------------------------------------------------------------

        /// <summary>ReadIden: the identification reply's raw bytes, in the controller's own layout
        /// (SimulatorIdentity reads the simulator's).</summary>
        /// <exception cref="ZelException">the call failed</exception>
        public byte[] Identify()
        {
            var record = MessageRecord.Create();
            Check("ReadIden", Native.ReadIden(handle, ref record));
            var reply = new byte[Math.Min((int)record.Length, 24)];
            Array.Copy(record.Message, reply, reply.Length);
            return reply;
        }

        /// <summary>InitPLC with its parameter byte.</summary>
        public void InitPlc(int parameter = 0) { Check("InitPLC", Native.InitPLC(handle, U8(parameter, "parameter"))); }
        public void StopPlc() { Check("StopPLC", Native.StopPLC(handle)); }
        public void StartPlc() { Check("StartPLC", Native.StartPLC(handle)); }
        public void InitNc() { Check("InitNC", Native.InitNC(handle)); }
        public void StopNc() { Check("StopNC", Native.StopNC(handle)); }
        public void StartNc() { Check("StartNC", Native.StartNC(handle)); }
        public void Restitution() { Check("Restitution", Native.Restitution(handle)); }

        // ---- Objects -------------------------------------------------------------------------------------

        /// <summary>ReadObjectReq (ReadObjectSpecReq with extra), then ReadObjectResp: size bytes (at most
        /// 126).</summary>
        public byte[] ReadObjects(int type, int first, int count, int size, int? extra = null)
        {
            if (extra.HasValue)
                Check("ReadObjectSpecReq", Native.ReadObjectSpecReq(handle, U8(type, "type"), U8(extra.Value, "extra"),
                                                                    U16(first, "first"), U16(count, "count")));
            else
                Check("ReadObjectReq", Native.ReadObjectReq(handle, U8(type, "type"), U16(first, "first"),
                                                            U16(count, "count")));
            var area = new byte[Math.Max(size, 1)];
            Check("ReadObjectResp", Native.ReadObjectResp(handle, area, U16(size, "size")));
            var data = new byte[size];
            Array.Copy(area, data, size);
            return data;
        }

        /// <summary>WriteObjectReq (WriteObjectSpecReq with extra), then WriteObjectResp.</summary>
        public void WriteObjects(int type, int first, int count, byte[] data, int? extra = null)
        {
            if (data == null)
                throw new ArgumentNullException("data");
            ushort bytes = U16(data.Length, "data.Length");
            if (extra.HasValue)
                Check("WriteObjectSpecReq", Native.WriteObjectSpecReq(
                    handle, U8(type, "type"), U8(extra.Value, "extra"), U16(first, "first"), U16(count, "count"),
                    data, bytes));
            else
                Check("WriteObjectReq", Native.WriteObjectReq(handle, U8(type, "type"), U16(first, "first"),
                                                              U16(count, "count"), data, bytes));
            var record = MessageRecord.Create();
            Check("WriteObjectResp", Native.WriteObjectResp(handle, ref record));
        }

        /// <summary>H variables first to first + count - 1, signed 32-bit (ReadVarH, four per call).</summary>
        public int[] ReadH(int first, int count)
        {
            HNumbers(first, count);
            var values = new int[count];
            var area = new byte[16];
            for (int at = 0; at < count; at += 4)
            {
                int step = Math.Min(4, count - at);
                Check("ReadVarH", Native.ReadVarH(handle, (ushort)(first + at), (ushort)step, area,
                                                  Native.ZEL_STEP_BOTH));
                for (int k = 0; k < step; k++)
                    values[at + k] = BitConverter.ToInt32(area, 4 * k);
            }
            return values;
        }

        /// <summary>Writes H variables from first on (WriteVarH, four per call).</summary>
        public void WriteH(int first, params int[] values)
        {
            HNumbers(first, values.Length);
            for (int at = 0; at < values.Length; at += 4)
            {
                int step = Math.Min(4, values.Length - at);
                var data = new byte[4 * step];
                for (int k = 0; k < step; k++)
                    BitConverter.GetBytes(values[at + k]).CopyTo(data, 4 * k);
                Check("WriteVarH", Native.WriteVarH(handle, (ushort)(first + at), (ushort)step, data));
            }
        }

        // H variables are numbered in 16 bits: a run past 65535 is refused before the first call, not cut.
        static void HNumbers(int first, int count)
        {
            if (first < 0 || count < 0 || (long)first + count - 1 > ushort.MaxValue)
                throw new ArgumentOutOfRangeException(
                    "count", string.Format("H{0} to H{1} lie beyond H0 to H65535", first, (long)first + count - 1));
        }

        delegate ushort ReadCall(byte[] area);
        delegate ushort WriteCall(byte[] area);

        static byte[] ReadTyped(string call, int size, int count, ReadCall read)
        {
            var area = new byte[Math.Max(size * count, 1)];
            Check(call, read(area));
            var data = new byte[size * count];
            Array.Copy(area, data, data.Length);
            return data;
        }

        // The export reads size * count bytes, whatever the host passed: other lengths are refused here.
        static void WriteTyped(string call, int size, int count, byte[] data, WriteCall write)
        {
            if (data == null || data.Length != size * count)
                throw new ArgumentException(string.Format("{0}: {1} objects of {2} bytes need {3} bytes of data",
                                                          call, count, size, size * count), "data");
            Check(call, write(data));
        }

        /// <summary>ReadTool: count (at most 4) tools of 28 bytes.</summary>
        public byte[] ReadTools(int first, int count)
        {
            return ReadTyped("ReadTool", 28, count, a => Native.ReadTool(
                handle, U16(first, "first"), U16(count, "count"), a, Native.ZEL_STEP_BOTH));
        }

        /// <summary>WriteTool: count (at most 4) tools of 28 bytes.</summary>
        public void WriteTools(int first, int count, byte[] data)
        {
            WriteTyped("WriteTool", 28, count, data, a => Native.WriteTool(handle, U16(first, "first"),
                                                                           U16(count, "count"), a));
        }

        /// <summary>InterpoState: count objects of 16 bytes.</summary>
        public byte[] InterpolationState(int first, int count)
        {
            return ReadTyped("InterpoState", 16, count, a => Native.InterpoState(
                handle, U16(first, "first"), U16(count, "count"), a, Native.ZEL_STEP_BOTH));
        }

        /// <summary>ReadObjectGr36: count objects of 36 bytes of the type.</summary>
        public byte[] ReadGr36(int type, int first, int count)
        {
            return ReadTyped("ReadObjectGr36", 36, count, a => Native.ReadObjectGr36(
                handle, U8(type, "type"), U16(first, "first"), U16(count, "count"), a, Native.ZEL_STEP_BOTH));
        }

        /// <summary>WriteObjectGr36: count objects of 36 bytes of the type.</summary>
        public void WriteGr36(int type, int first, int count, byte[] data)
        {
            WriteTyped("WriteObjectGr36", 36, count, data, a => Native.WriteObjectGr36(
                handle, U8(type, "type"), U16(first, "first"), U16(count, "count"), a));
        }

        /// <summary>ReadObjectVarious4 (also ReadObjectAxis4): count objects of 4 bytes.</summary>
        public byte[] ReadVarious4(int type, int first, int count)
        {
            return ReadTyped("ReadObjectVarious4", 4, count, a => Native.ReadObjectVarious4(
                handle, U8(type, "type"), U16(first, "first"), U16(count, "count"), a, Native.ZEL_STEP_BOTH));
        }

        /// <summary>WriteObjectVarious4 (also WriteObjectAxis4): count objects of 4 bytes.</summary>
        public void WriteVarious4(int type, int first, int count, byte[] data)
        {
            WriteTyped("WriteObjectVarious4", 4, count, data, a => Native.WriteObjectVarious4(
                handle, U8(type, "type"), U16(first, "first"), U16(count, "count"), a));
        }

        /// <summary>ReadObjectVarious2: object 0 of the type, 2 bytes.</summary>
        public byte[] ReadVarious2(int type)
        {
            return ReadTyped("ReadObjectVarious2", 2, 1, a => Native.ReadObjectVarious2(
                handle, U8(type, "type"), a, Native.ZEL_STEP_BOTH));
        }

        /// <summary>WriteObjectVarious2: object 0 of the type, 2 bytes.</summary>
        public void WriteVarious2(int type, byte[] data)
        {
            WriteTyped("WriteObjectVarious2", 2, 1, data, a => Native.WriteObjectVarious2(handle, U8(type, "type"), a));
        }

        /// <summary>ReadEndBlocDim: count objects of 44 bytes.</summary>
        public byte[] EndOfBlockDimensions(int first, int count)
        {
            return ReadTyped("ReadEndBlocDim", 44, count, a => Native.ReadEndBlocDim(
                handle, U16(first, "first"), U16(count, "count"), a, Native.ZEL_STEP_BOTH));
        }

        /// <summary>ReadProgStatus: count objects of 22 bytes.</summary>
        public byte[] ProgramStatus(int first, int count)
        {
            return ReadTyped("ReadProgStatus", 22, count, a => Native.ReadProgStatus(
                handle, U16(first, "first"), U16(count, "count"), a, Native.ZEL_STEP_BOTH));
        }

        /// <summary>Bytes of one ladder variable of this kind: letter "A" 2, "B" 4, else 1.</summary>
        public static int LadderSize(int kind)
        {
            int letter = kind & 0xFF;
            return letter == 0x41 ? 2 : letter == 0x42 ? 4 : 1;
        }

        /// <summary>ReadLadderVar: count ladder variables of the kind (object type &lt;&lt; 8 | letter).</summary>
        public byte[] ReadLadder(int kind, int first, int count)
        {
            return ReadTyped("ReadLadderVar", LadderSize(kind), count, a => Native.ReadLadderVar(
                handle, U16(kind, "kind"), U16(first, "first"), U16(count, "count"), a, Native.ZEL_STEP_BOTH));
        }

        /// <summary>WriteLadderVar: count ladder variables of the kind, each of its letter's size.</summary>
        public void WriteLadder(int kind, int first, int count, byte[] data)
        {
            WriteTyped("WriteLadderVar", LadderSize(kind), count, data, a => Native.WriteLadderVar(
                handle, U16(kind, "kind"), U16(first, "first"), U16(count, "count"), a));
        }

        /// <summary>ReadLadderList: the variables' bytes, one after another, each of its letter's size.</summary>
        public byte[] ReadLadderList(IList<LadderItem> items)
        {
            var packed = new byte[Math.Max(4 * items.Count, 1)];
            int size = 0;
            for (int k = 0; k < items.Count; k++)
            {
                ushort number = U16(items[k].Number, "number");
                ushort kind = U16(items[k].Kind, "kind");
                packed[4 * k] = (byte)number;
                packed[4 * k + 1] = (byte)(number >> 8);
                packed[4 * k + 2] = (byte)(kind >> 8);
                packed[4 * k + 3] = (byte)kind;
                size += LadderSize(kind);
            }
            var area = new byte[125];
            Check("ReadLadderList", Native.ReadLadderList(handle, U16(items.Count, "count"), packed, area,
                                                          Native.ZEL_STEP_BOTH));
            var data = new byte[Math.Min(size, area.Length)];
            Array.Copy(area, data, data.Length);
            return data;
        }

        // ---- Directory, files, memory, blocks ------------------------------------------------------------

        /// <summary>The directory's raw entries, 8 bytes each, in the controller's layout; the listing is closed
        /// when the loop ends, and when the open or a batch fails.</summary>
        public IEnumerable<byte[]> Directory(long parameter = 0)
        {
            var record = DirectoryRecord.Create();
            ushort count;
            ushort opened = Native.OpenDirectory(handle, ref record, U32(parameter, "parameter"), out count);
            try
            {
                Check("OpenDirectory", opened);
                while (true)
                {
                    for (int k = 0; k < count; k++)
                    {
                        var entry = new byte[8];
                        Array.Copy(record.Entries, 8 * k, entry, 0, 8);
                        yield return entry;
                    }
                    if (count < 15)
                        break;
                    Check("Directory", Native.Directory(handle, ref record, out count));
                }
            }
            finally
            {
                Native.CloseDirectory(handle);
            }
        }

        /// <summary>ZelDeleteFile: deletes a numbered program.</summary>
        public void Delete(long program)
        {
            Check("ZelDeleteFile", Native.ZelDeleteFile(handle, U32(program, "program")));
        }

        /// <summary>DeleteGenFile: deletes a file by its designation.</summary>
        public void DeleteGeneric(long high, long middle, long low, string name = null)
        {
            Check("DeleteGenFile", Native.DeleteGenFile(handle, U32(high, "high"), U32(middle, "middle"),
                                                        U32(low, "low"), name));
        }

        /// <summary>ReadMemoryFree: the free program memory in bytes.</summary>
        public long MemoryFree(int parameter = 0)
        {
            uint free;
            Check("ReadMemoryFree", Native.ReadMemoryFree(handle, out free, U8(parameter, "parameter")));
            return free;
        }

        /// <summary>MemoryReserve with its two values.</summary>
        public void ReserveMemory(long first, long second = 0)
        {
            Check("MemoryReserve", Native.MemoryReserve(handle, U32(first, "first"), U32(second, "second")));
        }

        /// <summary>ReadBloc: the block's text.</summary>
        public string ReadBlock(long program, int address1 = 0, int address2 = 0)
        {
            var buffer = new byte[128];
            Check("ReadBloc", Native.ReadBloc(handle, U32(program, "program"), U16(address1, "address1"),
                                              U16(address2, "address2"), buffer));
            return Ansi(buffer);
        }

        /// <summary>WriteBloc: a block's text (at most 120 bytes).</summary>
        public void WriteBlock(long program, int address1, int address2, string text)
        {
            Check("WriteBloc", Native.WriteBloc(handle, U32(program, "program"), U16(address1, "address1"),
                                                U16(address2, "address2"), text));
        }

        // ---- Sequences, one request per call ---------------------------------------------------------------

        public void OpenDownload(long program, long second = 0)
        {
            Check("OpenDownLoadSequence", Native.OpenDownLoadSequence(handle, U32(program, "program"),
                                                                      U32(second, "second")));
        }

        public void OpenDownloadGeneric(long high, long middle, long low, string name = null)
        {
            Check("OpenWriteGenFile", Native.OpenWriteGenFile(handle, U32(high, "high"), U32(middle, "middle"),
                                                              U32(low, "low"), name));
        }

        /// <summary>WriteDownLoadSegment (WriteDownLoadSegmentLong with longSegment): true when the controller
        /// asks for the segment again.</summary>
        public bool WriteSegment(int segment, byte[] data, bool longSegment = false)
        {
            ushort number = U16(segment, "segment");
            ushort bytes = U16(data.Length, "data.Length");
            string call = longSegment ? "WriteDownLoadSegmentLong" : "WriteDownLoadSegment";
            ushort code = longSegment ? Native.WriteDownLoadSegmentLong(handle, number, bytes, data)
                                      : Native.WriteDownLoadSegment(handle, number, bytes, data);
            if (code != Native.ZEL_OK && code != Native.ZEL_REPEAT_SEGMENT)
                throw new ZelException(call, code, false);
            return code == Native.ZEL_REPEAT_SEGMENT;
        }

        public void CloseDownload(long? timeout = null)
        {
            if (timeout.HasValue)
                Check("CloseDownLoadSequenceTimeOut",
                      Native.CloseDownLoadSequenceTimeOut(handle, U32(timeout.Value, "timeout")));
            else
                Check("CloseDownLoadSequence", Native.CloseDownLoadSequence(handle));
        }

        public void OpenUpload(long program)
        {
            Check("OpenUpLoadSequence", Native.OpenUpLoadSequence(handle, U32(program, "program")));
        }

        public void OpenUploadGeneric(long high, long middle, long low, string name = null, long? timeout = null)
        {
            if (timeout.HasValue)
                Check("OpenReadGenFileTimeOut", Native.OpenReadGenFileTimeOut(
                    handle, U32(high, "high"), U32(middle, "middle"), U32(low, "low"), name,
                    U32(timeout.Value, "timeout")));
            else
                Check("OpenReadGenFile", Native.OpenReadGenFile(handle, U32(high, "high"), U32(middle, "middle"),
                                                                U32(low, "low"), name));
        }

        /// <summary>ReadUpLoadSegment: the segment delivered, its data, and whether it is the last.</summary>
        public UploadSegment ReadSegment(int segment)
        {
            ushort number = U16(segment, "segment");
            ushort bytes;
            var area = new byte[SegmentBytes];
            ushort code = Native.ReadUpLoadSegment(handle, ref number, out bytes, area);
            if (code != Native.ZEL_OK && code != Native.ZEL_LAST_SEGMENT)
                throw new ZelException("ReadUpLoadSegment", code, false);
            var data = new byte[Math.Min((int)bytes, SegmentBytes)];
            Array.Copy(area, data, data.Length);
            return new UploadSegment(number, data, code == Native.ZEL_LAST_SEGMENT);
        }

        public void CloseUpload() { Check("CloseUpLoadSequence", Native.CloseUpLoadSequence(handle)); }

        // ---- Downloads -------------------------------------------------------------------------------------

        sealed class Target
        {
            public string Description;
            public string Call;
            public Func<ushort> Delete;
        }

        Target Numbered(uint program)
        {
            return new Target { Description = "program " + program, Call = "ZelDeleteFile",
                                Delete = () => Native.ZelDeleteFile(handle, program) };
        }

        Target Designated(uint high, uint middle, uint low, string name)
        {
            return new Target {
                Description = string.Format("file {0}/{1}/{2}{3}", high, middle, low, name == null ? "" : " " + name),
                Call = "DeleteGenFile", Delete = () => Native.DeleteGenFile(handle, high, middle, low, name) };
        }

        /// <summary>DownLoadFile: the file's bytes as they are, the "%" header line included, and a line feed
        /// added when the file does not end with one. The file is read whole first. The call cannot stop part way:
        /// a cancellation is raised once it returns, and says whether the program is complete.</summary>
        /// <exception cref="ZelException">the download failed; Outcome says what the controller holds</exception>
        /// <exception cref="OperationCanceledException">cancelled (a ZelCanceledException)</exception>
        public void Download(long program, string path, IProgress<TransferProgress> progress = null,
                             CancellationToken cancellationToken = default(CancellationToken))
        {
            uint number = U32(program, "program");
            Whole("DownLoadFile", path, Numbered(number), progress, cancellationToken,
                  local => Native.DownLoadFile(handle, number, local));
        }

        /// <summary>DownLoadGenFile: a file named by its designation, its bytes unchanged, in one call; as
        /// Download for cancellation and failures, a partial file deleted with DeleteGenFile.</summary>
        /// <exception cref="ZelException">the download failed; Outcome says what the controller holds</exception>
        /// <exception cref="OperationCanceledException">cancelled (a ZelCanceledException)</exception>
        public void DownloadGenericWhole(int high, int middle, long low, string name, string path,
                                         IProgress<TransferProgress> progress = null,
                                         CancellationToken cancellationToken = default(CancellationToken))
        {
            ushort h = U16(high, "high"), m = U16(middle, "middle");
            uint l = U32(low, "low");
            Whole("DownLoadGenFile", path, Designated(h, m, l, name), progress, cancellationToken,
                  local => Native.DownLoadGenFile(handle, h, m, l, name, local));
        }

        // A whole-file download of a local copy. Only a refused segment shows that the open succeeded and that a
        // close went out after data; a cancellation is raised once the call has returned.
        void Whole(string call, string path, Target target, IProgress<TransferProgress> progress,
                   CancellationToken cancellationToken, Func<string, ushort> run)
        {
            using (var copy = new LocalCopy(path))
            {
                if (progress != null)
                    progress.Report(new TransferProgress(0, 0, copy.Size, false));
                ushort code = run(copy.Path);
                bool cancelled = cancellationToken.IsCancellationRequested;
                if (code == Native.ZEL_OK && cancelled)
                    throw new ZelCanceledException(call, code, target.Description, Outcome.Complete,
                        "the download had finished before it could be stopped: " + target.Description + " is complete");
                if (code != Native.ZEL_OK)
                    Fail(call, code, target, code >> 8 == Native.PHASE_SEGMENT, cancelled, null);
                if (progress != null)
                    progress.Report(new TransferProgress(0, copy.Size, copy.Size, true));
            }
        }

        /// <summary>DownLoadFileAsyn, one segment per call. The header rule: in segment 1 the library drops
        /// everything up to and including the byte after the first CR that follows the first "%" (searching the
        /// first 122-byte chunk, stopping at a zero byte); that is exactly a "%" header line only when the file
        /// begins with a "%" line ending in CR LF. Cancellation, or an exception of progress, sends the abort; a
        /// partial program is then deleted unless KeepPartial.</summary>
        /// <exception cref="ZelException">the download failed; Outcome says what the controller holds</exception>
        /// <exception cref="OperationCanceledException">cancelled (a ZelCanceledException)</exception>
        /// <exception cref="InvalidOperationException">a transfer through the export runs on this thread</exception>
        public void DownloadStepwise(long program, string path, IProgress<TransferProgress> progress = null,
                                     CancellationToken cancellationToken = default(CancellationToken))
        {
            uint number = U32(program, "program");
            using (var copy = new LocalCopy(path))
                Stepwise("DownLoadFileAsyn", copy.Size, SegmentBytes, null, Numbered(number), progress,
                         cancellationToken, (ushort mode, ref ushort segment) =>
                             Native.DownLoadFileAsyn(handle, number, copy.Path, mode, ref segment));
        }

        /// <summary>DownLoadGenFileAsyn (DownLoadGenFileAsynTimeOut with timeout): a file named by its
        /// designation, its bytes unchanged; as DownloadStepwise for cancellation and failures.</summary>
        public void DownloadGeneric(int high, int middle, long low, string name, string path, long? timeout = null,
                                    IProgress<TransferProgress> progress = null,
                                    CancellationToken cancellationToken = default(CancellationToken))
        {
            ushort h = U16(high, "high"), m = U16(middle, "middle");
            uint l = U32(low, "low");
            uint? t = timeout.HasValue ? U32(timeout.Value, "timeout") : (uint?)null;
            using (var copy = new LocalCopy(path))
                Stepwise(t.HasValue ? "DownLoadGenFileAsynTimeOut" : "DownLoadGenFileAsyn", copy.Size, SegmentBytes,
                         null, Designated(h, m, l, name), progress, cancellationToken,
                         (ushort mode, ref ushort segment) => t.HasValue
                             ? Native.DownLoadGenFileAsynTimeOut(handle, h, m, l, name, copy.Path, mode, ref segment,
                                                                 t.Value)
                             : Native.DownLoadGenFileAsyn(handle, h, m, l, name, copy.Path, mode, ref segment));
        }

        /// <summary>The resending part-program download: DownLoadPPPFile, ...2 from a start position, ...HSL in
        /// long segments (975 bytes). A segment the controller asks for again is resent, at most maxResends times
        /// in a row; one more aborts the download (ZelException with code 7). The header rule of DownloadStepwise
        /// holds on the first chunk read.</summary>
        public void DownloadPartProgram(long program, string path, long second = 0, long? start = null,
                                        bool longSegments = false, int maxResends = 3,
                                        IProgress<TransferProgress> progress = null,
                                        CancellationToken cancellationToken = default(CancellationToken))
        {
            uint p = U32(program, "program"), s = U32(second, "second");
            uint? from = start.HasValue ? U32(start.Value, "start") : (uint?)null;
            if (maxResends < 0)
                throw new ArgumentOutOfRangeException("maxResends", maxResends, "a count of 0 or more");
            string call = "DownLoadPPPFile" + (longSegments ? "HSL" : "") + (from.HasValue ? "2" : "");
            using (var copy = new LocalCopy(path))
                Stepwise(call, copy.Size, longSegments ? 975 : SegmentBytes, maxResends, Numbered(p), progress,
                         cancellationToken, (ushort mode, ref ushort segment) => {
                             if (longSegments)
                                 return from.HasValue
                                     ? Native.DownLoadPPPFileHSL2(handle, p, s, copy.Path, from.Value, mode,
                                                                  ref segment)
                                     : Native.DownLoadPPPFileHSL(handle, p, s, copy.Path, mode, ref segment);
                             return from.HasValue
                                 ? Native.DownLoadPPPFile2(handle, p, s, copy.Path, from.Value, mode, ref segment)
                                 : Native.DownLoadPPPFile(handle, p, s, copy.Path, mode, ref segment);
                         });
        }

        /// <summary>DownLoadPPPScript: the files one after another in one download sequence, then closed. Every
        /// file is read whole first. A failure once the sequence is open, or a cancellation, aborts it; the
        /// program is then deleted, or kept with KeepPartial.</summary>
        public void DownloadScript(long program, IList<string> paths, long second = 0, int maxResends = 3,
                                   IProgress<TransferProgress> progress = null,
                                   CancellationToken cancellationToken = default(CancellationToken))
        {
            uint p = U32(program, "program"), s = U32(second, "second");
            if (paths == null || paths.Count == 0)
                throw new ArgumentException("no file to send", "paths");
            var copies = new List<LocalCopy>();
            try
            {
                foreach (string path in paths)
                    copies.Add(new LocalCopy(path));
                using (ExportGate.Enter("DownLoadPPPScript", cancellationToken))
                    Script(p, s, copies, maxResends, progress, cancellationToken);
            }
            finally
            {
                foreach (var copy in copies)
                    copy.Dispose();
            }
        }

        void Script(uint program, uint second, List<LocalCopy> copies, int maxResends,
                    IProgress<TransferProgress> progress, CancellationToken token)
        {
            const string call = "DownLoadPPPScript";
            var target = Numbered(program);
            ushort segment = 0;
            ushort failure = 0;
            bool failed = false, opened = false;
            Exception stopped = null;
            for (int index = 0; index < copies.Count && !failed; index++)
            {
                ushort code = Native.DownLoadPPPScript(handle, program, second, copies[index].Path,
                                                       Native.ZEL_MODE_OPEN, ref segment);
                if (code == Native.ZEL_OK && index == 0)
                {
                    code = Native.DownLoadPPPScript(handle, program, second, null, Native.ZEL_MODE_FIRST, ref segment);
                    opened = code == Native.ZEL_OK;
                }
                if (code != Native.ZEL_OK)
                {
                    failure = code;
                    failed = true;
                    break;
                }
                for (int resends = 0; !failed; )
                {
                    if (token.IsCancellationRequested)
                    {
                        failed = true;
                        break;
                    }
                    code = Native.DownLoadPPPScript(handle, program, second, null, Native.ZEL_MODE_CONTINUE,
                                                    ref segment);
                    if (code == Native.ZEL_SCRIPT_END)
                        break;
                    if (code == Native.ZEL_REPEAT_SEGMENT && ++resends <= maxResends)
                        continue;
                    if (code != Native.ZEL_MORE)
                    {
                        failure = code;
                        failed = true;
                    }
                    else if (progress != null)
                    {
                        try
                        {
                            progress.Report(new TransferProgress(segment, (long)segment * SegmentBytes, 0, false));
                        }
                        catch (Exception error)
                        {
                            // The sequence is open: an exception of progress stops it as a cancellation does.
                            stopped = error;
                            failed = true;
                        }
                    }
                    resends = 0;
                }
            }
            bool cancelled = token.IsCancellationRequested;
            if (!failed)
            {
                ushort closed = Native.CloseDownLoadSequence(handle);
                if (closed != Native.ZEL_OK)
                    Fail("CloseDownLoadSequence", closed, target, false, false, null);
                return;
            }
            if (!opened)
            {
                Native.DownLoadPPPScript(handle, program, second, null, Native.ZEL_MODE_CLOSE, ref segment);
                Fail(call, failure, target, false, cancelled, null);
            }
            ushort aborted = Native.DownLoadPPPScript(handle, program, second, null, Native.ZEL_MODE_ABORT,
                                                      ref segment);
            if (stopped != null && !(stopped is OperationCanceledException))
                Fail(call, aborted, target, AbortWentOut(aborted), false, stopped);
            cancelled |= stopped != null;
            Fail(call, cancelled ? aborted : failure, target, AbortWentOut(aborted), cancelled, null);
        }

        /// <summary>DownLoadFileMpx: every program of a file that holds several. The export does not say which
        /// failed, so a failure deletes nothing and says to check the file's programs with Directory().</summary>
        public void DownloadMpx(string path)
        {
            using (var copy = new LocalCopy(path))
            {
                ushort code = Native.DownLoadFileMpx(handle, copy.Path);
                if (code != Native.ZEL_OK)
                    throw new ZelException("DownLoadFileMpx", code, true, "the file's programs", Outcome.Unknown,
                        "the programs of the file from the failed one on may be incomplete, or may still be the "
                        + "earlier ones: check them with Directory()", null);
            }
        }

        // An abort's close was answered: no mark, or the close's mark, over a controller's status byte. A
        // transport failure code, 65530 (the marker would be segment 65,536: nothing sent) and 65532 (nothing
        // to abort) tell that it did not go out.
        static bool AbortWentOut(ushort code)
        {
            int mark = code >> 8;
            return mark == 0 || mark == Native.PHASE_CLOSE_DOWNLOAD;
        }

        delegate ushort Step(ushort mode, ref ushort segment);

        // The first call, then continue while ZEL_MORE (or a resend, for the part-program downloads), under the
        // export's gate. A cancellation or an exception of progress while the transfer is open sends the abort,
        // which sends a close whether or not a transfer is open: so only when the last result left one open.
        void Stepwise(string call, long total, int chunk, int? maxResends, Target target,
                      IProgress<TransferProgress> progress, CancellationToken token, Step step)
        {
            using (ExportGate.Enter(call, token))
            {
                ushort segment = 0;
                ushort mode = Native.ZEL_MODE_FIRST;
                ushort code = Native.ZEL_OK;
                int resends = 0;
                bool opened = false, moved = false, tooMany = false;
                Exception stopped = null;
                try
                {
                    while (true)
                    {
                        code = step(mode, ref segment);
                        mode = Native.ZEL_MODE_CONTINUE;
                        bool repeat = code == Native.ZEL_REPEAT_SEGMENT && maxResends.HasValue;
                        opened = code == Native.ZEL_MORE || repeat;
                        moved |= opened;
                        if (opened)
                            token.ThrowIfCancellationRequested();
                        if (repeat)
                        {
                            if (++resends > maxResends.Value)
                            {
                                tooMany = true;
                                break;
                            }
                            continue;
                        }
                        resends = 0;
                        if (code != Native.ZEL_MORE)
                            break;
                        if (progress != null)
                            progress.Report(new TransferProgress(segment, Math.Min((long)segment * chunk, total),
                                                                 total, false));
                    }
                }
                catch (Exception error)
                {
                    if (!opened)
                        throw;
                    stopped = error;
                }
                if (opened && (stopped != null || tooMany))
                {
                    ushort ignored = 0;
                    ushort aborted = step(Native.ZEL_MODE_ABORT, ref ignored);
                    Fail(call, stopped != null ? aborted : code, target, AbortWentOut(aborted),
                         stopped is OperationCanceledException, stopped is OperationCanceledException ? null : stopped);
                }
                if (code != Native.ZEL_OK)
                {
                    // A refused segment, or a local read error after data, went with a close; nothing else tells.
                    bool deletes = code >> 8 == Native.PHASE_SEGMENT || (moved && code == Native.ZEL_ERR_LOCAL_FILE);
                    Fail(call, code, target, deletes, false, null);
                }
                if (progress != null)
                    progress.Report(new TransferProgress(segment, total, total, true));
            }
        }

        // Throws the error of a failed or cancelled download, after deleting its partial program when deletes.
        void Fail(string call, ushort code, Target target, bool deletes, bool cancelled, Exception inner)
        {
            Outcome outcome;
            string note;
            if (!deletes)
            {
                outcome = Outcome.Unknown;
                note = target.Description + " may be incomplete, or may still be the earlier one";
            }
            else if (KeepPartial)
            {
                outcome = Outcome.Kept;
                note = target.Description + " is incomplete and was kept (KeepPartial)";
            }
            else
            {
                ushort deleted = target.Delete();
                outcome = deleted == Native.ZEL_OK ? Outcome.Deleted : Outcome.DeleteFailed;
                note = deleted == Native.ZEL_OK
                    ? target.Description + " was incomplete and has been deleted"
                    : string.Format("{0} is incomplete; deleting it failed ({1}: {2})", target.Description,
                                    target.Call, StatusText(deleted));
            }
            if (cancelled)
                throw new ZelCanceledException(call, code, target.Description, outcome, "cancelled: " + note);
            if (inner != null)
                throw new ZelException(call, code, true, target.Description, outcome, "stopped: " + note, inner);
            throw new ZelException(call, code, true, target.Description, outcome, note, null);
        }

        // ---- Uploads ---------------------------------------------------------------------------------------

        /// <summary>UpLoadFileAsyn into a part file in a new private folder beside path, renamed over path only
        /// when the whole program came (a link at path stays, and the file it names is replaced). A failure or a
        /// cancellation leaves the earlier file as it was and no part file.</summary>
        public void Upload(long program, string path, IProgress<TransferProgress> progress = null,
                           CancellationToken cancellationToken = default(CancellationToken))
        {
            uint number = U32(program, "program");
            UploadThroughPart("UpLoadFileAsyn", path, progress, cancellationToken,
                              (string part, ushort mode, ref ushort segment) => Native.UpLoadFileAsyn(
                                  handle, number, part, mode, ref segment));
        }

        /// <summary>UpLoadGenFileAsyn (UpLoadGenFileAsynTimeOut with timeout), as Upload.</summary>
        public void UploadGeneric(int high, int middle, long low, string name, string path, long? timeout = null,
                                  IProgress<TransferProgress> progress = null,
                                  CancellationToken cancellationToken = default(CancellationToken))
        {
            ushort h = U16(high, "high"), m = U16(middle, "middle");
            uint l = U32(low, "low");
            uint? t = timeout.HasValue ? U32(timeout.Value, "timeout") : (uint?)null;
            UploadThroughPart(t.HasValue ? "UpLoadGenFileAsynTimeOut" : "UpLoadGenFileAsyn", path, progress,
                              cancellationToken, (string part, ushort mode, ref ushort segment) => t.HasValue
                                  ? Native.UpLoadGenFileAsynTimeOut(handle, h, m, l, name, part, mode, ref segment,
                                                                    t.Value)
                                  : Native.UpLoadGenFileAsyn(handle, h, m, l, name, part, mode, ref segment));
        }

        /// <summary>UpLoadFileNumber: the program's first block as the first line, then the program, through a
        /// private part file as Upload.</summary>
        public void UploadWithHeader(long program, string path)
        {
            uint number = U32(program, "program");
            using (var part = new PartFile(path))
            {
                Check("UpLoadFileNumber", Native.UpLoadFileNumber(handle, number, part.Path), true);
                part.Commit();
            }
        }

        delegate ushort UploadStep(string part, ushort mode, ref ushort segment);

        void UploadThroughPart(string call, string path, IProgress<TransferProgress> progress,
                               CancellationToken token, UploadStep step)
        {
            int segments = 0;
            string target;
            using (var part = new PartFile(path))
            using (ExportGate.Enter(call, token))
            {
                ushort segment = 0;
                ushort mode = Native.ZEL_MODE_FIRST;
                ushort code;
                bool opened = false;
                try
                {
                    while (true)
                    {
                        code = step(part.Path, mode, ref segment);
                        // A first call whose local file cannot be made leaves the sequence open.
                        opened = code == Native.ZEL_MORE || (code == Native.ZEL_ERR_LOCAL_FILE
                                                             && mode == Native.ZEL_MODE_FIRST);
                        mode = Native.ZEL_MODE_CONTINUE;
                        if (code != Native.ZEL_MORE)
                            break;
                        segments = segment;
                        token.ThrowIfCancellationRequested();
                        if (progress != null)
                            progress.Report(new TransferProgress(segment, (long)segment * SegmentBytes, 0, false));
                    }
                }
                finally
                {
                    if (opened)
                    {
                        ushort ignored = 0;
                        step(part.Path, Native.ZEL_MODE_ABORT, ref ignored);
                    }
                }
                Check(call, code, true);
                segments = segment;
                part.Commit();
                target = part.Target;
            }
            if (progress != null)
                progress.Report(new TransferProgress(segments, new FileInfo(target).Length, 0, true));
        }

        // ---- Task forms: the blocking calls off the caller's thread ----------------------------------------

        public Task DownloadAsync(long program, string path, IProgress<TransferProgress> progress = null,
                                  CancellationToken cancellationToken = default(CancellationToken))
        {
            return Task.Run(() => Download(program, path, progress, cancellationToken));
        }

        public Task DownloadStepwiseAsync(long program, string path, IProgress<TransferProgress> progress = null,
                                          CancellationToken cancellationToken = default(CancellationToken))
        {
            return Gated("DownLoadFileAsyn", cancellationToken,
                         () => DownloadStepwise(program, path, progress, cancellationToken));
        }

        public Task DownloadPartProgramAsync(long program, string path, long second = 0, long? start = null,
                                             bool longSegments = false, int maxResends = 3,
                                             IProgress<TransferProgress> progress = null,
                                             CancellationToken cancellationToken = default(CancellationToken))
        {
            string call = "DownLoadPPPFile" + (longSegments ? "HSL" : "") + (start.HasValue ? "2" : "");
            return Gated(call, cancellationToken, () => DownloadPartProgram(
                program, path, second, start, longSegments, maxResends, progress, cancellationToken));
        }

        public Task UploadAsync(long program, string path, IProgress<TransferProgress> progress = null,
                                CancellationToken cancellationToken = default(CancellationToken))
        {
            return Gated("UpLoadFileAsyn", cancellationToken, () => Upload(program, path, progress, cancellationToken));
        }

        public Task DownloadGenericWholeAsync(int high, int middle, long low, string name, string path,
                                              IProgress<TransferProgress> progress = null,
                                              CancellationToken cancellationToken = default(CancellationToken))
        {
            return Task.Run(() => DownloadGenericWhole(high, middle, low, name, path, progress, cancellationToken));
        }

        public Task DownloadGenericAsync(int high, int middle, long low, string name, string path,
                                         long? timeout = null, IProgress<TransferProgress> progress = null,
                                         CancellationToken cancellationToken = default(CancellationToken))
        {
            return Gated(timeout.HasValue ? "DownLoadGenFileAsynTimeOut" : "DownLoadGenFileAsyn", cancellationToken,
                         () => DownloadGeneric(high, middle, low, name, path, timeout, progress, cancellationToken));
        }

        public Task DownloadScriptAsync(long program, IList<string> paths, long second = 0, int maxResends = 3,
                                        IProgress<TransferProgress> progress = null,
                                        CancellationToken cancellationToken = default(CancellationToken))
        {
            return Gated("DownLoadPPPScript", cancellationToken,
                         () => DownloadScript(program, paths, second, maxResends, progress, cancellationToken));
        }

        /// <summary>DownloadMpx off the caller's thread. The call cannot stop part way: the token only keeps it
        /// from starting.</summary>
        public Task DownloadMpxAsync(string path, CancellationToken cancellationToken = default(CancellationToken))
        {
            return Task.Run(() => DownloadMpx(path), cancellationToken);
        }

        public Task UploadGenericAsync(int high, int middle, long low, string name, string path, long? timeout = null,
                                       IProgress<TransferProgress> progress = null,
                                       CancellationToken cancellationToken = default(CancellationToken))
        {
            return Gated(timeout.HasValue ? "UpLoadGenFileAsynTimeOut" : "UpLoadGenFileAsyn", cancellationToken,
                         () => UploadGeneric(high, middle, low, name, path, timeout, progress, cancellationToken));
        }

        /// <summary>UploadWithHeader off the caller's thread. The call cannot stop part way: the token only keeps
        /// it from starting.</summary>
        public Task UploadWithHeaderAsync(long program, string path,
                                          CancellationToken cancellationToken = default(CancellationToken))
        {
            return Task.Run(() => UploadWithHeader(program, path), cancellationToken);
        }

        // Waits for the export's gate without blocking a thread, then runs the transfer on the pool; the
        // transfer's own Enter finds the gate reserved for it.
        static async Task Gated(string call, CancellationToken token, Action transfer)
        {
            // From a progress callback of a transfer through the same export, the gate would never come: the
            // task fails at once instead, and waiting on it does not deadlock.
            ExportGate.RefuseHeld(call);
            SemaphoreSlim gate = ExportGate.Of(call);
            await gate.WaitAsync(token).ConfigureAwait(false);
            try
            {
                await Task.Run(() => {
                    using (ExportGate.Reserved(call))
                        transfer();
                }).ConfigureAwait(false);
            }
            finally
            {
                gate.Release();
            }
        }
    }

    /// <summary>A cancelled transfer: what it left on the controller, and the abort's code.</summary>
    [Serializable]
    public class ZelCanceledException : OperationCanceledException
    {
        public ZelCanceledException() { }
        public ZelCanceledException(string message) : base(message) { }
        public ZelCanceledException(string message, Exception innerException) : base(message, innerException) { }

        public ZelCanceledException(string call, int code, string target, Outcome outcome, string note)
            : base(string.Format("{0}: {1}", call, note))
        {
            Call = call;
            Code = code;
            Target = target;
            Outcome = outcome;
        }

        protected ZelCanceledException(SerializationInfo info, StreamingContext context) : base(info, context)
        {
            Call = info.GetString("Call");
            Code = info.GetInt32("Code");
            Target = info.GetString("Target");
            Outcome = (Outcome)info.GetInt32("Outcome");
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Call", Call);
            info.AddValue("Code", Code);
            info.AddValue("Target", Target);
            info.AddValue("Outcome", (int)Outcome);
        }

        public string Call { get; private set; }
        /// <summary>The abort's result, or the transfer's when it had ended.</summary>
        public int Code { get; private set; }
        public string Target { get; private set; }
        public Outcome Outcome { get; private set; }
    }

    // One SemaphoreSlim per stateful export, process-wide. A thread that holds one and asks again (a progress
    // callback starting a transfer through the same export) is refused at once instead of waiting for itself.
    static class ExportGate
    {
        static readonly Dictionary<string, SemaphoreSlim> gates = new Dictionary<string, SemaphoreSlim>();
        [ThreadStatic] static List<string> held;
        [ThreadStatic] static string reserved;

        public static SemaphoreSlim Of(string call)
        {
            lock (gates)
            {
                SemaphoreSlim gate;
                if (!gates.TryGetValue(call, out gate))
                    gates[call] = gate = new SemaphoreSlim(1, 1);
                return gate;
            }
        }

        public static void RefuseHeld(string call)
        {
            if (held != null && held.Contains(call))
                throw new InvalidOperationException(call + " already runs a transfer on this thread: a progress "
                                                    + "callback cannot start another through the same export");
        }

        public static IDisposable Enter(string call, CancellationToken token)
        {
            RefuseHeld(call);
            if (held == null)
                held = new List<string>();
            bool own = reserved != call;
            if (own)
                Of(call).Wait(token);
            held.Add(call);
            return new Release(call, own);
        }

        public static IDisposable Reserved(string call)
        {
            reserved = call;
            return new Unreserve();
        }

        sealed class Unreserve : IDisposable
        {
            public void Dispose() { reserved = null; }
        }

        sealed class Release : IDisposable
        {
            readonly string call;
            readonly bool own;

            public Release(string call, bool own)
            {
                this.call = call;
                this.own = own;
            }

            public void Dispose()
            {
                held.Remove(call);
                if (own)
                    Of(call).Release();
            }
        }
    }

    // Private folders: mkdtemp (mode 0700) on Linux, a new uniquely named folder on Windows.
    static class PrivateFolder
    {
        [DllImport("libc", EntryPoint = "mkdtemp", SetLastError = true)]
        static extern IntPtr MkdTemp(byte[] template);

        public static string Create(string parent, string prefix)
        {
            if (Path.DirectorySeparatorChar == '\\')
            {
                string folder = Path.Combine(parent, prefix + Guid.NewGuid().ToString("N"));
                if (System.IO.Directory.Exists(folder))
                    throw new IOException("a folder of that name exists already: " + folder);
                System.IO.Directory.CreateDirectory(folder);
                return folder;
            }
            byte[] template = Encoding.UTF8.GetBytes(Path.Combine(parent, prefix + "XXXXXX") + "\0");
            IntPtr made = MkdTemp(template);
            if (made == IntPtr.Zero)
                throw new IOException("cannot make a private folder in " + parent + ": error "
                                      + Marshal.GetLastWin32Error());
            return Encoding.UTF8.GetString(template, 0, template.Length - 1);
        }
    }

    // The local file read whole into a private folder before the first request, so that the library's own read
    // cannot fail part way; removed on every exit.
    sealed class LocalCopy : IDisposable
    {
        readonly string folder;

        public LocalCopy(string source)
        {
            folder = PrivateFolder.Create(System.IO.Path.GetTempPath(), "zel2-download-");
            try
            {
                Path = System.IO.Path.Combine(folder, "file");
                using (var input = new FileStream(source, FileMode.Open, FileAccess.Read))
                using (var output = new FileStream(Path, FileMode.CreateNew, FileAccess.Write))
                    input.CopyTo(output);
                Size = new FileInfo(Path).Length;
            }
            catch
            {
                Dispose();
                throw;
            }
        }

        public string Path { get; private set; }
        public long Size { get; private set; }

        public void Dispose()
        {
            try
            {
                System.IO.Directory.Delete(folder, true);
            }
            catch (IOException)
            {
            }
        }
    }

    // An upload's part file in a new private folder beside the target: nothing planted at FILE.part is opened.
    // Commit renames it over the target (over the file a link at the target names); Dispose removes the folder.
    sealed class PartFile : IDisposable
    {
        readonly string folder;

        [DllImport("libc", EntryPoint = "realpath")]
        static extern IntPtr RealPath(string path, IntPtr resolved);

        [DllImport("libc", EntryPoint = "free")]
        static extern void Free(IntPtr pointer);

        public PartFile(string path)
        {
            Target = System.IO.Path.GetFullPath(path);
            if (System.IO.Path.DirectorySeparatorChar == '/' && File.Exists(Target))
            {
                // A link at the target stays: the file it names is replaced.
                IntPtr real = RealPath(Target, IntPtr.Zero);
                if (real != IntPtr.Zero)
                {
                    Target = Marshal.PtrToStringAnsi(real);
                    Free(real);
                }
            }
            string parent = System.IO.Path.GetDirectoryName(Target);
            folder = PrivateFolder.Create(parent, ".zel2-upload-");
            Path = System.IO.Path.Combine(folder, System.IO.Path.GetFileName(Target) + ".part");
        }

        public string Target { get; private set; }
        public string Path { get; private set; }

        public void Commit()
        {
            if (File.Exists(Target))
                File.Replace(Path, Target, null);
            else
                File.Move(Path, Target);
        }

        public void Dispose()
        {
            try
            {
                System.IO.Directory.Delete(folder, true);
            }
            catch (IOException)
            {
            }
        }
    }
}
