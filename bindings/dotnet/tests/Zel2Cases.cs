// Rows of the transfer layer's case table (ZEL2_CASES) through the Link methods: one download row per outcome
// token, each refusal before the first request, a stop by the CancellationToken, a file name outside ASCII, a
// process killed mid-transfer and settled by Recover, and uploads into targets of several kinds. The table says
// what the controller and the local file must hold afterwards; nothing here works that out.
//
// The simulator reads its settings once per process, so each row runs in a process of its own, in a fresh
// controller folder and state folder, with the row (and the table's blobs) handed over in a file.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using System.Web.Script.Serialization;
using Mono.Unix.Native;
using Zel2;

static partial class Zel2Tests
{
    static readonly JavaScriptSerializer Json = new JavaScriptSerializer { MaxJsonLength = int.MaxValue };

    static Dictionary<string, object> Map(object value) { return (Dictionary<string, object>)value; }
    static List<object> List(object value) { return ((object[])value).ToList(); }
    static long Number(object value) { return Convert.ToInt64(value); }
    static object Get(Dictionary<string, object> map, string key)
    {
        object value;
        return map.TryGetValue(key, out value) ? value : null;
    }

    // ---- Choosing the rows --------------------------------------------------------------------------------

    static void CaseRows()
    {
        string path = Environment.GetEnvironmentVariable("ZEL2_CASES");
        Expect(File.Exists(path), "the case table at ZEL2_CASES: " + path);
        var table = Map(Json.DeserializeObject(File.ReadAllText(path, Encoding.UTF8)));
        // A FIFO as the source is the layer's own code, which its C host runs.
        var downloads = List(table["downloads"]).Select(Map).Where(r => (string)Get(r, "source_kind") != "fifo")
            .ToList();
        var runs = new List<KeyValuePair<string, Dictionary<string, object>>>();
        // One row per outcome token (the token every outcome of the row names), a form not yet chosen first.
        var forms = new HashSet<string>();
        var tokens = new List<string>();
        foreach (var row in downloads)
        {
            string token = OnlyToken(row);
            if (token != null && !tokens.Contains(token))
                tokens.Add(token);
        }
        foreach (string token in tokens)
        {
            var rows = downloads.Where(r => OnlyToken(r) == token).ToList();
            var row = rows.FirstOrDefault(r => !forms.Contains((string)r["form"])) ?? rows[0];
            forms.Add((string)row["form"]);
            runs.Add(Run("row", row));
        }
        // Each refusal before the first request, a stop, and a name outside ASCII.
        foreach (var row in downloads.Where(r => (string)r["fault"] == "refused").GroupBy(r => (string)r["note"])
                     .Select(g => g.First()))
            runs.Add(Run("row", row));
        runs.Add(Run("row", downloads.First(r => (string)r["fault"] == "stop")));
        runs.Add(Run("row", downloads.First(r => r.ContainsKey("local_name") && (string)r["form"] == "SCRIPT")));
        // A kill whose intent record leaves something to settle: whatever it left differs from the end.
        var kill = List(table["kills"]).Select(Map).First(r => List(r["left"]).All(
            left => Json.Serialize(left) != Json.Serialize(Map(List(r["expect"])[0])["controller"])));
        runs.Add(Run("kill", kill));
        // Uploads into a FIFO, a folder, a name outside ASCII, a symbolic link, a hard link; failed ones; a
        // program that is not there.
        var uploads = List(table["uploads"]).Select(Map).ToList();
        foreach (string id in new[] { "upload-FILE-fifo", "upload-FILE-fifo-fails", "upload-FILE-directory",
                                      "upload-FILE-absent-wide",
                                      "upload-FILE-symlink", "upload-FILE-hardlink", "upload-FILE_ASYN-regular",
                                      "upload-FILE-regular-fails", "upload-FILE-regular-no-such-program" })
            runs.Add(Run("upload", uploads.Single(u => (string)u["id"] == id)));

        var wrong = new List<string>();
        foreach (var run in runs)
        {
            string folder = Path.Combine(work, "cases", (string)run.Value["id"]);
            System.IO.Directory.CreateDirectory(folder);
            var given = new Dictionary<string, object> {
                { "kind", run.Key }, { "row", run.Value },
                { "table", Without(table, "downloads", "kills", "uploads") } };
            File.WriteAllText(Path.Combine(folder, "row.json"), Json.Serialize(given), new UTF8Encoding(false));
            string failure = run.Key == "kill" ? Kill(folder, run.Value) : Child(folder, run.Value, "--row");
            if (failure != null)
                wrong.Add(run.Value["id"] + ": " + failure);
        }
        Expect(wrong.Count == 0, "every row's outcome:\n  " + string.Join("\n  ", wrong));
    }

    static KeyValuePair<string, Dictionary<string, object>> Run(string kind, Dictionary<string, object> row)
    {
        return new KeyValuePair<string, Dictionary<string, object>>(kind, row);
    }

    static Dictionary<string, object> Without(Dictionary<string, object> table, params string[] keys)
    {
        return table.Where(e => !keys.Contains(e.Key)).ToDictionary(e => e.Key, e => e.Value);
    }

    // The one token every outcome of a download row names, or null.
    static string OnlyToken(Dictionary<string, object> row)
    {
        var sets = List(row["expect"]).Select(e => List(Map(e)["holds"]).Cast<string>().ToList()).ToList();
        return sets.All(s => s.Count == 1 && s[0] == sets[0][0]) ? sets[0][0] : null;
    }

    // Runs this program on the row in a process of its own, with the simulator's settings of the row; the
    // failure it reports, or null.
    static string Child(string folder, Dictionary<string, object> row, string mode)
    {
        string program = System.Reflection.Assembly.GetExecutingAssembly().Location;
        var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                         "\"" + program + "\" \"" + folder + "\" " + mode + " row.json") {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true };
        start.EnvironmentVariables["ZEL2_SIM_DIR"] = Path.Combine(folder, "controller");
        start.EnvironmentVariables["ZEL2_STATE_DIR"] = Path.Combine(folder, "state");
        start.EnvironmentVariables["ZEL2_SIM_TRACE"] = Path.Combine(folder, "trace.txt");
        start.EnvironmentVariables["ZEL2_SIM_STORE"] = (string)Get(row, "store") ?? "close";
        start.EnvironmentVariables["ZEL2_SIM_FAULTS"] = (string)Get(row, "plan") ?? "";
        start.EnvironmentVariables["ZEL2_SIM_MEMORY"] = (Get(row, "memory") ?? 1L << 20).ToString();
        using (var process = Process.Start(start))
        {
            var errors = process.StandardError.ReadToEndAsync();
            string output = process.StandardOutput.ReadToEnd();
            process.WaitForExit();
            string verdict = output.Split('\n').LastOrDefault(l => l.StartsWith("row: "));
            if (mode == "--kill")
                return process.ExitCode == 128 + (int)Signum.SIGKILL ? null
                       : "not killed (exit " + process.ExitCode + "): " + output + errors.Result;
            if (process.ExitCode == 0 && verdict == "row: ok")
                return null;
            return (verdict ?? "no verdict (exit " + process.ExitCode + ")") + "\n" + errors.Result;
        }
    }

    // A stepwise download killed mid-way, what it left, then Recover in a second process.
    static string Kill(string folder, Dictionary<string, object> row)
    {
        string failure = Child(folder, row, "--kill");
        if (failure != null)
            return failure;
        var table = Map(Map(Json.DeserializeObject(File.ReadAllText(Path.Combine(folder, "row.json"))))["table"]);
        var lefts = List(row["left"]).Select(left => ControllerDiffers(Map(left), Map(table["blobs"]),
                                                                      Path.Combine(folder, "controller"))).ToList();
        if (lefts.All(left => left != null))
            return "left behind: " + string.Join("; or ", lefts);
        return Child(folder, row, "--recover");
    }

    // ---- Running one row, in its own process --------------------------------------------------------------

    static Dictionary<string, object> given, blobs;
    static long linkNumber, programNumber;
    static Dictionary<string, object> designation;

    static byte[] Blob(string name) { return Encoding.GetEncoding("latin1").GetBytes((string)blobs[name]); }

    // A source: a blob, or one the table describes by its size and the line it repeats.
    static byte[] Source(string name)
    {
        var made = (Dictionary<string, object>)Get((Dictionary<string, object>)Get(Map(given["table"]), "generated")
                                                   ?? new Dictionary<string, object>(), name);
        if (made == null)
            return Blob(name);
        byte[] line = Encoding.GetEncoding("latin1").GetBytes((string)made["line"]);
        var data = new byte[Number(made["size"])];
        for (int at = 0; at < data.Length; at++)
            data[at] = line[at % line.Length];
        return data;
    }

    static int RunRow(string mode, string file)
    {
        given = Map(Json.DeserializeObject(File.ReadAllText(Path.Combine(work, file), Encoding.UTF8)));
        var table = Map(given["table"]);
        var row = Map(given["row"]);
        blobs = Map(table["blobs"]);
        linkNumber = Number(table["link"]);
        programNumber = Number(table["program"]);
        designation = Map(table["designation"]);
        string failure;
        try
        {
            failure = mode == "--recover" ? Recovered(row)
                      : (string)given["kind"] == "upload" ? Uploaded(row) : Downloaded(row, mode == "--kill");
        }
        catch (Exception error)
        {
            failure = "unexpected: " + error;
        }
        Console.WriteLine(failure == null ? "row: ok" : "row: FAIL " + failure);
        return failure == null ? 0 : 1;
    }

    // The earlier programs, stored on another link than the transfer's, whose requests the plan counts.
    static void StoreEarlier(Dictionary<string, object> earlier)
    {
        var link = new Link(linkNumber == 0 ? 1 : 0);
        foreach (var entry in earlier)
        {
            if (entry.Key.StartsWith("gen-"))
                link.OpenDownloadGeneric(Number(designation["high"]), Number(designation["middle"]),
                                         Number(designation["low"]), (string)designation["name"]);
            else
                link.OpenDownload(long.Parse(entry.Key));
            byte[] data = Blob((string)entry.Value);
            for (int at = 0, n = 1; at < data.Length; at += 122, n++)
                link.WriteSegment(n, data.Skip(at).Take(122).ToArray());
            link.CloseDownload();
        }
    }

    // The local sources: the blobs as files (the last under the row's local name), one a folder for a local
    // read error, the last a device when the row says so.
    static List<string> Sources(Dictionary<string, object> row)
    {
        var paths = new List<string>();
        var names = List(row["sources"]).Cast<string>().ToList();
        long folderAt = row.ContainsKey("local_error") ? Number(row["local_error"]) : -1;
        for (int k = 0; k < names.Count; k++)
        {
            string name = k == names.Count - 1 && row.ContainsKey("local_name") ? (string)row["local_name"]
                                                                                 : names[k] + ".nc";
            string path = Path.Combine(work, "sources", name);
            System.IO.Directory.CreateDirectory(Path.GetDirectoryName(path));
            if (k == folderAt)
                System.IO.Directory.CreateDirectory(path);
            else if (k == names.Count - 1 && (string)Get(row, "source_kind") == "device")
                path = "/dev/zero";  // endless: refused once it passes what the segments can carry
            else
                File.WriteAllBytes(path, Source(names[k]));
            paths.Add(path);
        }
        return paths;
    }

    static TransferOutcome Download(Dictionary<string, object> row, List<string> paths,
                                    IProgress<TransferProgress> progress, CancellationToken token)
    {
        var link = new Link(linkNumber);
        var flags = row.ContainsKey("flags") ? List(row["flags"]).Cast<string>().ToList() : new List<string>();
        bool backup = !flags.Contains("no_backup"), verify = !flags.Contains("no_verify");
        bool restore = flags.Contains("restore_on_mismatch"), keep = flags.Contains("keep_partial");
        long second = row.ContainsKey("second") ? Number(row["second"]) : 0;
        long? start = row.ContainsKey("start") && Number(row["start"]) != 0 ? Number(row["start"]) : (long?)null;
        int high = (int)Number(designation["high"]), middle = (int)Number(designation["middle"]);
        long low = Number(designation["low"]), timeout = Number(Map(given["table"])["timeout"]);
        string name = (string)designation["name"];
        switch ((string)row["form"])
        {
            case "FILE":
                return link.Download(programNumber, paths[0], progress, token, backup, verify, restore, keep);
            case "GEN_FILE":
                return link.DownloadGenericWhole(high, middle, low, name, paths[0], progress, token, backup, verify,
                                                 restore, keep);
            case "FILE_ASYN":
                return link.DownloadStepwise(programNumber, paths[0], progress, token, backup, verify, restore, keep);
            case "GEN_FILE_ASYN":
                return link.DownloadGeneric(high, middle, low, name, paths[0], null, progress, token, backup, verify,
                                            restore, keep);
            case "GEN_FILE_ASYN_TIMEOUT":
                return link.DownloadGeneric(high, middle, low, name, paths[0], timeout, progress, token, backup,
                                            verify, restore, keep);
            case "PPP":
            case "PPP2":
            case "PPP_HSL":
            case "PPP_HSL2":
                return link.DownloadPartProgram(programNumber, paths[0], second, start,
                                                ((string)row["form"]).StartsWith("PPP_HSL"), null, progress, token,
                                                backup, verify, restore, keep);
            case "SCRIPT":
                return link.DownloadScript(programNumber, paths, second, null, progress, token, backup, verify,
                                           restore, keep);
            case "MPX":
                return link.DownloadMpx(paths[0], progress, token, backup, verify, restore, keep);
            case "SEQUENCE":
                return link.DownloadSequence(programNumber, paths[0], second, false, null, progress, token, backup,
                                             verify, restore, keep);
            case "GEN_SEQUENCE":
                return link.DownloadSequenceGeneric(high, middle, low, name, paths[0], null, progress, token, backup,
                                                    verify, restore, keep);
        }
        throw new ArgumentException("a form the binding does not offer: " + row["form"]);
    }

    static string Downloaded(Dictionary<string, object> row, bool kill)
    {
        StoreEarlier(Map(row["earlier"]));
        List<string> paths = Sources(row);
        var source = new CancellationTokenSource();
        long after = kill ? Number(row["kill_after"]) : row.ContainsKey("stop_after") ? Number(row["stop_after"]) : 0;
        var progress = new Direct<TransferProgress>(r => {
            if (after == 0 || r.Stage != TransferStage.Send || r.Segments < after)
                return;
            if (kill)
                Syscall.kill(Syscall.getpid(), Signum.SIGKILL);
            source.Cancel();
        });
        TransferOutcome outcome;
        bool zero = true;
        try
        {
            outcome = Download(row, paths, progress, source.Token);
        }
        catch (ZelException error)
        {
            outcome = error.Outcome;
            zero = false;
        }
        catch (ZelCanceledException error)
        {
            outcome = error.Outcome;
            zero = false;
        }
        if (kill)
            return "the transfer ended before the kill: " + outcome;
        if (outcome == null)
            return "no outcome";
        return Matches(row, outcome, zero);
    }

    static string Recovered(Dictionary<string, object> row)
    {
        TransferOutcome outcome;
        bool zero = true;
        try
        {
            outcome = new Link(linkNumber).Recover();
        }
        catch (ZelException error)
        {
            outcome = error.Outcome;
            zero = false;
        }
        return Matches(row, outcome, zero);
    }

    // Whether one of the outcomes the row allows is what came: the result, the token, the controller's files.
    static string Matches(Dictionary<string, object> row, TransferOutcome outcome, bool zero)
    {
        var misses = new List<string>();
        foreach (var allowed in List(row["expect"]).Select(Map))
        {
            var tokens = List(allowed["holds"]).Cast<string>().ToList();
            string miss = (bool)allowed["result_zero"] != zero ? "result " + (zero ? "0" : "not 0")
                          : !tokens.Contains(outcome.ControllerHolds)
                              ? "holds " + outcome.ControllerHolds + ", not " + string.Join("/", tokens)
                              : ControllerDiffers(Map(allowed["controller"]), blobs,
                                                  Environment.GetEnvironmentVariable("ZEL2_SIM_DIR"));
            if (miss == null)
                return null;
            misses.Add(miss);
        }
        return string.Join("; or ", misses) + " (" + outcome.ControllerHolds + ": " + outcome.Message + ")";
    }

    static string ControllerDiffers(Dictionary<string, object> expected, Dictionary<string, object> blobsOf,
                                    string folder)
    {
        foreach (var entry in expected)
        {
            var want = Map(entry.Value);
            string file = Path.Combine(folder, entry.Key);
            if ((string)want["holds"] == "absent")
            {
                if (File.Exists(file))
                    return entry.Key + " is there";
                continue;
            }
            byte[] data = Encoding.GetEncoding("latin1").GetBytes((string)blobsOf[(string)want["content"]]);
            byte[] wanted = data.Take((int)Number(want["length"])).ToArray();
            if (!File.Exists(file))
                return entry.Key + " is missing";
            if (!File.ReadAllBytes(file).SequenceEqual(wanted))
                return entry.Key + " differs from " + want["holds"] + " (" + want["content"] + ")";
        }
        return null;
    }

    // ---- Uploads ----------------------------------------------------------------------------------------------

    static string Uploaded(Dictionary<string, object> row)
    {
        string form = (string)row["form"];
        if ((bool)row["program"])
            StoreEarlier(new Dictionary<string, object> {
                { form.Contains("GEN") ? "gen-designated" : programNumber.ToString(), "upload" } });
        string target = Path.Combine(work, "local", row.ContainsKey("local_name") ? (string)row["local_name"] : "FILE");
        System.IO.Directory.CreateDirectory(Path.GetDirectoryName(target));
        string victim = Path.Combine(work, "victim"), other = Path.Combine(work, "other");
        byte[] old = Blob("upload-old");
        Task<byte[]> reader = null;
        switch ((string)row["target"])
        {
            case "regular":
                File.WriteAllBytes(target, old);
                Syscall.chmod(target, FilePermissions.S_IRUSR | FilePermissions.S_IWUSR);
                break;
            case "symlink":
                File.WriteAllBytes(victim, old);
                Syscall.symlink(victim, target);
                break;
            case "hardlink":
                File.WriteAllBytes(target, old);
                Syscall.link(target, other);
                break;
            case "directory":
                System.IO.Directory.CreateDirectory(target);
                break;
            case "fifo":
                Syscall.mkfifo(target, FilePermissions.S_IRUSR | FilePermissions.S_IWUSR);
                reader = Task.Factory.StartNew(() => {
                    using (var stream = new FileStream(target, FileMode.Open, FileAccess.Read))
                    using (var copy = new MemoryStream())
                    {
                        stream.CopyTo(copy);
                        return copy.ToArray();
                    }
                }, TaskCreationOptions.LongRunning);
                break;
        }
        bool zero = true;
        try
        {
            Upload(form, target);
        }
        catch (ZelException)
        {
            zero = false;
        }
        var expect = Map(row["expect"]);
        if ((bool)expect["result_zero"] != zero)
            return "result " + (zero ? "0" : "not 0");
        if (reader != null)
        {
            // A reader still waiting for a writer gets one that writes nothing.
            for (int tries = 0; !reader.IsCompleted && tries < 1000; tries++)
            {
                int fd = Syscall.open(target, OpenFlags.O_WRONLY | OpenFlags.O_NONBLOCK);
                if (fd >= 0)
                {
                    Syscall.close(fd);
                    break;
                }
                Thread.Sleep(10);
            }
            if (!reader.Wait(TimeSpan.FromMinutes(1)))
                return "the reader got no end";
            object wanted = Get(expect, "reader");
            byte[] expected = wanted == null ? new byte[0] : Blob((string)Map(wanted)["content"]);
            if (!reader.Result.SequenceEqual(expected))
                return "the reader got " + reader.Result.Length + " bytes, not " + expected.Length;
            if (Kind(target) != FilePermissions.S_IFIFO)
                return "the FIFO was replaced";
        }
        object file = Get(expect, "file");
        if (file is string && (string)file == "untouched")
        {
            if ((string)row["target"] == "directory" && !System.IO.Directory.Exists(target))
                return "the folder is gone";
            if ((string)row["target"] == "symlink")
            {
                if (Kind(target) != FilePermissions.S_IFLNK || !File.ReadAllBytes(victim).SequenceEqual(old))
                    return "the link or the file it names was changed";
            }
        }
        else if (file is Dictionary<string, object>)
        {
            if (!File.Exists(target) || !File.ReadAllBytes(target).SequenceEqual(Blob((string)Map(file)["content"])))
                return "FILE does not hold " + Map(file)["content"];
        }
        else if (expect.ContainsKey("file") && file == null && File.Exists(target))
        {
            return "FILE is there";
        }
        if (expect.ContainsKey("mode"))
        {
            Stat stat;
            Syscall.stat(target, out stat);
            if (((long)stat.st_mode & 0xFFF) != Number(expect["mode"]))
                return "FILE's mode is " + Convert.ToString((long)stat.st_mode & 0xFFF, 8);
        }
        object others = Get(expect, "other");
        if (others != null && !File.ReadAllBytes(other).SequenceEqual(Blob((string)Map(others)["content"])))
            return "the other hard link changed";
        return System.IO.Directory.GetFileSystemEntries(Path.GetDirectoryName(target))
                   .Any(e => Path.GetFileName(e).StartsWith(".")) ? "a part folder is left" : null;
    }

    // The kind of file at path, not following a link; 0 when there is none.
    static FilePermissions Kind(string path)
    {
        Stat stat;
        return Syscall.lstat(path, out stat) == 0 ? stat.st_mode & FilePermissions.S_IFMT : 0;
    }

    static TransferOutcome Upload(string form, string target)
    {
        var link = new Link(linkNumber);
        int high = (int)Number(designation["high"]), middle = (int)Number(designation["middle"]);
        long low = Number(designation["low"]), timeout = Number(Map(given["table"])["timeout"]);
        string name = (string)designation["name"];
        switch (form)
        {
            case "FILE": return link.UploadWhole(programNumber, target);
            case "GEN_FILE": return link.UploadGenericWhole(high, middle, low, name, target);
            case "FILE_ASYN": return link.Upload(programNumber, target);
            case "GEN_FILE_ASYN": return link.UploadGeneric(high, middle, low, name, target);
            case "GEN_FILE_ASYN_TIMEOUT": return link.UploadGeneric(high, middle, low, name, target, timeout);
            case "SEQUENCE": return link.UploadSequence(programNumber, target);
            case "GEN_SEQUENCE": return link.UploadSequenceGeneric(high, middle, low, name, target);
            case "FILE_NUMBER": return link.UploadWithHeader(programNumber, target);
        }
        throw new ArgumentException("a form the binding does not offer: " + form);
    }
}
