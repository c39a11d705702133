// zel2 for .NET: every export of zel2.dll (libzel2.so elsewhere) as a P/Invoke declaration, under its own
// name and with the header's types: byte, ushort and uint for uint8_t, uint16_t and uint32_t, byte[] for byte
// areas, ref and out for the addresses of single values and records, string for names and paths.
//
// Every declaration is stdcall, which the 32-bit zel2.dll exports; 64-bit Windows and Linux ignore it. Names
// and paths go over as ANSI strings, in the system's ANSI code page on Windows: a character that the code page
// cannot hold throws instead of being replaced by a look-alike.
using System;
using System.Runtime.InteropServices;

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

    /// <summary>Every export under its own name, with the header's unsigned types (not CLS-compliant: the
    /// Link class is the CLS-compliant surface).</summary>
    [CLSCompliant(false)]
    public static class Native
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

    }
}
