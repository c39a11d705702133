// zel2 for .NET: every export of zel2.dll (libzel2.so elsewhere) and of its transfer layer zel2host.dll
// (libzel2host.so) as a P/Invoke declaration, under its own name and with the headers' types: byte, ushort, uint
// and int for uint8_t, uint16_t, uint32_t and int32_t, byte[] for byte areas, ref and out for the addresses of
// single values and records, string for names and paths, IntPtr for the layer's pointers inside its records.
//
// Every declaration is stdcall, which the 32-bit DLLs export; 64-bit Windows and Linux ignore it. zel2's names and
// paths go over as ANSI strings, in the system's ANSI code page on Windows: a character that the code page cannot
// hold throws instead of being replaced by a look-alike. zel2host takes UTF-8 (Utf8Marshaler, Native.Utf8).
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Zel2
{
    /// <summary>The record that crosses the transport interface: capacity word, length word, message bytes.</summary>
    [CLSCompliant(false)]
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct MessageRecord
    {
        public ushort Capacity;
        public ushort Length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 128)]
        public byte[] Message;

        /// <summary>A record with its message area in place, as every call that takes one needs.</summary>
        public static MessageRecord Create()
        {
            return new MessageRecord { Message = new byte[Native.ZEL_REPLY_ROOM] };
        }
    }

    /// <summary>Filled by OpenDirectory and Directory: exactly 128 bytes.</summary>
    [CLSCompliant(false)]
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct DirectoryRecord
    {
        public ushort Capacity;
        public ushort Length;
        public byte Code;
        public byte Byte1;
        public byte Status;
        public byte Reserved;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 120)]
        public byte[] Entries;

        public static DirectoryRecord Create()
        {
            return new DirectoryRecord { Entries = new byte[120] };
        }
    }

    /// <summary>What a transfer of the layer moves (zel2host.h). Pointers are to zero-terminated UTF-8 text,
    /// which the caller keeps in unmanaged memory for the call (Native.Utf8).</summary>
    [CLSCompliant(false)]
    [StructLayout(LayoutKind.Sequential)]
    public struct Zel2HostTransfer
    {
        public uint Size;
        public uint Form;
        public uint Flags;
        public uint Program;
        public uint Second;
        public uint High;
        public uint Middle;
        public uint Low;
        public uint Timeout;
        public uint Start;
        public uint Resends;
        public uint PathCount;
        public IntPtr Name;
        public IntPtr Path;
        public IntPtr Paths;
    }

    /// <summary>Where a transfer is, as the layer's progress callback gets it.</summary>
    [CLSCompliant(false)]
    [StructLayout(LayoutKind.Sequential)]
    public struct Zel2HostProgress
    {
        public uint Size;
        public uint Stage;
        public uint Bytes;
        public uint TotalBytes;
        public uint Segments;
        public uint TotalSegments;
        public uint Resends;
        public uint Program;
    }

    /// <summary>The layer's progress callback, of the library's calling convention.</summary>
    [CLSCompliant(false)]
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate void Zel2HostProgressFn(IntPtr user, [In] ref Zel2HostProgress progress);

    /// <summary>The layer's log callback: one decision a line, UTF-8 (Native.FromUtf8).</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate void Zel2HostLogFn(IntPtr user, IntPtr line);

    /// <summary>A stop any thread may ask for with Zel2HostCancel. It must stay where it is for the whole
    /// transfer: keep it in unmanaged memory (Marshal.AllocHGlobal) and hand its address over.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct Zel2HostCancelToken
    {
        public int Level;
    }

    /// <summary>How the layer works: set by Zel2HostOptionsInit, then changed. Progress and Log are function
    /// pointers (Marshal.GetFunctionPointerForDelegate: keep the delegate alive for the call); Cancel is the
    /// address of a Zel2HostCancelToken.</summary>
    [CLSCompliant(false)]
    [StructLayout(LayoutKind.Sequential)]
    public struct Zel2HostOptions
    {
        public uint Size;
        public uint Flags;
        public uint AbsentStatus;
        public uint KeepBackups;
        public IntPtr StateDir;
        public IntPtr Progress;
        public IntPtr Log;
        public IntPtr User;
        public IntPtr Cancel;
    }

    /// <summary>What came of a transfer. Its text fields are zero-terminated UTF-8 (Native.FromUtf8).</summary>
    [CLSCompliant(false)]
    [StructLayout(LayoutKind.Sequential)]
    public struct Zel2HostOutcome
    {
        public uint Size;
        public uint Result;
        public uint Code;
        public uint Phase;
        public uint Stage;
        public uint Holds;
        public uint Bytes;
        public uint Segments;
        public uint Resends;
        public uint Stopped;
        public uint ReadBackKnown;
        public uint ReadBackSize;
        public uint Programs;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.ZH_TOKEN_ROOM)]
        public byte[] HoldsToken;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.ZH_SHA256_ROOM)]
        public byte[] SentSha256;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.ZH_SHA256_ROOM)]
        public byte[] ReadSha256;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.ZH_TEXT_ROOM)]
        public byte[] BackupPath;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.ZH_TEXT_ROOM)]
        public byte[] IntentPath;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.ZH_TEXT_ROOM)]
        public byte[] Message;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.ZH_TEXT_ROOM)]
        public byte[] Difference;

        /// <summary>An outcome with its size set and its text areas in place.</summary>
        public static Zel2HostOutcome Create()
        {
            return new Zel2HostOutcome {
                Size = (uint)Marshal.SizeOf(typeof(Zel2HostOutcome)),
                HoldsToken = new byte[Native.ZH_TOKEN_ROOM], SentSha256 = new byte[Native.ZH_SHA256_ROOM],
                ReadSha256 = new byte[Native.ZH_SHA256_ROOM], BackupPath = new byte[Native.ZH_TEXT_ROOM],
                IntentPath = new byte[Native.ZH_TEXT_ROOM], Message = new byte[Native.ZH_TEXT_ROOM],
                Difference = new byte[Native.ZH_TEXT_ROOM] };
        }
    }

    /// <summary>Hands a string to zel2host as zero-terminated UTF-8, whatever the ANSI code page:
    /// [MarshalAs(UnmanagedType.CustomMarshaler, MarshalTypeRef = typeof(Utf8Marshaler))].</summary>
    public sealed class Utf8Marshaler : ICustomMarshaler
    {
        static readonly Utf8Marshaler instance = new Utf8Marshaler();

        public static ICustomMarshaler GetInstance(string cookie) { return instance; }

        public IntPtr MarshalManagedToNative(object managed) { return Native.Utf8((string)managed); }
        public object MarshalNativeToManaged(IntPtr native) { return Native.FromUtf8(native); }
        public void CleanUpNativeData(IntPtr native) { Marshal.FreeHGlobal(native); }
        public void CleanUpManagedData(object managed) { }
        public int GetNativeDataSize() { return -1; }
    }

    /// <summary>Every export of zel2 and zel2host under its own name, with the headers' unsigned types (not
    /// CLS-compliant: the Link class is the CLS-compliant surface). In the assembly Zel2.Net.dll, the first use of
    /// any of them loads the library as Loader.Load() does: ZEL2_LIBRARY and ZEL2_TRANSPORT are honoured
    /// without a call of its own (Zel2Link.cs); this file alone leaves the loading to the runtime's search.</summary>
    [CLSCompliant(false)]
    public static partial class Native
    {
        /// <summary>zel2.dll on Windows; the runtime finds libzel2.so under this name elsewhere.</summary>
        public const string Library = "zel2";

        public const int ZEL_REPLY_ROOM = 128;
        public const ushort ZEL_OK = 0;
        public const ushort ZEL_ERR_COUNT = 4;
        public const ushort ZEL_BUSY = 6;
        public const ushort ZEL_REPEAT_SEGMENT = 7;
        public const ushort ZEL_LAST_SEGMENT = 15;
        public const ushort ZEL_ERR_SEGMENT = 25;
        public const ushort ZEL_MORE = 200;
        public const ushort ZEL_ERR_NEGATIVE = 253;
        public const ushort ZEL_SCRIPT_END = 300;
        public const ushort ZEL_ERR_TOO_MANY_SEGMENTS = 65530;
        public const ushort ZEL_ERR_REPLY = 65531;
        public const ushort ZEL_ERR_NO_TRANSFER = 65532;
        public const ushort ZEL_ERR_ARGUMENT = 65533;
        public const ushort ZEL_ERR_LOCAL_FILE = 65534;
        public const byte PHASE_HEADER_BLOCK = 0x05;
        public const byte PHASE_OPEN_DOWNLOAD = 0x3A;
        public const byte PHASE_SEGMENT = 0x3B;
        public const byte PHASE_CLOSE_DOWNLOAD = 0x3C;
        public const byte PHASE_OPEN_UPLOAD = 0x3D;
        public const byte PHASE_UPLOAD_SEGMENT = 0x3E;
        public const ushort ZEL_STEP_BOTH = 0;
        public const ushort ZEL_STEP_REQUEST = 1;
        public const ushort ZEL_STEP_REPLY = 2;
        public const ushort ZEL_MODE_FIRST = 0;
        public const ushort ZEL_MODE_CONTINUE = 1;
        public const ushort ZEL_MODE_ABORT = 2;
        public const ushort ZEL_MODE_OPEN = 3;
        public const ushort ZEL_MODE_CLOSE = 4;

        /// <summary>zel2host.dll on Windows; libzel2host.so.0 elsewhere (Zel2.Net.dll.config maps it).</summary>
        public const string HostLibrary = "zel2host";

        public const ushort ZH_ERR_EARLIER_UNKNOWN = 65529;
        public const ushort ZH_ERR_STOPPED = 65528;
        public const ushort ZH_ERR_DIFFERS = 65527;
        public const ushort ZH_ERR_REENTERED = 65526;
        public const ushort ZH_ERR_STATE = 65525;
        public const ushort ZH_ERR_NOT_SETTLED = 65524;
        public const uint ZH_FORM_FILE = 1;
        public const uint ZH_FORM_GEN_FILE = 2;
        public const uint ZH_FORM_FILE_ASYN = 3;
        public const uint ZH_FORM_GEN_FILE_ASYN = 4;
        public const uint ZH_FORM_GEN_FILE_ASYN_TIMEOUT = 5;
        public const uint ZH_FORM_PPP = 6;
        public const uint ZH_FORM_PPP2 = 7;
        public const uint ZH_FORM_PPP_HSL = 8;
        public const uint ZH_FORM_PPP_HSL2 = 9;
        public const uint ZH_FORM_SCRIPT = 10;
        public const uint ZH_FORM_MPX = 11;
        public const uint ZH_FORM_SEQUENCE = 12;
        public const uint ZH_FORM_GEN_SEQUENCE = 13;
        public const uint ZH_FORM_FILE_NUMBER = 14;
        public const uint ZH_LONG_SEGMENTS = 0x1;
        public const uint ZH_SPLIT = 0x2;
        public const uint ZH_TIMED = 0x4;
        public const uint ZH_NO_BACKUP = 0x1;
        public const uint ZH_NO_VERIFY = 0x2;
        public const uint ZH_RESTORE_ON_MISMATCH = 0x4;
        public const uint ZH_KEEP_PARTIAL = 0x8;
        public const uint ZH_STAGE_CHECK = 0;
        public const uint ZH_STAGE_BACKUP = 1;
        public const uint ZH_STAGE_SEND = 2;
        public const uint ZH_STAGE_VERIFY = 3;
        public const uint ZH_STAGE_SETTLE = 4;
        public const uint ZH_STAGE_DONE = 5;
        public const uint ZH_HOLDS_NONE = 0;
        public const uint ZH_HOLDS_VERIFIED = 1;
        public const uint ZH_HOLDS_UNVERIFIED = 2;
        public const uint ZH_HOLDS_UNCHANGED = 3;
        public const uint ZH_HOLDS_NOTHING_STORED = 4;
        public const uint ZH_HOLDS_STORED_DESPITE_ERROR = 5;
        public const uint ZH_HOLDS_STORED_DIFFERS = 6;
        public const uint ZH_HOLDS_RESTORED = 7;
        public const uint ZH_HOLDS_DELETED = 8;
        public const uint ZH_HOLDS_PARTIAL_KEPT = 9;
        public const uint ZH_HOLDS_UNKNOWN = 10;
        public const int ZH_TEXT_ROOM = 1024;
        public const int ZH_TOKEN_ROOM = 24;
        public const int ZH_SHA256_ROOM = 68;
        public const uint ZH_ALL_LINKS = 0xFFFFFFFF;

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadObjectReq(uint link, byte type, ushort first, ushort count);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadObjectSpecReq(uint link, byte type, byte extra, ushort first, ushort count);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadObjectResp(uint link, [In, Out] byte[] destination, ushort bytes);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteObjectReq(
            uint link, byte type, ushort first, ushort count, byte[] data, ushort bytes);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteObjectSpecReq(
            uint link, byte type, byte extra, ushort first, ushort count, byte[] data, ushort bytes);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteObjectResp(uint link, ref MessageRecord record);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadVarH(
            uint link, ushort first, ushort count, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadTool(
            uint link, ushort first, ushort count, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort InterpoState(
            uint link, ushort first, ushort count, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadObjectGr36(
            uint link, byte type, ushort first, ushort count, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadObjectVarious4(
            uint link, byte type, ushort first, ushort count, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadObjectAxis4(
            uint link, byte type, ushort first, ushort count, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadObjectVarious2(
            uint link, byte type, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadEndBlocDim(
            uint link, ushort first, ushort count, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadProgStatus(
            uint link, ushort first, ushort count, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadLadderVar(
            uint link, ushort kind, ushort first, ushort count, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteVarH(uint link, ushort first, ushort count, byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteTool(uint link, ushort first, ushort count, byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteObjectGr36(uint link, byte type, ushort first, ushort count, byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteObjectVarious4(
            uint link, byte type, ushort first, ushort count, byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteObjectAxis4(uint link, byte type, ushort first, ushort count, byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteObjectVarious2(uint link, byte type, byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteLadderVar(uint link, ushort kind, ushort first, ushort count, byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadLadderList(
            uint link, ushort count, byte[] items, [In, Out] byte[] destination, ushort step);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort OpenDirectory(
            uint link, ref DirectoryRecord record, uint parameter, out ushort count);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort Directory(uint link, ref DirectoryRecord record, out ushort count);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort CloseDirectory(uint link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadIden(uint link, ref MessageRecord record);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort InitPLC(uint link, byte parameter);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort StopPLC(uint link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort StartPLC(uint link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort InitNC(uint link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort StopNC(uint link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort StartNC(uint link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort Restitution(uint link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ZelDeleteFile(uint link, uint program);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DeleteGenFile(uint link, uint high, uint middle, uint low, string name);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadMemoryFree(uint link, out uint freeMemory, byte parameter);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort MemoryReserve(uint link, uint first, uint second);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteBloc(uint link, uint program, ushort address1, ushort address2, string text);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadBloc(
            uint link, uint program, ushort address1, ushort address2, [In, Out] byte[] buffer);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort OpenDownLoadSequence(uint link, uint program, uint second);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort OpenWriteGenFile(uint link, uint high, uint middle, uint low, string name);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteDownLoadSegment(uint link, ushort segment, ushort bytes, byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort WriteDownLoadSegmentLong(uint link, ushort segment, ushort bytes, byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort CloseDownLoadSequence(uint link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort CloseDownLoadSequenceTimeOut(uint link, uint timeout);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort OpenUpLoadSequence(uint link, uint program);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort OpenReadGenFile(uint link, uint high, uint middle, uint low, string name);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort OpenReadGenFileTimeOut(
            uint link, uint high, uint middle, uint low, string name, uint timeout);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadUpLoadSegReq(uint link, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadUpLoadSegResp(
            uint link, ref ushort segment, out ushort bytes, [In, Out] byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ReadUpLoadSegment(
            uint link, ref ushort segment, out ushort bytes, [In, Out] byte[] data);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort CloseUpLoadSequence(uint link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern IntPtr IncUINT16(ref ushort value);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadFile(uint link, uint program, string path);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadGenFile(
            uint link, ushort high, ushort middle, uint low, string name, string path);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort UpLoadFile(uint link, uint program, string path);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort UpLoadFileNumber(uint link, uint program, string path);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort UpLoadGenFile(
            uint link, ushort high, ushort middle, uint low, string name, string path);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort UpLoadFileAsyn(
            uint link, uint program, string path, ushort mode, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort UpLoadGenFileAsyn(
            uint link, ushort high, ushort middle, uint low, string name, string path,
            ushort mode, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort UpLoadGenFileAsynTimeOut(
            uint link, ushort high, ushort middle, uint low, string name, string path,
            ushort mode, ref ushort segment, uint timeout);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadFileAsyn(
            uint link, uint program, string path, ushort mode, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadGenFileAsyn(
            uint link, ushort high, ushort middle, uint low, string name, string path,
            ushort mode, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadGenFileAsynTimeOut(
            uint link, ushort high, ushort middle, uint low, string name, string path,
            ushort mode, ref ushort segment, uint timeout);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadPPPFile(
            uint link, uint program, uint second, string path, ushort mode, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadPPPFile2(
            uint link, uint program, uint second, string path, uint start, ushort mode, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadPPPFileHSL(
            uint link, uint program, uint second, string path, ushort mode, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadPPPFileHSL2(
            uint link, uint program, uint second, string path, uint start, ushort mode, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadPPPScript(
            uint link, uint program, uint second, string path, ushort mode, ref ushort segment);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort DownLoadFileMpx(uint link, string path);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort ZelStatusText(ushort code, [In, Out] byte[] text, ushort size);

        // ---- zel2host ----------------------------------------------------------------------------------------

        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern void Zel2HostOptionsInit(ref Zel2HostOptions options);

        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern void Zel2HostTransferInit(ref Zel2HostTransfer transfer);

        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort Zel2HostDownload(uint link, ref Zel2HostTransfer transfer,
                                                     ref Zel2HostOptions options, ref Zel2HostOutcome outcome);

        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort Zel2HostUpload(uint link, ref Zel2HostTransfer transfer,
                                                   ref Zel2HostOptions options, ref Zel2HostOutcome outcome);

        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort Zel2HostRecover(uint link, ref Zel2HostOptions options,
                                                    ref Zel2HostOutcome outcome);

        /// <summary>token: the address of a Zel2HostCancelToken that stays put for the transfer.</summary>
        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern void Zel2HostCancel(IntPtr token, int level);

        /// <summary>The token's text, static in the layer: read it with Marshal.PtrToStringAnsi.</summary>
        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern IntPtr Zel2HostHoldsToken(uint holds);

        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort Zel2HostStatusText(ushort code, [In, Out] byte[] text, ushort size);

        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern ushort Zel2HostWriteFile(
            [MarshalAs(UnmanagedType.CustomMarshaler, MarshalTypeRef = typeof(Utf8Marshaler))] string path,
            byte[] data, uint size, [In, Out] byte[] why, uint whySize);

        [DllImport(HostLibrary, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true, ExactSpelling = true)]
        public static extern uint Zel2HostVersion();

        /// <summary>text as zero-terminated UTF-8 in unmanaged memory (Marshal.FreeHGlobal frees it); null
        /// for null. Text with a zero character is refused: it would end the string early.</summary>
        public static IntPtr Utf8(string text)
        {
            if (text == null)
                return IntPtr.Zero;
            if (text.IndexOf('\0') >= 0)
                throw new ArgumentException("text with a zero character", "text");
            byte[] bytes = new UTF8Encoding(false, true).GetBytes(text);
            IntPtr native = Marshal.AllocHGlobal(bytes.Length + 1);
            Marshal.Copy(bytes, 0, native, bytes.Length);
            Marshal.WriteByte(native, bytes.Length, 0);
            return native;
        }

        /// <summary>Zero-terminated UTF-8 at an address; null for IntPtr.Zero.</summary>
        public static string FromUtf8(IntPtr text)
        {
            if (text == IntPtr.Zero)
                return null;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
                length++;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        /// <summary>A zero-terminated UTF-8 text field of a record.</summary>
        public static string FromUtf8(byte[] field)
        {
            int end = Array.IndexOf(field, (byte)0);
            return Encoding.UTF8.GetString(field, 0, end < 0 ? field.Length : end);
        }

    }
}
