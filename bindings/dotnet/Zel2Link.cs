// A small idiomatic layer over Zel2.Native: exceptions instead of status codes, byte[] and string in and out,
// a directory enumerator, and transfers with a progress callback.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;

namespace Zel2
{
    /// <summary>A call that did not succeed: its code, ZelStatusText's words, and for a transfer the phase.</summary>
    public class ZelException : Exception
    {
        public string Call { get; private set; }
        public ushort Code { get; private set; }
        public string Text { get; private set; }
        /// <summary>The PHASE_ mark of a failing transfer step, or null.</summary>
        public byte? Phase { get; private set; }
        /// <summary>The step's own code: the low byte when a phase is marked, else the code.</summary>
        public ushort Status { get; private set; }

        public ZelException(string call, ushort code, bool phased)
            : base(string.Format("{0}: {1} (code {2}, 0x{2:X4})", call, Link.StatusText(code), code))
        {
            Call = call;
            Code = code;
            Text = Link.StatusText(code);
            byte mark = (byte)(code >> 8);
            bool known = mark == Native.PHASE_HEADER_BLOCK || (mark >= Native.PHASE_OPEN_DOWNLOAD
                                                               && mark <= Native.PHASE_UPLOAD_SEGMENT);
            Phase = phased && known ? (byte?)mark : null;
            Status = Phase.HasValue ? (ushort)(code & 0xFF) : code;
        }
    }

    /// <summary>One progress report: segments and bytes moved, the file's size (0 for uploads), done.</summary>
    public struct TransferProgress
    {
        public int Segments;
        public long Bytes;
        public long Total;
        public bool Done;
    }

    /// <summary>One link to a controller. Make one call at a time per link.</summary>
    public sealed class Link
    {
        const int SegmentBytes = 122;
        readonly uint handle;

        public Link(uint handle)
        {
            this.handle = handle;
        }

        public uint Handle { get { return handle; } }

        public static string StatusText(ushort code)
        {
            var text = new byte[128];
            int length = Native.ZelStatusText(code, text, (ushort)text.Length);
            if (length >= text.Length)
            {
                text = new byte[length + 1];
                Native.ZelStatusText(code, text, (ushort)text.Length);
            }
            return Encoding.ASCII.GetString(text, 0, length);
        }

        static void Check(string call, ushort code, bool phased = false)
        {
            if (code != Native.ZEL_OK)
                throw new ZelException(call, code, phased);
        }

        /// <summary>ReadIden: the identification reply's bytes, in the controller's layout.</summary>
        public byte[] Identify()
        {
            var record = MessageRecord.Create();
            Check("ReadIden", Native.ReadIden(handle, ref record));
            var reply = new byte[Math.Min((int)record.Length, 24)];
            Array.Copy(record.Message, reply, reply.Length);
            return reply;
        }

        public void StopPlc() { Check("StopPLC", Native.StopPLC(handle)); }
        public void StartPlc() { Check("StartPLC", Native.StartPLC(handle)); }
        public void StopNc() { Check("StopNC", Native.StopNC(handle)); }
        public void StartNc() { Check("StartNC", Native.StartNC(handle)); }

        /// <summary>H variables first to first + count - 1, signed 32-bit (ReadVarH, four per call).</summary>
        public int[] ReadH(ushort first, int count)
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

        public void WriteH(ushort first, params int[] values)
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
        static void HNumbers(ushort first, int count)
        {
            if (count < 0 || first + count - 1 > ushort.MaxValue)
                throw new ArgumentOutOfRangeException(
                    "count", string.Format("H{0} to H{1} lie beyond H65535", first, first + count - 1));
        }

        /// <summary>The directory's entries, 8 bytes each; the listing is closed when the loop ends, and when
        /// the open or a batch fails, as the command-line tool does.</summary>
        public IEnumerable<byte[]> Directory(uint parameter = 0)
        {
            var record = DirectoryRecord.Create();
            ushort count;
            ushort opened = Native.OpenDirectory(handle, ref record, parameter, out count);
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

        public void Delete(uint program) { Check("ZelDeleteFile", Native.ZelDeleteFile(handle, program)); }

        public uint MemoryFree()
        {
            uint free;
            Check("ReadMemoryFree", Native.ReadMemoryFree(handle, out free, 0));
            return free;
        }

        /// <summary>ReadBloc: the block's text.</summary>
        public string ReadBlock(uint program, ushort address1 = 0, ushort address2 = 0)
        {
            var buffer = new byte[128];
            Check("ReadBloc", Native.ReadBloc(handle, program, address1, address2, buffer));
            int length = Array.IndexOf(buffer, (byte)0);
            return Encoding.Default.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }

        /// <summary>DownLoadFile: the file's bytes as they are, "%" header line included. Returns at the end.</summary>
        public void Download(uint program, string path)
        {
            Check("DownLoadFile", Native.DownLoadFile(handle, program, path), true);
        }

        /// <summary>DownLoadFileAsyn, one segment per call: leaves the "%" header line out.</summary>
        public void DownloadStepwise(uint program, string path, Action<TransferProgress> progress = null)
        {
            long total = new FileInfo(path).Length;
            int segments = Stepwise("DownLoadFileAsyn", total, false, progress,
                                    (ushort mode, ref ushort segment) => Native.DownLoadFileAsyn(
                                        handle, program, path, mode, ref segment));
            Done(progress, segments, total, total);
        }

        /// <summary>DownLoadGenFileAsyn: a generic file, its bytes unchanged.</summary>
        public void DownloadGeneric(ushort high, ushort middle, uint low, string name, string path,
                                    Action<TransferProgress> progress = null)
        {
            long total = new FileInfo(path).Length;
            int segments = Stepwise("DownLoadGenFileAsyn", total, false, progress,
                                    (ushort mode, ref ushort segment) => Native.DownLoadGenFileAsyn(
                                        handle, high, middle, low, name, path, mode, ref segment));
            Done(progress, segments, total, total);
        }

        /// <summary>UpLoadFileAsyn into path + ".part", which replaces path only when the whole program came.</summary>
        public void Upload(uint program, string path, Action<TransferProgress> progress = null)
        {
            UploadThroughPart("UpLoadFileAsyn", path, progress,
                              (string part, ushort mode, ref ushort segment) => Native.UpLoadFileAsyn(
                                  handle, program, part, mode, ref segment));
        }

        /// <summary>UpLoadGenFileAsyn: a generic file, through path + ".part" as Upload.</summary>
        public void UploadGeneric(ushort high, ushort middle, uint low, string name, string path,
                                  Action<TransferProgress> progress = null)
        {
            UploadThroughPart("UpLoadGenFileAsyn", path, progress,
                              (string part, ushort mode, ref ushort segment) => Native.UpLoadGenFileAsyn(
                                  handle, high, middle, low, name, part, mode, ref segment));
        }

        delegate ushort UploadStep(string part, ushort mode, ref ushort segment);

        static void UploadThroughPart(string call, string path, Action<TransferProgress> progress, UploadStep step)
        {
            string part = path + ".part";
            int segments;
            try
            {
                segments = Stepwise(call, 0, true, progress,
                                    (ushort mode, ref ushort segment) => step(part, mode, ref segment));
                if (File.Exists(path))
                    File.Replace(part, path, null);
                else
                    File.Move(part, path);
            }
            catch
            {
                // Whatever failed, the transfer or the rename, path keeps what it held and no .part is left.
                File.Delete(part);
                throw;
            }
            Done(progress, segments, new FileInfo(path).Length, 0);
        }

        delegate ushort Step(ushort mode, ref ushort segment);

        // First call, then continue while ZEL_MORE. An exception thrown by the progress callback aborts the
        // transfer, so that the close request goes out and the library's local file is closed.
        static int Stepwise(string call, long total, bool upload, Action<TransferProgress> progress, Step step)
        {
            ushort segment = 0;
            ushort mode = Native.ZEL_MODE_FIRST;
            ushort code;
            while ((code = step(mode, ref segment)) == Native.ZEL_MORE)
            {
                mode = Native.ZEL_MODE_CONTINUE;
                if (progress == null)
                    continue;
                long bytes = (long)segment * SegmentBytes;
                try
                {
                    progress(new TransferProgress {
                        Segments = segment, Bytes = total > 0 ? Math.Min(bytes, total) : bytes, Total = total });
                }
                catch
                {
                    ushort ignored = 0;
                    step(Native.ZEL_MODE_ABORT, ref ignored);
                    throw;
                }
            }
            if (code == Native.ZEL_ERR_LOCAL_FILE && upload && mode == Native.ZEL_MODE_FIRST)
            {
                // A first upload call whose local file cannot be created leaves the sequence open: close it.
                // (A later call that fails to write has closed it already.)
                ushort ignored = 0;
                step(Native.ZEL_MODE_ABORT, ref ignored);
            }
            Check(call, code, true);
            return segment;
        }

        static void Done(Action<TransferProgress> progress, int segments, long bytes, long total)
        {
            if (progress != null)
                progress(new TransferProgress { Segments = segments, Bytes = bytes, Total = total, Done = true });
        }
    }
}
