// An idiomatic layer over Zel2.Native: exceptions instead of status codes, byte[], int, long and string in and
// out, a directory enumerator, and transfers with IProgress<TransferProgress>, CancellationToken and Task forms.
//
// Every file transfer goes through the transfer layer zel2host, which backs up the controller's copy before a
// download, verifies it by reading it back, settles a failure or a stop by what it reads back, and writes an
// upload through a private part file. This layer only hands it the arguments, the callbacks and the stop, and
// reads its outcome: what the controller holds is the outcome's ControllerHolds.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Serialization;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

[assembly: CLSCompliant(true)]

namespace Zel2
{
    /// <summary>The library's status codes and the transfer layer's. 1 to 255 are also the controller's own
    /// status bytes, whose meaning is the controller's; any other code is a transport's failure code.</summary>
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
        ErrNotSettled = Native.ZH_ERR_NOT_SETTLED,
        ErrState = Native.ZH_ERR_STATE,
        ErrReentered = Native.ZH_ERR_REENTERED,
        ErrDiffers = Native.ZH_ERR_DIFFERS,
        ErrStopped = Native.ZH_ERR_STOPPED,
        ErrEarlierUnknown = Native.ZH_ERR_EARLIER_UNKNOWN,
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

    /// <summary>What the controller holds after a transfer; TransferOutcome.ControllerHolds is its token.</summary>
    public enum Holds
    {
        /// <summary>"": an upload, or a call that touched no controller.</summary>
        None = (int)Native.ZH_HOLDS_NONE,
        /// <summary>"verified": read back equal to what was sent.</summary>
        Verified = (int)Native.ZH_HOLDS_VERIFIED,
        /// <summary>"unverified": sent, not read back.</summary>
        Unverified = (int)Native.ZH_HOLDS_UNVERIFIED,
        /// <summary>"unchanged": as before the transfer.</summary>
        Unchanged = (int)Native.ZH_HOLDS_UNCHANGED,
        /// <summary>"nothing_stored": no program, as before.</summary>
        NothingStored = (int)Native.ZH_HOLDS_NOTHING_STORED,
        /// <summary>"stored_despite_error": the new content whole, though a step failed.</summary>
        StoredDespiteError = (int)Native.ZH_HOLDS_STORED_DESPITE_ERROR,
        /// <summary>"stored_differs": the transfer succeeded, the read-back differs.</summary>
        StoredDiffers = (int)Native.ZH_HOLDS_STORED_DIFFERS,
        /// <summary>"restored": the earlier copy put back and verified.</summary>
        Restored = (int)Native.ZH_HOLDS_RESTORED,
        /// <summary>"deleted": a cut-off copy deleted where there was none before.</summary>
        Deleted = (int)Native.ZH_HOLDS_DELETED,
        /// <summary>"partial_kept": a cut-off copy left, as asked (keepPartial).</summary>
        PartialKept = (int)Native.ZH_HOLDS_PARTIAL_KEPT,
        /// <summary>"unknown": the layer could not tell; the backup, if any, is kept and named.</summary>
        Unknown = (int)Native.ZH_HOLDS_UNKNOWN,
    }

    /// <summary>Where a transfer is: in its progress reports, and where it ended in its outcome.</summary>
    public enum TransferStage
    {
        /// <summary>The arguments and the local files, before any request.</summary>
        Check = (int)Native.ZH_STAGE_CHECK,
        /// <summary>Reading the controller's earlier copy.</summary>
        Backup = (int)Native.ZH_STAGE_BACKUP,
        /// <summary>The transfer itself.</summary>
        Send = (int)Native.ZH_STAGE_SEND,
        /// <summary>Reading the target back after a success.</summary>
        Verify = (int)Native.ZH_STAGE_VERIFY,
        /// <summary>Reading back after a failure, restoring, deleting.</summary>
        Settle = (int)Native.ZH_STAGE_SETTLE,
        Done = (int)Native.ZH_STAGE_DONE,
    }

    /// <summary>What a transfer did, and what the controller holds after it, as the transfer layer found out.
    /// A successful transfer returns it; a failed one carries it in its exception.</summary>
    [Serializable]
    public sealed class TransferOutcome
    {
        [CLSCompliant(false)]
        public TransferOutcome(Zel2HostOutcome outcome)
        {
            Result = (int)outcome.Result;
            Code = (int)outcome.Code;
            Phase = Enum.IsDefined(typeof(Phase), (int)outcome.Phase) ? (Phase)outcome.Phase : (Phase?)null;
            Stage = (TransferStage)outcome.Stage;
            Holds = (Holds)outcome.Holds;
            ControllerHolds = Native.FromUtf8(outcome.HoldsToken);
            Bytes = outcome.Bytes;
            Segments = outcome.Segments;
            Resends = outcome.Resends;
            Stopped = outcome.Stopped != 0;
            ReadBackSize = outcome.ReadBackKnown != 0 ? outcome.ReadBackSize : (long?)null;
            Programs = outcome.Programs;
            SentSha256 = Absent(Native.FromUtf8(outcome.SentSha256));
            ReadSha256 = Absent(Native.FromUtf8(outcome.ReadSha256));
            BackupPath = Absent(Native.FromUtf8(outcome.BackupPath));
            IntentPath = Absent(Native.FromUtf8(outcome.IntentPath));
            Message = Native.FromUtf8(outcome.Message);
            Difference = Absent(Native.FromUtf8(outcome.Difference));
        }

        static string Absent(string text) { return text.Length == 0 ? null : text; }

        /// <summary>What the layer's function returned.</summary>
        public int Result { get; private set; }
        /// <summary>The library's code of the step that failed, with its phase mark; 0.</summary>
        public int Code { get; private set; }
        /// <summary>The phase of the step the layer drove when it failed, or null.</summary>
        public Phase? Phase { get; private set; }
        /// <summary>Where the transfer ended.</summary>
        public TransferStage Stage { get; private set; }
        public Holds Holds { get; private set; }
        /// <summary>What the controller holds, as the project's one token: "verified", "unverified",
        /// "unchanged", "nothing_stored", "stored_despite_error", "stored_differs", "restored", "deleted",
        /// "partial_kept", "unknown"; "" for an upload.</summary>
        public string ControllerHolds { get; private set; }
        /// <summary>Bytes the controller accepted (download) or delivered (upload).</summary>
        public long Bytes { get; private set; }
        public long Segments { get; private set; }
        public long Resends { get; private set; }
        /// <summary>Whether a stop (the CancellationToken, or an exception of a callback) ended it.</summary>
        public bool Stopped { get; private set; }
        /// <summary>The size read back from the controller, or null when it is not known.</summary>
        public long? ReadBackSize { get; private set; }
        /// <summary>Programs the transfer covered (a multi-program file: each settled on its own).</summary>
        public long Programs { get; private set; }
        /// <summary>SHA-256 of what the controller should hold, or null when not computed.</summary>
        public string SentSha256 { get; private set; }
        /// <summary>SHA-256 of what was read back, or null when nothing was.</summary>
        public string ReadSha256 { get; private set; }
        /// <summary>The backup taken before the download, or null.</summary>
        public string BackupPath { get; private set; }
        /// <summary>An intent record left behind (Link.Recover settles it), or null.</summary>
        public string IntentPath { get; private set; }
        /// <summary>What happened, in one line.</summary>
        public string Message { get; private set; }
        /// <summary>The first differing line of both sides, when they differ; else null.</summary>
        public string Difference { get; private set; }

        public override string ToString()
        {
            return ControllerHolds.Length == 0 ? Message : ControllerHolds + ": " + Message;
        }
    }

    /// <summary>A call that did not succeed: the export, its code, the status text's words, the phase a
    /// transfer marked, and for a transfer its outcome (what the controller holds).</summary>
    [Serializable]
    public class ZelException : Exception
    {
        public ZelException() { }
        public ZelException(string message) : base(message) { }
        public ZelException(string message, Exception innerException) : base(message, innerException) { }

        public ZelException(string call, int code, bool phased) : this(call, code, phased, null, null) { }

        public ZelException(string call, int code, bool phased, TransferOutcome outcome, Exception innerException)
            : base(Describe(call, code, outcome, innerException), innerException)
        {
            Call = call;
            Code = code;
            Text = Link.StatusText(code);
            int mark = code >> 8;
            if (phased && Enum.IsDefined(typeof(Phase), mark))
                Phase = (Phase)mark;
            Status = Phase.HasValue ? code & 0xFF : code;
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
            Outcome = (TransferOutcome)info.GetValue("Outcome", typeof(TransferOutcome));
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Call", Call);
            info.AddValue("Code", Code);
            info.AddValue("Text", Text);
            info.AddValue("Phase", Phase.HasValue ? (int)Phase.Value : -1);
            info.AddValue("Status", Status);
            info.AddValue("Outcome", Outcome, typeof(TransferOutcome));
        }

        // A stopped transfer begins with what stopped it (an exception of a callback, or the token), and gives the
        // layer's result after it: that may be a success, when the transfer had ended.
        internal static string Describe(string call, int code, TransferOutcome outcome, Exception stopper = null,
                                        bool stopped = false)
        {
            string words = Link.StatusText(code);
            string text = stopper != null
                ? string.Format("{0}: stopped by {1} of a callback: {2} (the layer returned {3}, code {4}, 0x{4:X4})",
                                call, stopper.GetType().Name, stopper.Message, words, code)
                : stopped && code != Native.ZH_ERR_STOPPED
                ? string.Format("{0}: stopped on request (the layer returned {1}, code {2}, 0x{2:X4})", call, words,
                                code)
                : string.Format("{0}: {1} (code {2}, 0x{2:X4})", call, words, code);
            return outcome == null || outcome.Message.Length == 0 ? text : text + ": " + outcome.Message;
        }

        /// <summary>The export that returned the code; for a transfer, the export that carried it.</summary>
        public string Call { get; private set; }
        /// <summary>The StatusCode as returned.</summary>
        public int Code { get; private set; }
        /// <summary>The status text's words for the code.</summary>
        public string Text { get; private set; }
        /// <summary>The phase a transfer marked, or null when none is placed.</summary>
        public Phase? Phase { get; private set; }
        /// <summary>The step's own code: the low byte when a phase is marked, else the code.</summary>
        public int Status { get; private set; }
        /// <summary>For a transfer, what it did and what the controller holds; else null.</summary>
        public TransferOutcome Outcome { get; private set; }
    }

    /// <summary>The library, its transfer layer or its transport cannot be loaded; the message says what was
    /// tried.</summary>
    [Serializable]
    public class LoadException : Exception
    {
        public LoadException() { }
        public LoadException(string message) : base(message) { }
        public LoadException(string message, Exception innerException) : base(message, innerException) { }
        protected LoadException(SerializationInfo info, StreamingContext context) : base(info, context) { }
    }

    /// <summary>One progress report of a transfer: its stage, and the bytes and segments of that stage done and
    /// to do (totals 0 when unknown). The whole-file and multi-program forms report their stages only.</summary>
    public sealed class TransferProgress
    {
        public TransferProgress(TransferStage stage, long bytes, long total, long segments, long totalSegments,
                                long resends, long program)
        {
            Stage = stage;
            Bytes = bytes;
            Total = total;
            Segments = segments;
            TotalSegments = totalSegments;
            Resends = resends;
            Program = program;
        }

        public TransferStage Stage { get; private set; }
        public long Bytes { get; private set; }
        /// <summary>Bytes this stage will move; 0 when unknown.</summary>
        public long Total { get; private set; }
        public long Segments { get; private set; }
        /// <summary>Segments this stage will move; 0 when unknown.</summary>
        public long TotalSegments { get; private set; }
        /// <summary>Segments sent again because the controller asked.</summary>
        public long Resends { get; private set; }
        /// <summary>The program this stage works on (a multi-program file: each in turn).</summary>
        public long Program { get; private set; }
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

    // The raw declarations load as the Link does: before the runtime's own search could bind the library to
    // another transport than ZEL2_TRANSPORT names, or miss the library ZEL2_LIBRARY names. A failure is a
    // TypeInitializationException whose InnerException is the LoadException.
    public static partial class Native
    {
        static Native()
        {
            Loader.Load();
        }
    }

    /// <summary>Loads the library, ahead of it the transport, and after it the transfer layer from the library's
    /// folder: ZEL2_LIBRARY and ZEL2_TRANSPORT (a path, or "sim" for the simulator installed with the library)
    /// unless given. Link and the first use of Native call Load() themselves; call it first to choose
    /// otherwise.</summary>
    public static class Loader
    {
        static readonly object gate = new object();
        static bool loaded;
        static volatile bool hostChecked;
        static string hostMissing;

        static bool Windows { get { return Path.DirectorySeparatorChar == '\\'; } }

        /// <summary>The library's file name: zel2.dll, or libzel2.so.0 (its SONAME) on Linux.</summary>
        public static string LibraryName { get { return Windows ? "zel2.dll" : "libzel2.so.0"; } }

        /// <summary>The name the library binds its transport by: travex.dll, or the SONAME libtravex.so.</summary>
        public static string TransportName { get { return Windows ? "travex.dll" : "libtravex.so"; } }

        /// <summary>The transfer layer's file name: zel2host.dll, or libzel2host.so.0 (its SONAME) on Linux.</summary>
        public static string HostName { get { return Windows ? "zel2host.dll" : "libzel2host.so.0"; } }

        /// <summary>The library loaded by path, or null when the runtime's own search finds it.</summary>
        public static string LibraryPath { get; private set; }

        /// <summary>The transport loaded ahead of the library, or null for the platform's search.</summary>
        public static string TransportPath { get; private set; }

        /// <summary>The transfer layer, loaded from the library's folder, or null when the runtime's own search
        /// finds it (the library was not loaded by path).</summary>
        public static string HostPath { get; private set; }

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
                    // The layer that belongs to this library: the one beside it, never another found elsewhere.
                    string host = Beside(Path.GetDirectoryName(Path.GetFullPath(path)), HostName, "libzel2host.so");
                    if (host != null)
                    {
                        Open(host, host + " cannot be loaded");
                        HostPath = host;
                    }
                    else
                    {
                        hostMissing = "the transfer layer " + HostName + " is not beside " + path
                                      + ": every file transfer needs it";
                    }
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

        /// <summary>Loads, and checks that the transfer layer is there: every file transfer calls it.</summary>
        /// <exception cref="LoadException">the library, its transport or the layer cannot be loaded</exception>
        public static void LoadHost()
        {
            Load();
            if (hostChecked)
                return;
            string missing;
            lock (gate)
                missing = hostMissing;
            if (missing != null)
                throw new LoadException(missing);
            // Outside the lock: the first use of Native runs its static constructor, which takes the lock.
            try
            {
                HostVersion();
            }
            catch (DllNotFoundException error)
            {
                throw new LoadException("the transfer layer " + HostName + " cannot be loaded: " + error.Message,
                                        error);
            }
            catch (EntryPointNotFoundException error)
            {
                throw new LoadException("the transfer layer " + HostName + " lacks an export: " + error.Message,
                                        error);
            }
            hostChecked = true;
        }

        // A method of its own, compiled once the layer is loaded (Mono binds an export when it compiles its caller).
        [MethodImpl(MethodImplOptions.NoInlining)]
        static uint HostVersion()
        {
            return Native.Zel2HostVersion();
        }

        /// <summary>Whether the transfer layer can be loaded, without an exception.</summary>
        public static bool HostAvailable
        {
            get
            {
                try
                {
                    LoadHost();
                    return true;
                }
                catch (LoadException)
                {
                    return false;
                }
            }
        }

        static string Beside(string folder)
        {
            return Beside(folder, LibraryName, "libzel2.so");
        }

        // The file of the name in the folder; on Linux also the unversioned name of a build tree.
        static string Beside(string folder, string name, string unversioned)
        {
            foreach (string candidate in Windows ? new[] { name } : new[] { name, unversioned })
            {
                string file = Path.Combine(folder, candidate);
                if (File.Exists(file))
                    return file;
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
    /// Every file transfer goes through the transfer layer, which holds a stepwise export's lock for the whole
    /// transfer: threads driving the same export on different links take turns; the whole-file calls
    /// (Download, DownloadGenericWhole, DownloadMpx, UploadWithHeader), the backups and the read-backs keep
    /// nothing between calls and run in parallel on different links.</summary>
    public sealed class Link
    {
        const int SegmentBytes = 122;
        /// <summary>The most data bytes ReadObjects reads in one exchange.</summary>
        public const int MaxReadBytes = 126;
        readonly uint handle;

        /// <exception cref="ArgumentOutOfRangeException">a handle beyond 32 bits</exception>
        /// <exception cref="LoadException">the library or its transport cannot be loaded (the transfer layer is
        /// checked by the first transfer)</exception>
        public Link(long handle)
        {
            this.handle = (uint)Range(handle, uint.MaxValue, "handle");
            Loader.Load();
        }

        public long Handle { get { return handle; } }

        /// <summary>The state folder of the transfers' backups and intent records; null for the layer's default
        /// (ZEL2_STATE_DIR, else the user's: $XDG_STATE_HOME/zel2, ~/.local/state/zel2, %LOCALAPPDATA%\zel2).</summary>
        public string StateFolder { get; set; }

        /// <summary>The controller's status for "no such program" on an upload open; null for the layer's default
        /// (0x20, the simulator's).</summary>
        public int? AbsentStatus { get; set; }

        /// <summary>Backups kept per target; null for the layer's default (10).</summary>
        public int? KeepBackups { get; set; }

        /// <summary>The status text's words for a code: the transfer layer's (Zel2HostStatusText), which names its
        /// own codes too, or the library's (ZelStatusText) where the layer is missing.</summary>
        public static string StatusText(int code)
        {
            Loader.Load();
            return Words((ushort)Range(code, ushort.MaxValue, "code"), Loader.HostAvailable);
        }

        // A method of its own: Mono binds the exports a method calls when it compiles the method, so that they
        // must be loaded before it is compiled.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static string Words(ushort value, bool host)
        {
            for (int size = 128; ; )
            {
                var text = new byte[size];
                int needed = host ? Native.Zel2HostStatusText(value, text, (ushort)size)
                                  : Native.ZelStatusText(value, text, (ushort)size);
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
        /// MaxReadBytes, 126). Every argument is checked before the request goes, so that a refusal never leaves
        /// a request without its reply.</summary>
        /// <exception cref="ArgumentOutOfRangeException">a value beyond its C type, or size above 126</exception>
        public byte[] ReadObjects(int type, int first, int count, int size, int? extra = null)
        {
            byte t = U8(type, "type");
            byte? x = extra.HasValue ? U8(extra.Value, "extra") : (byte?)null;
            ushort f = U16(first, "first"), n = U16(count, "count");
            ushort bytes = (ushort)Range(size, MaxReadBytes, "size");
            if (x.HasValue)
                Check("ReadObjectSpecReq", Native.ReadObjectSpecReq(handle, t, x.Value, f, n));
            else
                Check("ReadObjectReq", Native.ReadObjectReq(handle, t, f, n));
            var area = new byte[Math.Max(size, 1)];
            Check("ReadObjectResp", Native.ReadObjectResp(handle, area, bytes));
            var data = new byte[size];
            Array.Copy(area, data, size);
            return data;
        }

        /// <summary>WriteObjectReq (WriteObjectSpecReq with extra), then WriteObjectResp: at most 122 data bytes,
        /// 128 with extra, checked with every other argument before the request goes.</summary>
        /// <exception cref="ArgumentOutOfRangeException">a value beyond its C type, or too much data</exception>
        public void WriteObjects(int type, int first, int count, byte[] data, int? extra = null)
        {
            if (data == null)
                throw new ArgumentNullException("data");
            byte t = U8(type, "type");
            byte? x = extra.HasValue ? U8(extra.Value, "extra") : (byte?)null;
            ushort f = U16(first, "first"), n = U16(count, "count");
            ushort bytes = (ushort)Range(data.Length, x.HasValue ? 128 : 122, "data.Length");
            if (x.HasValue)
                Check("WriteObjectSpecReq", Native.WriteObjectSpecReq(handle, t, x.Value, f, n, data, bytes));
            else
                Check("WriteObjectReq", Native.WriteObjectReq(handle, t, f, n, data, bytes));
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


        // ---- Transfers, through the transfer layer -----------------------------------------------------------
        //
        // Every download takes backup (true: the controller's copy is read into a backup before the first
        // request), verify (true: the target is read back after a success and compared), restoreOnMismatch (false:
        // a success that reads back differently is undone) and keepPartial (false; true keeps a cut-off copy
        // instead of restoring or deleting it), the tool's defaults; every transfer takes progress,
        // cancellationToken and log (a line per decision). A success returns the outcome; a failure throws a
        // ZelException, a stop by the token a ZelCanceledException, both with the outcome. A value beyond its C
        // type, a missing path or text with a zero character throws an ArgumentException before anything is
        // sent.

        /// <summary>DownLoadFile: the file's bytes as they are, the "%" header line included, and a line feed
        /// added when its size is a multiple of 122 or it does not end with one. One call: progress reports its
        /// stages only, and a stop takes effect when the call returns.</summary>
        /// <exception cref="ZelException">the download failed; Outcome says what the controller holds</exception>
        /// <exception cref="OperationCanceledException">stopped (a ZelCanceledException)</exception>
        public TransferOutcome Download(long program, string path, IProgress<TransferProgress> progress = null,
                                        CancellationToken cancellationToken = default(CancellationToken),
                                        bool backup = true, bool verify = true, bool restoreOnMismatch = false,
                                        bool keepPartial = false, Action<string> log = null)
        {
            var transfer = new Transfer("DownLoadFile", Native.ZH_FORM_FILE) {
                Program = U32(program, "program"), Path = LocalPath(path, "path") };
            return Run(true, transfer, new Settings(progress, cancellationToken, log, backup, verify,
                                                    restoreOnMismatch, keepPartial));
        }

        /// <summary>DownLoadGenFile: a file named by its designation (high, middle and low one byte each), its
        /// bytes unchanged, in one call; as Download.</summary>
        public TransferOutcome DownloadGenericWhole(int high, int middle, long low, string name, string path,
                                                    IProgress<TransferProgress> progress = null,
                                                    CancellationToken cancellationToken = default(CancellationToken),
                                                    bool backup = true, bool verify = true,
                                                    bool restoreOnMismatch = false, bool keepPartial = false,
                                                    Action<string> log = null)
        {
            var transfer = Designated("DownLoadGenFile", Native.ZH_FORM_GEN_FILE, high, middle, low, name, path);
            return Run(true, transfer, new Settings(progress, cancellationToken, log, backup, verify,
                                                    restoreOnMismatch, keepPartial));
        }

        /// <summary>DownLoadFileAsyn, one segment per call. The header rule: in segment 1 the library drops
        /// everything up to and including the byte after the first CR that follows the first "%" (searching the
        /// first 122-byte chunk, stopping at a zero byte); that is exactly a "%" header line only when the file
        /// begins with a "%" line ending in CR LF. A stop is honoured between segments.</summary>
        /// <exception cref="ZelException">the download failed; Outcome says what the controller holds</exception>
        /// <exception cref="OperationCanceledException">stopped (a ZelCanceledException)</exception>
        /// <exception cref="InvalidOperationException">started from inside a transfer's callback</exception>
        public TransferOutcome DownloadStepwise(long program, string path, IProgress<TransferProgress> progress = null,
                                                CancellationToken cancellationToken = default(CancellationToken),
                                                bool backup = true, bool verify = true,
                                                bool restoreOnMismatch = false, bool keepPartial = false,
                                                Action<string> log = null)
        {
            var transfer = new Transfer("DownLoadFileAsyn", Native.ZH_FORM_FILE_ASYN) {
                Program = U32(program, "program"), Path = LocalPath(path, "path") };
            return Run(true, transfer, new Settings(progress, cancellationToken, log, backup, verify,
                                                    restoreOnMismatch, keepPartial));
        }

        /// <summary>DownLoadGenFileAsyn (DownLoadGenFileAsynTimeOut with timeout): a file named by its
        /// designation, its bytes unchanged; as DownloadStepwise.</summary>
        public TransferOutcome DownloadGeneric(int high, int middle, long low, string name, string path,
                                               long? timeout = null, IProgress<TransferProgress> progress = null,
                                               CancellationToken cancellationToken = default(CancellationToken),
                                               bool backup = true, bool verify = true, bool restoreOnMismatch = false,
                                               bool keepPartial = false, Action<string> log = null)
        {
            var transfer = timeout.HasValue
                ? Designated("DownLoadGenFileAsynTimeOut", Native.ZH_FORM_GEN_FILE_ASYN_TIMEOUT, high, middle, low,
                             name, path)
                : Designated("DownLoadGenFileAsyn", Native.ZH_FORM_GEN_FILE_ASYN, high, middle, low, name, path);
            if (timeout.HasValue)
                transfer.Timeout = U32(timeout.Value, "timeout");
            return Run(true, transfer, new Settings(progress, cancellationToken, log, backup, verify,
                                                    restoreOnMismatch, keepPartial));
        }

        /// <summary>The resending part-program download: DownLoadPPPFile, ...2 from a start position, ...HSL in
        /// long segments (975 bytes). A start position is counted from 1; one beyond the file's size is refused
        /// before anything is sent. A segment the controller asks for again is resent, at most maxResends times
        /// in a row (null: the layer's 10); one more aborts the download. The header rule of DownloadStepwise
        /// holds on the first chunk read. With a second open value other than 0 the program cannot be read back:
        /// nothing is backed up, verified or settled, and the outcome is "unverified" or "unknown".</summary>
        public TransferOutcome DownloadPartProgram(long program, string path, long second = 0, long? start = null,
                                                   bool longSegments = false, int? maxResends = null,
                                                   IProgress<TransferProgress> progress = null,
                                                   CancellationToken cancellationToken = default(CancellationToken),
                                                   bool backup = true, bool verify = true,
                                                   bool restoreOnMismatch = false, bool keepPartial = false,
                                                   Action<string> log = null)
        {
            string call = "DownLoadPPPFile" + (longSegments ? "HSL" : "") + (start.HasValue ? "2" : "");
            uint form = longSegments ? (start.HasValue ? Native.ZH_FORM_PPP_HSL2 : Native.ZH_FORM_PPP_HSL)
                                     : (start.HasValue ? Native.ZH_FORM_PPP2 : Native.ZH_FORM_PPP);
            var transfer = new Transfer(call, form) {
                Program = U32(program, "program"), Second = U32(second, "second"), Resends = Resends(maxResends),
                Start = start.HasValue ? U32(start.Value, "start") : 0, Path = LocalPath(path, "path") };
            return Run(true, transfer, new Settings(progress, cancellationToken, log, backup, verify,
                                                    restoreOnMismatch, keepPartial));
        }

        /// <summary>DownLoadPPPScript: the files one after another in one download sequence of the program,
        /// the header rule only at the sequence's first segment; resends as DownloadPartProgram.</summary>
        public TransferOutcome DownloadScript(long program, IList<string> paths, long second = 0,
                                              int? maxResends = null,
                                              IProgress<TransferProgress> progress = null,
                                              CancellationToken cancellationToken = default(CancellationToken),
                                              bool backup = true, bool verify = true, bool restoreOnMismatch = false,
                                              bool keepPartial = false, Action<string> log = null)
        {
            if (paths == null)
                throw new ArgumentNullException("paths");
            if (paths.Count == 0)
                throw new ArgumentException("no file to send", "paths");
            var files = new List<string>();
            foreach (string path in paths)
                files.Add(LocalPath(path, "paths"));
            var transfer = new Transfer("DownLoadPPPScript", Native.ZH_FORM_SCRIPT) {
                Program = U32(program, "program"), Second = U32(second, "second"), Resends = Resends(maxResends),
                Paths = files };
            return Run(true, transfer, new Settings(progress, cancellationToken, log, backup, verify,
                                                    restoreOnMismatch, keepPartial));
        }

        /// <summary>DownLoadFileMpx: every "%" program of a file that holds several, each backed up before the
        /// call and settled on its own after a failure. One call: progress reports its stages only, and a stop
        /// takes effect when the call returns.</summary>
        public TransferOutcome DownloadMpx(string path, IProgress<TransferProgress> progress = null,
                                           CancellationToken cancellationToken = default(CancellationToken),
                                           bool backup = true, bool verify = true, bool restoreOnMismatch = false,
                                           bool keepPartial = false, Action<string> log = null)
        {
            var transfer = new Transfer("DownLoadFileMpx", Native.ZH_FORM_MPX) { Path = LocalPath(path, "path") };
            return Run(true, transfer, new Settings(progress, cancellationToken, log, backup, verify,
                                                    restoreOnMismatch, keepPartial));
        }

        /// <summary>The file's bytes as they are, through the download sequence: OpenDownLoadSequence, the
        /// segments (WriteDownLoadSegmentLong, 978 bytes each, with longSegments), CloseDownLoadSequence
        /// (CloseDownLoadSequenceTimeOut with timeout). A stop is honoured between segments.</summary>
        public TransferOutcome DownloadSequence(long program, string path, long second = 0, bool longSegments = false,
                                                long? timeout = null, IProgress<TransferProgress> progress = null,
                                                CancellationToken cancellationToken = default(CancellationToken),
                                                bool backup = true, bool verify = true,
                                                bool restoreOnMismatch = false, bool keepPartial = false,
                                                Action<string> log = null)
        {
            var transfer = new Transfer("OpenDownLoadSequence", Native.ZH_FORM_SEQUENCE) {
                Program = U32(program, "program"), Second = U32(second, "second"), Path = LocalPath(path, "path"),
                Flags = longSegments ? Native.ZH_LONG_SEGMENTS : 0 };
            Timed(transfer, timeout);
            return Run(true, transfer, new Settings(progress, cancellationToken, log, backup, verify,
                                                    restoreOnMismatch, keepPartial));
        }

        /// <summary>The file's bytes as they are, as a file named by its designation: OpenWriteGenFile, the
        /// segments, the close (CloseDownLoadSequenceTimeOut with timeout).</summary>
        public TransferOutcome DownloadSequenceGeneric(int high, int middle, long low, string name, string path,
                                                       long? timeout = null,
                                                       IProgress<TransferProgress> progress = null,
                                                       CancellationToken cancellationToken = default(CancellationToken),
                                                       bool backup = true, bool verify = true,
                                                       bool restoreOnMismatch = false, bool keepPartial = false,
                                                       Action<string> log = null)
        {
            var transfer = Designated("OpenWriteGenFile", Native.ZH_FORM_GEN_SEQUENCE, high, middle, low, name, path);
            Timed(transfer, timeout);
            return Run(true, transfer, new Settings(progress, cancellationToken, log, backup, verify,
                                                    restoreOnMismatch, keepPartial));
        }

        /// <summary>UpLoadFileAsyn into path, through a private part file beside it that replaces path only
        /// when the whole program came; a FIFO or a character device at path gets the bytes then, and "-" is
        /// standard output. A symbolic link, a folder or a file the user may not write at path is refused before
        /// any request. A failure or a stop leaves path as it was.</summary>
        /// <exception cref="ZelException">the upload failed</exception>
        /// <exception cref="OperationCanceledException">stopped (a ZelCanceledException)</exception>
        public TransferOutcome Upload(long program, string path, IProgress<TransferProgress> progress = null,
                                      CancellationToken cancellationToken = default(CancellationToken),
                                      Action<string> log = null)
        {
            var transfer = new Transfer("UpLoadFileAsyn", Native.ZH_FORM_FILE_ASYN) {
                Program = U32(program, "program"), Path = LocalPath(path, "path") };
            return Run(false, transfer, new Settings(progress, cancellationToken, log));
        }

        /// <summary>UpLoadFile: a numbered program in one blocking call, into path as Upload writes it.</summary>
        public TransferOutcome UploadWhole(long program, string path, IProgress<TransferProgress> progress = null,
                                           CancellationToken cancellationToken = default(CancellationToken),
                                           Action<string> log = null)
        {
            var transfer = new Transfer("UpLoadFile", Native.ZH_FORM_FILE) {
                Program = U32(program, "program"), Path = LocalPath(path, "path") };
            return Run(false, transfer, new Settings(progress, cancellationToken, log));
        }

        /// <summary>UpLoadGenFile: a file named by its designation in one blocking call, as Upload writes it.</summary>
        public TransferOutcome UploadGenericWhole(int high, int middle, long low, string name, string path,
                                                  IProgress<TransferProgress> progress = null,
                                                  CancellationToken cancellationToken = default(CancellationToken),
                                                  Action<string> log = null)
        {
            var transfer = Designated("UpLoadGenFile", Native.ZH_FORM_GEN_FILE, high, middle, low, name, path);
            return Run(false, transfer, new Settings(progress, cancellationToken, log));
        }

        /// <summary>The program's bytes as they are, through the upload sequence: OpenUpLoadSequence,
        /// ReadUpLoadSegment per segment (ReadUpLoadSegReq then ReadUpLoadSegResp with split),
        /// CloseUpLoadSequence; into path as Upload writes it.</summary>
        public TransferOutcome UploadSequence(long program, string path, bool split = false,
                                              IProgress<TransferProgress> progress = null,
                                              CancellationToken cancellationToken = default(CancellationToken),
                                              Action<string> log = null)
        {
            var transfer = new Transfer("OpenUpLoadSequence", Native.ZH_FORM_SEQUENCE) {
                Program = U32(program, "program"), Path = LocalPath(path, "path"),
                Flags = split ? Native.ZH_SPLIT : 0 };
            return Run(false, transfer, new Settings(progress, cancellationToken, log));
        }

        /// <summary>A designated file's bytes as they are: OpenReadGenFile (OpenReadGenFileTimeOut with timeout),
        /// the segments as UploadSequence reads them, the close.</summary>
        public TransferOutcome UploadSequenceGeneric(int high, int middle, long low, string name, string path,
                                                     long? timeout = null, bool split = false,
                                                     IProgress<TransferProgress> progress = null,
                                                     CancellationToken cancellationToken = default(CancellationToken),
                                                     Action<string> log = null)
        {
            var transfer = Designated("OpenReadGenFile", Native.ZH_FORM_GEN_SEQUENCE, high, middle, low, name, path);
            transfer.Flags = split ? Native.ZH_SPLIT : 0;
            Timed(transfer, timeout);
            return Run(false, transfer, new Settings(progress, cancellationToken, log));
        }

        /// <summary>UpLoadGenFileAsyn (UpLoadGenFileAsynTimeOut with timeout), as Upload.</summary>
        public TransferOutcome UploadGeneric(int high, int middle, long low, string name, string path,
                                             long? timeout = null, IProgress<TransferProgress> progress = null,
                                             CancellationToken cancellationToken = default(CancellationToken),
                                             Action<string> log = null)
        {
            var transfer = timeout.HasValue
                ? Designated("UpLoadGenFileAsynTimeOut", Native.ZH_FORM_GEN_FILE_ASYN_TIMEOUT, high, middle, low,
                             name, path)
                : Designated("UpLoadGenFileAsyn", Native.ZH_FORM_GEN_FILE_ASYN, high, middle, low, name, path);
            if (timeout.HasValue)
                transfer.Timeout = U32(timeout.Value, "timeout");
            return Run(false, transfer, new Settings(progress, cancellationToken, log));
        }

        /// <summary>UpLoadFileNumber: the program's first block as the first line, then the program, as Upload;
        /// one call, so a stop takes effect when it returns.</summary>
        public TransferOutcome UploadWithHeader(long program, string path, IProgress<TransferProgress> progress = null,
                                                CancellationToken cancellationToken = default(CancellationToken),
                                                Action<string> log = null)
        {
            var transfer = new Transfer("UpLoadFileNumber", Native.ZH_FORM_FILE_NUMBER) {
                Program = U32(program, "program"), Path = LocalPath(path, "path") };
            return Run(false, transfer, new Settings(progress, cancellationToken, log));
        }

        /// <summary>Settles the intent records that a process which ended mid-transfer left on this link (on
        /// every link with everyLink), as the next transfer on the link would: the outcome tells of the last.</summary>
        /// <exception cref="ZelException">one could not be settled</exception>
        public TransferOutcome Recover(bool everyLink = false, Action<string> log = null)
        {
            var transfer = new Transfer("Zel2HostRecover", 0);
            return Run(null, transfer, new Settings(null, default(CancellationToken), log),
                       everyLink ? Native.ZH_ALL_LINKS : handle);
        }

        // What a transfer moves, in the layer's terms.
        sealed class Transfer
        {
            public Transfer(string call, uint form)
            {
                Call = call;
                Form = form;
            }

            public readonly string Call;
            public readonly uint Form;
            public uint Flags, Program, Second, High, Middle, Low, Timeout, Start, Resends;
            public string Name, Path;
            public IList<string> Paths;
        }

        // How the layer works for one transfer, with the host's callbacks and stop.
        sealed class Settings
        {
            public Settings(IProgress<TransferProgress> progress, CancellationToken token, Action<string> log,
                            bool backup = true, bool verify = true, bool restoreOnMismatch = false,
                            bool keepPartial = false)
            {
                Progress = progress;
                Token = token;
                Log = log;
                Flags = (backup ? 0 : Native.ZH_NO_BACKUP) | (verify ? 0 : Native.ZH_NO_VERIFY)
                        | (restoreOnMismatch ? Native.ZH_RESTORE_ON_MISMATCH : 0)
                        | (keepPartial ? Native.ZH_KEEP_PARTIAL : 0);
            }

            public readonly IProgress<TransferProgress> Progress;
            public readonly CancellationToken Token;
            public readonly Action<string> Log;
            public readonly uint Flags;
        }

        // The designation's three values are one byte each in the request.
        static Transfer Designated(string call, uint form, int high, int middle, long low, string name, string path)
        {
            return new Transfer(call, form) {
                High = U8(high, "high"), Middle = U8(middle, "middle"), Low = U8(low, "low"),
                Name = Text(name, "name"), Path = LocalPath(path, "path") };
        }

        // null: the layer's default (10); else 1 or more, since 0 in its record stands for the default.
        static uint Resends(int? maxResends)
        {
            if (!maxResends.HasValue)
                return 0;
            if (maxResends.Value < 1)
                throw new ArgumentOutOfRangeException("maxResends", maxResends.Value, "maxResends is 1 or more");
            return (uint)maxResends.Value;
        }

        // A sequence with a time-out: its close (download) or its generic open (upload) with the value.
        static void Timed(Transfer transfer, long? timeout)
        {
            if (!timeout.HasValue)
                return;
            transfer.Timeout = U32(timeout.Value, "timeout");
            transfer.Flags |= Native.ZH_TIMED;
        }

        static string LocalPath(string path, string name)
        {
            if (path == null)
                throw new ArgumentNullException(name);
            if (path.Length == 0)
                throw new ArgumentException("an empty path", name);
            return Text(path, name);
        }

        // Text goes over zero-terminated: a zero character inside would make it name something else.
        static string Text(string text, string name)
        {
            if (text != null && text.IndexOf('\0') >= 0)
                throw new ArgumentException("text with a zero character", name);
            return text;
        }

        // Hands the transfer to the layer (download true, upload false, recovery null) and turns its outcome into
        // a return or an exception.
        TransferOutcome Run(bool? download, Transfer transfer, Settings settings, uint? link = null)
        {
            settings.Token.ThrowIfCancellationRequested();
            Loader.LoadHost();
            ushort result;
            TransferOutcome outcome;
            Exception failure;
            using (var call = new HostCall(transfer, settings, StateFolder, AbsentStatus, KeepBackups))
            {
                result = call.Run(download, link ?? handle);
                outcome = call.Outcome;
                failure = call.Failure;
            }
            if (failure is OperationCanceledException)
                throw new ZelCanceledException(transfer.Call, result, outcome, settings.Token, failure);
            if (failure != null)
                throw new ZelException(transfer.Call, result, true, outcome, failure);
            if (result == Native.ZEL_OK)
                return outcome;
            if (result == Native.ZH_ERR_REENTERED)
                throw new InvalidOperationException(ZelException.Describe(transfer.Call, result, outcome));
            if ((result == Native.ZH_ERR_STOPPED || outcome.Stopped) && settings.Token.IsCancellationRequested)
                throw new ZelCanceledException(transfer.Call, result, outcome, settings.Token, null);
            throw new ZelException(transfer.Call, result, true, outcome, null);
        }

        // One call of the layer: the records, the UTF-8 texts and the stop token in unmanaged memory, freed
        // when it is disposed, and the callbacks' delegates, alive until then. An exception of a callback
        // cannot cross the layer: it is kept, the transfer is stopped (and settled), and it is thrown after.
        sealed class HostCall : IDisposable
        {
            [ThreadStatic] static int inCallback;

            readonly Transfer transfer;
            readonly Settings settings;
            readonly string stateFolder;
            readonly int? absentStatus, keepBackups;
            readonly List<IntPtr> memory = new List<IntPtr>();
            readonly Zel2HostProgressFn progress;
            readonly Zel2HostLogFn log;
            IntPtr cancel;

            public HostCall(Transfer transfer, Settings settings, string stateFolder, int? absentStatus,
                            int? keepBackups)
            {
                this.transfer = transfer;
                this.settings = settings;
                this.stateFolder = stateFolder;
                this.absentStatus = absentStatus;
                this.keepBackups = keepBackups;
                progress = OnProgress;
                log = OnLog;
            }

            /// <summary>Whether this thread runs one of the layer's callbacks of a transfer.</summary>
            public static bool InCallback { get { return inCallback > 0; } }

            public TransferOutcome Outcome { get; private set; }
            public Exception Failure { get; private set; }

            public ushort Run(bool? download, uint link)
            {
                var options = new Zel2HostOptions();
                Native.Zel2HostOptionsInit(ref options);
                options.Flags = settings.Flags;
                if (absentStatus.HasValue)
                    options.AbsentStatus = (uint)Range(absentStatus.Value, uint.MaxValue, "AbsentStatus");
                if (keepBackups.HasValue)
                    options.KeepBackups = (uint)Range(keepBackups.Value, uint.MaxValue, "KeepBackups");
                options.StateDir = Keep(Native.Utf8(Text(stateFolder, "StateFolder")));
                if (settings.Progress != null)
                    options.Progress = Marshal.GetFunctionPointerForDelegate(progress);
                if (settings.Log != null)
                    options.Log = Marshal.GetFunctionPointerForDelegate(log);
                cancel = Keep(Marshal.AllocHGlobal(Marshal.SizeOf(typeof(Zel2HostCancelToken))));
                Marshal.StructureToPtr(new Zel2HostCancelToken(), cancel, false);
                options.Cancel = cancel;

                var record = new Zel2HostTransfer();
                Native.Zel2HostTransferInit(ref record);
                record.Form = transfer.Form;
                record.Flags = transfer.Flags;
                record.Program = transfer.Program;
                record.Second = transfer.Second;
                record.High = transfer.High;
                record.Middle = transfer.Middle;
                record.Low = transfer.Low;
                record.Timeout = transfer.Timeout;
                record.Start = transfer.Start;
                record.Resends = transfer.Resends;
                record.Name = Keep(Native.Utf8(transfer.Name));
                record.Path = Keep(Native.Utf8(transfer.Path));
                if (transfer.Paths != null)
                {
                    record.PathCount = (uint)transfer.Paths.Count;
                    record.Paths = Keep(Marshal.AllocHGlobal(IntPtr.Size * transfer.Paths.Count));
                    for (int k = 0; k < transfer.Paths.Count; k++)
                        Marshal.WriteIntPtr(record.Paths, k * IntPtr.Size, Keep(Native.Utf8(transfer.Paths[k])));
                }

                var outcome = Zel2HostOutcome.Create();
                ushort result;
                // The registration's Dispose waits for a Cancel under way, so the token outlives every use.
                using (settings.Token.Register(() => Native.Zel2HostCancel(cancel, 1)))
                {
                    result = download == null ? Native.Zel2HostRecover(link, ref options, ref outcome)
                             : download.Value ? Native.Zel2HostDownload(link, ref record, ref options, ref outcome)
                                              : Native.Zel2HostUpload(link, ref record, ref options, ref outcome);
                }
                GC.KeepAlive(progress);
                GC.KeepAlive(log);
                Outcome = new TransferOutcome(outcome);
                return result;
            }

            IntPtr Keep(IntPtr block)
            {
                if (block != IntPtr.Zero)
                    memory.Add(block);
                return block;
            }

            void OnProgress(IntPtr user, ref Zel2HostProgress report)
            {
                var copy = new TransferProgress((TransferStage)report.Stage, report.Bytes, report.TotalBytes,
                                                report.Segments, report.TotalSegments, report.Resends,
                                                report.Program);
                Callback(() => settings.Progress.Report(copy));
            }

            void OnLog(IntPtr user, IntPtr line)
            {
                string text = Native.FromUtf8(line);
                Callback(() => settings.Log(text));
            }

            void Callback(Action action)
            {
                if (Failure != null)
                    return;
                inCallback++;
                try
                {
                    action();
                }
                catch (Exception error)
                {
                    Failure = error;
                    Native.Zel2HostCancel(cancel, 1);
                }
                finally
                {
                    inCallback--;
                }
            }

            public void Dispose()
            {
                foreach (IntPtr block in memory)
                    Marshal.FreeHGlobal(block);
                memory.Clear();
            }
        }

        // ---- Task forms: the blocking calls off the caller's thread ----------------------------------------
        //
        // Each runs its transfer on a thread of its own. Awaited, a stopped form throws the transfer's own
        // ZelCanceledException; Wait() and Result wrap it in a TaskCanceledException. Started from inside a
        // transfer's callback, a form fails at once, as the layer refuses a transfer from there: waiting on it
        // would wait for the transfer that waits for the callback.

        public Task<TransferOutcome> DownloadAsync(
            long program, string path, IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken), bool backup = true, bool verify = true,
            bool restoreOnMismatch = false, bool keepPartial = false, Action<string> log = null)
        {
            return Later(cancellationToken, () => Download(program, path, progress, cancellationToken, backup, verify,
                                                           restoreOnMismatch, keepPartial, log));
        }

        public Task<TransferOutcome> DownloadGenericWholeAsync(
            int high, int middle, long low, string name, string path, IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken), bool backup = true, bool verify = true,
            bool restoreOnMismatch = false, bool keepPartial = false, Action<string> log = null)
        {
            return Later(cancellationToken, () => DownloadGenericWhole(
                high, middle, low, name, path, progress, cancellationToken, backup, verify, restoreOnMismatch,
                keepPartial, log));
        }

        public Task<TransferOutcome> DownloadStepwiseAsync(
            long program, string path, IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken), bool backup = true, bool verify = true,
            bool restoreOnMismatch = false, bool keepPartial = false, Action<string> log = null)
        {
            return Later(cancellationToken, () => DownloadStepwise(program, path, progress, cancellationToken, backup,
                                                                   verify, restoreOnMismatch, keepPartial, log));
        }

        public Task<TransferOutcome> DownloadGenericAsync(
            int high, int middle, long low, string name, string path, long? timeout = null,
            IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken),
            bool backup = true, bool verify = true, bool restoreOnMismatch = false, bool keepPartial = false,
            Action<string> log = null)
        {
            return Later(cancellationToken, () => DownloadGeneric(
                high, middle, low, name, path, timeout, progress, cancellationToken, backup, verify, restoreOnMismatch,
                keepPartial, log));
        }

        public Task<TransferOutcome> DownloadPartProgramAsync(
            long program, string path, long second = 0, long? start = null, bool longSegments = false,
            int? maxResends = null, IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken), bool backup = true, bool verify = true,
            bool restoreOnMismatch = false, bool keepPartial = false, Action<string> log = null)
        {
            return Later(cancellationToken, () => DownloadPartProgram(
                program, path, second, start, longSegments, maxResends, progress, cancellationToken, backup, verify,
                restoreOnMismatch, keepPartial, log));
        }

        public Task<TransferOutcome> DownloadScriptAsync(
            long program, IList<string> paths, long second = 0, int? maxResends = null,
            IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken),
            bool backup = true, bool verify = true, bool restoreOnMismatch = false, bool keepPartial = false,
            Action<string> log = null)
        {
            return Later(cancellationToken, () => DownloadScript(
                program, paths, second, maxResends, progress, cancellationToken, backup, verify, restoreOnMismatch,
                keepPartial, log));
        }

        public Task<TransferOutcome> DownloadMpxAsync(
            string path, IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken), bool backup = true, bool verify = true,
            bool restoreOnMismatch = false, bool keepPartial = false, Action<string> log = null)
        {
            return Later(cancellationToken, () => DownloadMpx(path, progress, cancellationToken, backup, verify,
                                                              restoreOnMismatch, keepPartial, log));
        }

        public Task<TransferOutcome> UploadAsync(long program, string path, IProgress<TransferProgress> progress = null,
                                                 CancellationToken cancellationToken = default(CancellationToken),
                                                 Action<string> log = null)
        {
            return Later(cancellationToken, () => Upload(program, path, progress, cancellationToken, log));
        }

        public Task<TransferOutcome> UploadGenericAsync(
            int high, int middle, long low, string name, string path, long? timeout = null,
            IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken),
            Action<string> log = null)
        {
            return Later(cancellationToken, () => UploadGeneric(high, middle, low, name, path, timeout, progress,
                                                                cancellationToken, log));
        }

        public Task<TransferOutcome> UploadWithHeaderAsync(
            long program, string path, IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken), Action<string> log = null)
        {
            return Later(cancellationToken, () => UploadWithHeader(program, path, progress, cancellationToken, log));
        }

        public Task<TransferOutcome> DownloadSequenceAsync(
            long program, string path, long second = 0, bool longSegments = false, long? timeout = null,
            IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken),
            bool backup = true, bool verify = true, bool restoreOnMismatch = false, bool keepPartial = false,
            Action<string> log = null)
        {
            return Later(cancellationToken, () => DownloadSequence(
                program, path, second, longSegments, timeout, progress, cancellationToken, backup, verify,
                restoreOnMismatch, keepPartial, log));
        }

        public Task<TransferOutcome> DownloadSequenceGenericAsync(
            int high, int middle, long low, string name, string path, long? timeout = null,
            IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken),
            bool backup = true, bool verify = true, bool restoreOnMismatch = false, bool keepPartial = false,
            Action<string> log = null)
        {
            return Later(cancellationToken, () => DownloadSequenceGeneric(
                high, middle, low, name, path, timeout, progress, cancellationToken, backup, verify, restoreOnMismatch,
                keepPartial, log));
        }

        public Task<TransferOutcome> UploadWholeAsync(
            long program, string path, IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken), Action<string> log = null)
        {
            return Later(cancellationToken, () => UploadWhole(program, path, progress, cancellationToken, log));
        }

        public Task<TransferOutcome> UploadGenericWholeAsync(
            int high, int middle, long low, string name, string path, IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken), Action<string> log = null)
        {
            return Later(cancellationToken, () => UploadGenericWhole(high, middle, low, name, path, progress,
                                                                     cancellationToken, log));
        }

        public Task<TransferOutcome> UploadSequenceAsync(
            long program, string path, bool split = false, IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken), Action<string> log = null)
        {
            return Later(cancellationToken, () => UploadSequence(program, path, split, progress, cancellationToken,
                                                                 log));
        }

        public Task<TransferOutcome> UploadSequenceGenericAsync(
            int high, int middle, long low, string name, string path, long? timeout = null, bool split = false,
            IProgress<TransferProgress> progress = null,
            CancellationToken cancellationToken = default(CancellationToken),
            Action<string> log = null)
        {
            return Later(cancellationToken, () => UploadSequenceGeneric(
                high, middle, low, name, path, timeout, split, progress, cancellationToken, log));
        }

        static Task<TransferOutcome> Later(CancellationToken token, Func<TransferOutcome> transfer)
        {
            if (HostCall.InCallback)
            {
                var refused = new TaskCompletionSource<TransferOutcome>();
                refused.SetException(new InvalidOperationException(
                    "a transfer cannot start from inside a transfer's callback"));
                return refused.Task;
            }
            return Task.Factory.StartNew(transfer, token, TaskCreationOptions.LongRunning, TaskScheduler.Default);
        }
    }

    /// <summary>A transfer stopped by its CancellationToken (or by an OperationCanceledException of one of its
    /// callbacks): the layer's code and the outcome, which says what the controller holds.</summary>
    [Serializable]
    public class ZelCanceledException : OperationCanceledException
    {
        public ZelCanceledException() { }
        public ZelCanceledException(string message) : base(message) { }
        public ZelCanceledException(string message, Exception innerException) : base(message, innerException) { }

        public ZelCanceledException(string call, int code, TransferOutcome outcome, CancellationToken token,
                                    Exception innerException)
            : base(ZelException.Describe(call, code, outcome, innerException, true), innerException, token)
        {
            Call = call;
            Code = code;
            Outcome = outcome;
        }

        protected ZelCanceledException(SerializationInfo info, StreamingContext context) : base(info, context)
        {
            Call = info.GetString("Call");
            Code = info.GetInt32("Code");
            Outcome = (TransferOutcome)info.GetValue("Outcome", typeof(TransferOutcome));
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Call", Call);
            info.AddValue("Code", Code);
            info.AddValue("Outcome", Outcome, typeof(TransferOutcome));
        }

        public string Call { get; private set; }
        /// <summary>The layer's result: ZH_ERR_STOPPED, or the transfer's when it had ended.</summary>
        public int Code { get; private set; }
        /// <summary>What the transfer did and what the controller holds.</summary>
        public TransferOutcome Outcome { get; private set; }
    }
}
