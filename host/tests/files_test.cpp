// The layer's local files on a real file system: upload targets of every
// kind, sources that are not regular files, the atomic writer, intent records
// and backups.
#include "../files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel2host {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies by the string's length, not up to a terminator, so zero bytes inside the text survive.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A fresh folder for one test, removed with everything in it at the end.
class Scratch {
public:
    // TMPDIR counts only as an absolute path; otherwise the folder goes under /tmp. mkdtemp
    // overwrites the six X in place, which is why the pattern is a mutable string, and creates the
    // folder with mode 0700. If it fails, path_ stays empty.
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/zel2-files-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor. remove_all
    // deletes symbolic links themselves and does not follow them, which matters because several
    // tests plant links here. An empty path_ removes nothing.
    ~Scratch() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

    // The names in the folder, so that a test sees any part or folder left behind.
    std::set<std::string> names() const {
        // Lists one level only and does not descend into subfolders. Names that begin with a dot
        // are included, so a hidden temporary file shows up too. A set makes the comparison
        // independent of directory order.
        std::set<std::string> out;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
            out.insert(it->path().filename().string());
        return out;
    }

private:
    // Empty exactly when mkdtemp failed; the destructor relies on that.
    std::string path_;
};

// An ASSERT in here returns from this helper only; the calling test goes on with its next line.
void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    // open() cuts the mode by the umask: with a umask of 077, a wanted 0640 would become 0600. The
    // chmod sets the exact mode that later checks compare against.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A file that can't be read gives a marker text, so a comparison fails with something legible
// instead of dereferencing an empty result.
std::string contents(const std::string& path) {
    const auto bytes = readWhole(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
}

// Looks at the name itself, not at what a link points to. A failed lstat is reported as st_mode 0,
// which no existing file has because the type bits are never all zero; tests compare with 0 to
// show that nothing is there.
struct stat lstatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

// What the library does with the part: creates it and writes the upload.
void libraryWrites(const std::string& part, const std::string& text) {
    std::FILE* file = std::fopen(part.c_str(), "wb");
    ASSERT_NE(file, nullptr) << part;
    std::fwrite(text.data(), 1, text.size(), file);
    // fwrite may only fill the stdio buffer, so a write error can surface as late as the close.
    ASSERT_EQ(std::fclose(file), 0);
}

// Reads a FIFO whole on a thread of its own, as the program at its other end would.
class FifoReader {
public:
    // The thread's open blocks until a writer opens the FIFO, and its loop ends when the last
    // writer closes. Call finish() before the object goes away: destroying a std::thread that was
    // not joined terminates the process.
    explicit FifoReader(const std::string& path)
        : thread_([this, path] {
              const int fd = ::open(path.c_str(), O_RDONLY);
              if (fd < 0) return;
              char buffer[4096];
              ssize_t got = 0;
              while ((got = ::read(fd, buffer, sizeof buffer)) > 0) read_.append(buffer, static_cast<size_t>(got));
              ::close(fd);
          }) {}
    // read_ belongs to the thread until the join; reading it earlier would be a data race.
    std::string finish() {
        thread_.join();
        return read_;
    }

private:
    // Must stay declared before thread_. Members are initialised in declaration order, and the
    // thread may append to this string as soon as it starts.
    std::string read_;
    std::thread thread_;
};

// umask() can be read only by setting it, so the old value is put back at once. The mask is shared
// by the whole process: a file created by another thread between the two calls would get 022.
mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// ---- Upload targets ------------------------------------------------------------

struct UploadRow {
    // Printed by SCOPED_TRACE, so a failure in the shared loop names its row.
    const char* what;
    // Makes the target in the scratch folder; returns its path.
    std::function<std::string(const Scratch&)> make;
    bool accepted;      // prepare() takes it
    bool noted;         // with a note (a hard link)
    // Checks the target and its neighbours after a commit of "NEW" (or after the refusal).
    std::function<void(const Scratch&, const std::string&)> check;
};

// Each row gets its own scratch folder. make() builds the target, then prepare(), a simulated
// library write and commit() run, or the refusal is checked. Afterwards check() looks at the
// target, and the folder's names are compared with those from before the upload.
TEST(UploadTarget, EachKindOfTargetIsReplacedWrittenThroughOrRefused) {
    const mode_t mask = currentUmask();
    const std::vector<UploadRow> rows = {
        {"absent", [](const Scratch& s) { return s / "new.nc"; }, true, false,
         [mask](const Scratch&, const std::string& target) {
             EXPECT_EQ(contents(target), "NEW");
             // A new file gets the mode an ordinary create would give: with a umask of 022, 0666
             // becomes 0644.
             EXPECT_EQ(lstatOf(target).st_mode & 0777, 0666 & ~mask);
         }},
        {"regular, mode 0640 kept",
         [](const Scratch& s) {
             // 0640 differs from the 0644 that a new file gets under the common umask 022, so the
             // check can tell a kept mode from a default one.
             put(s / "old.nc", "OLD", 0640);
             return s / "old.nc";
         },
         true, false,
         [](const Scratch&, const std::string& target) {
             EXPECT_EQ(contents(target), "NEW");
             EXPECT_TRUE(S_ISREG(lstatOf(target).st_mode));
             // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so none
             // of them may appear on the replacement.
             EXPECT_EQ(lstatOf(target).st_mode & 07777, 0640u);
         }},
        {"regular, mode 0600 kept",
         [](const Scratch& s) {
             put(s / "secret.nc", "OLD", 0600);
             return s / "secret.nc";
         },
         true, false,
         [](const Scratch&, const std::string& target) {
             EXPECT_EQ(contents(target), "NEW");
             EXPECT_EQ(lstatOf(target).st_mode & 07777, 0600u);
         }},
        {"symbolic link to a file",
         [](const Scratch& s) {
             put(s / "real.nc", "OLD");
             // Both ends are checked afterwards: the link must not have been replaced by a file,
             // and the file behind it must not have been written through the link.
             EXPECT_EQ(::symlink((s / "real.nc").c_str(), (s / "link.nc").c_str()), 0);
             return s / "link.nc";
         },
         false, false,
         [](const Scratch& s, const std::string& target) {
             EXPECT_TRUE(S_ISLNK(lstatOf(target).st_mode));
             EXPECT_EQ(contents(s / "real.nc"), "OLD");
         }},
        {"symbolic link to nowhere",
         [](const Scratch& s) {
             // "planted" does not exist. A plain open with O_CREAT would follow the link and
             // create it, which the check below rules out.
             EXPECT_EQ(::symlink((s / "planted").c_str(), (s / "dangling.nc").c_str()), 0);
             return s / "dangling.nc";
         },
         false, false,
         [](const Scratch& s, const std::string& target) {
             EXPECT_TRUE(S_ISLNK(lstatOf(target).st_mode));
             EXPECT_EQ(lstatOf(s / "planted").st_mode, 0u) << "nothing is created through the link";
         }},
        {"hard link",
         [](const Scratch& s) {
             put(s / "first.nc", "OLD", 0640);
             EXPECT_EQ(::link((s / "first.nc").c_str(), (s / "second.nc").c_str()), 0);
             return s / "second.nc";
         },
         true, true,
         [](const Scratch& s, const std::string& target) {
             EXPECT_EQ(contents(target), "NEW");
             // A link count of 1 shows that the name now refers to a new file instead of the
             // shared one being overwritten. first.nc therefore keeps the old bytes, and prepare()
             // has to say so in its note.
             EXPECT_EQ(lstatOf(target).st_nlink, 1u);
             EXPECT_EQ(contents(s / "first.nc"), "OLD");
         }},
        {"a folder",
         [](const Scratch& s) {
             EXPECT_EQ(::mkdir((s / "folder").c_str(), 0755), 0);
             return s / "folder";
         },
         false, false,
         [](const Scratch&, const std::string& target) { EXPECT_TRUE(S_ISDIR(lstatOf(target).st_mode)); }},
        {"a folder that does not exist", [](const Scratch& s) { return s / "missing/new.nc"; }, false, false,
         [](const Scratch& s, const std::string&) { EXPECT_EQ(lstatOf(s / "missing").st_mode, 0u); }},
    };
    for (const UploadRow& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        const std::string target = row.make(scratch);
        // Taken after make(), so the row's own files, such as real.nc behind the link, count as
        // present from the start.
        const std::set<std::string> before = scratch.names();
        {
            // The inner scope ends the UploadTarget before the checks below, so whatever its
            // destructor has to clean up is gone when the names are read again.
            UploadTarget upload(target);
            std::string why;
            ASSERT_EQ(upload.prepare(why), row.accepted) << why;
            if (row.accepted) {
                EXPECT_EQ(!upload.note().empty(), row.noted) << upload.note();
                libraryWrites(upload.part(), "NEW");
                ASSERT_TRUE(upload.commit(why)) << why;
            } else {
                EXPECT_FALSE(why.empty());
            }
        }
        row.check(scratch, target);
        std::set<std::string> after = scratch.names();
        // The target's own name is taken out of both sets, because a commit may create it. For an
        // absent target, before is empty and after holds new.nc; both are empty once it is erased.
        // For "missing/new.nc" the erase finds nothing and changes nothing.
        after.erase(target.substr(scratch.path().size() + 1));
        std::set<std::string> expected = before;
        expected.erase(target.substr(scratch.path().size() + 1));
        EXPECT_EQ(after, expected) << "a part or its folder was left behind";
    }
}

TEST(UploadTarget, FifoGetsTheBytesAtCommitAndStaysAFifo) {
    Scratch scratch;
    const std::string fifo = scratch / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UploadTarget upload(fifo);
    std::string why;
    ASSERT_TRUE(upload.prepare(why)) << why;
    // The library has to be given some other path, or its own fopen would open the FIFO before the
    // upload is known to be whole.
    EXPECT_NE(upload.part(), fifo);
    libraryWrites(upload.part(), "NEW\nDATA\n");
    // Must start before the commit: a FIFO can't be opened for writing until someone has it open
    // for reading. A blocking open would wait here for good.
    FifoReader reader(fifo);
    ASSERT_TRUE(upload.commit(why)) << why;
    EXPECT_EQ(reader.finish(), "NEW\nDATA\n");
    EXPECT_TRUE(S_ISFIFO(lstatOf(fifo).st_mode));
    // The upload object is still alive here, so this also shows that the part never lay beside the
    // FIFO.
    EXPECT_EQ(scratch.names(), std::set<std::string>{"pipe"});
}

// No reader is started in this test, so it depends on neither prepare() nor the destructor waiting
// for one.
TEST(UploadTarget, FailedUploadLeavesTheFifoUntouched) {
    Scratch scratch;
    const std::string fifo = scratch / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        UploadTarget upload(fifo);
        std::string why;
        ASSERT_TRUE(upload.prepare(why)) << why;
        libraryWrites(upload.part(), "PARTIAL");
        // No commit: the upload failed. Opening the FIFO here would block: nothing may open it.
    }
    EXPECT_TRUE(S_ISFIFO(lstatOf(fifo).st_mode));
}

TEST(UploadTarget, StandardOutputGetsTheBytesAtCommit) {
    Scratch scratch;
    const std::string captured = scratch / "stdout";
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Text still in the stdio buffer would otherwise be flushed into the captured file after the
    // dup2 and spoil the comparison.
    std::fflush(stdout);
    // Keeps the real standard output open under another descriptor so that it can be restored
    // after the capture.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    // No assertion is made while standard output is redirected: its message would land in the
    // capture, and an ASSERT would return before the descriptor is restored. The result is kept
    // here and in why, and checked afterwards.
    bool committed = false;
    std::string why;
    {
        UploadTarget upload("-");
        if (upload.prepare(why)) {
            // The length is given because of the zero byte: B, I, N, NUL, CR and LF make 6, while
            // the plain literal would end after BIN. The CR LF pair shows that line ends pass
            // through unchanged.
            libraryWrites(upload.part(), std::string("BIN\0\r\n", 6));
            committed = upload.commit(why);
        }
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ASSERT_TRUE(committed) << why;
    EXPECT_EQ(contents(captured), std::string("BIN\0\r\n", 6));
}

// A file the user may not write is refused, as cp refuses it. Root may write
// any file, as cp may; the refusal is then shown by an unprivileged child.
TEST(UploadTarget, ReadOnlyFileIsRefusedAndKept) {
    Scratch scratch;
    // A folder of its own, so that the root branch below can hand it to the unprivileged user
    // without giving away the scratch folder.
    const std::string folder = scratch / "user";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/locked.nc";
    put(target, "OLD", 0444);
    // Returns a number so that it can serve as the child's exit status: 0 for the expected
    // refusal, 1 if the file was accepted, 2 if it was refused with some other message.
    const auto attempt = [&target]() {
        UploadTarget upload(target);
        std::string why;
        if (!upload.prepare(why)) return why.find("cannot be written") != std::string::npos ? 0 : 2;
        return 1;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), 0);
    } else {
        // mkdtemp made the folder 0700, so the unprivileged user could not reach anything below
        // it. 0711 lets that user pass through without listing it.
        ASSERT_EQ(::chmod(scratch.path().c_str(), 0711), 0);
        // The user owns the folder and could create and rename files in it, so the refusal must
        // come from the file's own mode 0444 and not from the folder.
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves by _exit on both paths. If it returned into the test, its copy of
        // scratch would delete the folder the parent still needs, and the test framework would run
        // on in two processes.
        if (child == 0) {
            // The group goes first: once setuid has given up root, the process may no longer
            // change its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            ::_exit(attempt());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: accepted, 2: refused for another reason, 3: no unprivileged user";
    }
    EXPECT_EQ(contents(target), "OLD");
}

TEST(UploadTarget, RootKeepsTheEarlierOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file another owner";
    Scratch scratch;
    const std::string target = scratch / "owned.nc";
    put(target, "OLD", 0640);
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    UploadTarget upload(target);
    std::string why;
    ASSERT_TRUE(upload.prepare(why)) << why;
    libraryWrites(upload.part(), "NEW");
    ASSERT_TRUE(upload.commit(why)) << why;
    // The part was created by root, so moving it into place alone would leave root as owner.
    // Owner, group and mode must each be carried over from the earlier file.
    const struct stat st = lstatOf(target);
    EXPECT_EQ(contents(target), "NEW");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Root may replace entries in /dev, so here the file's permissions do not stop a rename over the
// device.
TEST(UploadTarget, DevNullIsWrittenThroughNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root could replace /dev/null";
    const struct stat before = lstatOf("/dev/null");
    ASSERT_TRUE(S_ISCHR(before.st_mode));
    UploadTarget upload("/dev/null");
    std::string why;
    ASSERT_TRUE(upload.prepare(why)) << why;
    libraryWrites(upload.part(), "NEW");
    ASSERT_TRUE(upload.commit(why)) << why;
    const struct stat after = lstatOf("/dev/null");
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // The type alone would not reveal a new node put in its place. The same device number and the
    // same inode show that it is still the original entry.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Two uploads run over the same file. The first ends without a commit and the second has its
// commit refused; both must leave the old bytes and no part behind.
TEST(UploadTarget, FailedOrOverturnedUploadLeavesTheFileAsItWas) {
    Scratch scratch;
    const std::string target = scratch / "kept.nc";
    put(target, "OLD", 0640);
    {
        // The upload failed: no commit.
        UploadTarget upload(target);
        std::string why;
        ASSERT_TRUE(upload.prepare(why)) << why;
        libraryWrites(upload.part(), "PARTIAL");
    }
    EXPECT_EQ(contents(target), "OLD");
    EXPECT_EQ(scratch.names(), std::set<std::string>{"kept.nc"});
    {
        // While the upload ran, the file became a link: the commit refuses it.
        UploadTarget upload(target);
        std::string why;
        ASSERT_TRUE(upload.prepare(why)) << why;
        libraryWrites(upload.part(), "NEW");
        // prepare() saw a regular file, so its finding is out of date by the time of the commit.
        // The commit has to look at the target again to notice the link.
        ASSERT_EQ(::rename(target.c_str(), (scratch / "moved.nc").c_str()), 0);
        ASSERT_EQ(::symlink((scratch / "moved.nc").c_str(), target.c_str()), 0);
        EXPECT_FALSE(upload.commit(why));
        EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
    }
    EXPECT_TRUE(S_ISLNK(lstatOf(target).st_mode));
    EXPECT_EQ(contents(scratch / "moved.nc"), "OLD");
    // kept.nc is now the link and moved.nc the old file; a third name would be a forgotten part.
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"kept.nc", "moved.nc"}));
}

// ---- Sources -------------------------------------------------------------------

TEST(ReadSource, FifoIsReadOnceAndRefusedPastItsLimit) {
    // The default action of SIGPIPE would end the whole test process. Ignored, it makes write()
    // return -1 with EPIPE, which ends the writer's loop. The setting is process-wide and stays
    // after this test.
    std::signal(SIGPIPE, SIG_IGN);  // the writer below sees its reader go
    Scratch scratch;
    const std::string fifo = scratch / "source";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::size_t written;
        uint64_t limit;
        bool accepted;
    };
    // Exactly 1000 bytes pass a limit of 1000, and one more is refused. 300000 bytes against
    // 100000 is more than a pipe holds by default on Linux, so the writer is still busy when the
    // limit is reached.
    for (const Case& c : {Case{1000, 1000, true}, Case{1001, 1000, false}, Case{300000, 100000, false}}) {
        SCOPED_TRACE(c.written);
        // Opening for writing waits until readSource opens the other end, so the order in which
        // the two start doesn't matter. The captured references stay valid because the thread is
        // joined within the same pass of the loop.
        std::thread writer([&fifo, &c] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            const std::string data(c.written, 'x');
            std::size_t done = 0;
            while (done < data.size()) {
                const ssize_t got = ::write(fd, data.data() + done, data.size() - done);
                if (got <= 0) break;  // the reader stopped at its limit
                done += static_cast<std::size_t>(got);
            }
            ::close(fd);
        });
        Bytes bytes;
        std::string why;
        const bool read = readSource(fifo, c.limit, bytes, why);
        // Joined before the checks, since a thread left joinable at the end of the pass would
        // terminate the process.
        writer.join();
        EXPECT_EQ(read, c.accepted) << why;
        if (c.accepted) {
            EXPECT_EQ(bytes.size(), c.written);
        } else {
            EXPECT_NE(why.find("larger than"), std::string::npos) << why;
            // A refused source must not leave the part read so far for the caller to mistake for
            // the whole.
            EXPECT_TRUE(bytes.empty());
        }
    }
}

// A device has no useful size to ask for beforehand, so the limit has to be applied while reading;
// a read to the end would never return.
TEST(ReadSource, EndlessDeviceStopsAtTheLimit) {
    Bytes bytes;
    std::string why;
    EXPECT_FALSE(readSource("/dev/zero", 200000, bytes, why));
    EXPECT_NE(why.find("larger than 200000 bytes"), std::string::npos) << why;
}

TEST(ReadSource, RegularFilesAndWhatIsNoFile) {
    Scratch scratch;
    put(scratch / "small.nc", "%\nO1\n");
    put(scratch / "big.nc", std::string(5000, 'x'));
    ::mkdir((scratch / "folder").c_str(), 0755);
    struct Case {
        std::string path;
        uint64_t limit;
        bool accepted;
        const char* why;
    };
    // small.nc has 5 bytes: %, a newline, O, 1 and a newline. A limit of 5 therefore takes it and
    // 4 refuses it; big.nc with 5000 bytes against 4999 shows the same edge on a larger file.
    const std::vector<Case> cases = {
        {scratch / "small.nc", 5, true, ""},
        {scratch / "small.nc", 4, false, "larger than 4 bytes"},
        {scratch / "big.nc", 4999, false, "larger than 4999 bytes"},
        {scratch / "absent.nc", 100, false, "no such file"},
        {scratch / "none/absent.nc", 100, false, "does not exist"},
        {scratch / "folder", 100, false, "is a folder"},
        {"", 100, false, "no file named"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Bytes bytes;
        std::string why;
        EXPECT_EQ(readSource(c.path, c.limit, bytes, why), c.accepted) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        if (c.accepted) {
            // Holds because small.nc is the one file accepted in the table; a further accepted row
            // with other contents would need its own expected bytes.
            EXPECT_EQ(bytes, bytesOf("%\nO1\n"));
        }
    }
}

// ---- Private folders ---------------------------------------------------------------

TEST(PrivateFolder, OnlyTheUserReachesItAndItGoesWithItsFiles) {
    // Declared outside the scope so that the path can still be looked up after the PrivateFolder
    // is gone.
    std::string folder;
    {
        PrivateFolder made;
        std::string why;
        ASSERT_TRUE(made.make(why)) << why;
        folder = made.folder();
        EXPECT_EQ(lstatOf(folder).st_mode & 07777, 0700u);
        const std::string copy = made.add("source.nc", bytesOf("DATA"), why);
        ASSERT_FALSE(copy.empty()) << why;
        EXPECT_EQ(contents(copy), "DATA");
        // No permission bit for group or others may be set, whatever the owner's bits are.
        EXPECT_EQ(lstatOf(copy).st_mode & 0077, 0u);
        // A taken name gives back an empty path and leaves the first file's contents alone.
        EXPECT_TRUE(made.add("source.nc", bytesOf("AGAIN"), why).empty()) << "an existing name is never reopened";
        EXPECT_EQ(contents(copy), "DATA");
        // A name that would lead out of the folder is refused in the same way, with an empty path.
        EXPECT_TRUE(made.add("../escape", bytesOf("X"), why).empty());
        EXPECT_EQ(made.path("upload.part"), folder + "/upload.part");
    }
    // st_mode 0 means the lstat failed: the destructor removed the folder although source.nc was
    // still in it.
    EXPECT_EQ(lstatOf(folder).st_mode, 0u);
}

// ---- The atomic writer -------------------------------------------------------------

TEST(WriteAtomically, ReplacesRegularFilesAndRefusesEverythingElse) {
    Scratch scratch;
    put(scratch / "real.nc", "OLD", 0600);
    ASSERT_EQ(::symlink((scratch / "real.nc").c_str(), (scratch / "link.nc").c_str()), 0);
    ASSERT_EQ(::mkdir((scratch / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool written;
        const char* why;
    };
    // The first two are an existing and a new file. The others must be refused by what they are,
    // and for the pipe without a blocking open for writing, which would hang because nothing reads
    // it.
    for (const Case& c : {Case{"real.nc", true, ""}, Case{"fresh.nc", true, ""},
                          Case{"link.nc", false, "symbolic link"}, Case{"folder", false, "folder"},
                          Case{"pipe", false, "not a regular file"}}) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(writeAtomically(scratch / c.name, bytesOf("NEW"), why), c.written) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_EQ(contents(scratch / "real.nc"), "NEW");
    // The earlier mode 0600 outlives the replacement, although a newly created file would normally
    // be readable by more users.
    EXPECT_EQ(lstatOf(scratch / "real.nc").st_mode & 07777, 0600u);
    EXPECT_EQ(contents(scratch / "fresh.nc"), "NEW");
    EXPECT_TRUE(S_ISLNK(lstatOf(scratch / "link.nc").st_mode));
    EXPECT_TRUE(S_ISFIFO(lstatOf(scratch / "pipe").st_mode));
    // fresh.nc is the one name added; a temporary file left by a successful or refused write would
    // appear here.
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"real.nc", "link.nc", "folder", "pipe", "fresh.nc"}));
}

// ---- State folder, keys, backups -----------------------------------------------------

TEST(StateFolder, OptionThenSettingThenTheUsersFolder) {
    struct Case {
        const char* option;
        const char* setting;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // Going down the rows, the source tried first drops out and the next one decides. The option
    // and ZEL2_STATE_DIR are used as they stand, while XDG_STATE_HOME gets /zel2 added. A relative
    // XDG_STATE_HOME is passed over, so "relative" leads to the folder under HOME.
    const std::vector<Case> cases = {
        {"/opt/state", "/set", "/xdg", "/home/u", "/opt/state"},
        {nullptr, "/set", "/xdg", "/home/u", "/set"},
        {"", nullptr, "/xdg", "/home/u", "/xdg/zel2"},
        {nullptr, nullptr, "relative", "/home/u", "/home/u/.local/state/zel2"},
        {nullptr, nullptr, nullptr, "/home/u", "/home/u/.local/state/zel2"},
    };
    // A null value removes the variable, which is not the same as setting it to an empty text. The
    // 1 lets setenv overwrite an existing value.
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    const char* earlierHome = std::getenv("HOME");
    // Copied because the pointer from getenv may become invalid once the loop changes HOME.
    const std::string home = earlierHome != nullptr ? earlierHome : "";
    // Kept apart from the text so that a HOME that was not set at the start is unset again at the
    // end.
    const bool hadHome = earlierHome != nullptr;
    for (const Case& c : cases) {
        set("ZEL2_STATE_DIR", c.setting);
        set("XDG_STATE_HOME", c.xdg);
        set("HOME", c.home);
        std::string why;
        EXPECT_EQ(stateFolder(c.option, why), c.expected) << why;
    }
    ::unsetenv("ZEL2_STATE_DIR");
    ::unsetenv("XDG_STATE_HOME");
    set("HOME", hadHome ? home.c_str() : nullptr);
}

TEST(TargetKey, NamesStayInTheirFolder) {
    // For a numbered program the key comes from the number alone.
    EXPECT_EQ(targetKey(false, 1234, 0, 0, 0, nullptr), "program-1234");
    EXPECT_EQ(targetKey(true, 0, 1, 2, 3, nullptr), "file-01-02-03");
    // Each of the three numbers appears as two upper-case hex digits of its low byte, so 0x101
    // becomes 01. Letters, digits, underscore, hyphen and an inner dot stay readable.
    EXPECT_EQ(targetKey(true, 0, 0x101, 0xFF, 0x0A, "AB_c-1.nc"), "file-01-FF-0A-AB_c-1.nc");
    // The slashes become %2F, which leaves the dots harmlessly inside a single file name instead
    // of leading up a folder.
    EXPECT_EQ(targetKey(true, 0, 1, 2, 3, "../x/y"), "file-01-02-03-..%2Fx%2Fy");
    EXPECT_EQ(targetKey(true, 0, 1, 2, 3, "end."), "file-01-02-03-end%2E");
    // The percent sign is encoded too, as %25; otherwise a name that already contains %20 would
    // get the same key as one with a space.
    EXPECT_EQ(targetKey(true, 0, 1, 2, 3, "a b\n%"), "file-01-02-03-a%20b%0A%25");
    // Encoded in full, 300 slashes would take 900 characters, so the key has to be shortened.
    const std::string longKey = targetKey(true, 0, 1, 2, 3, std::string(300, '/').c_str());
    EXPECT_LE(longKey.size(), 160u);
    // The two names have the same length and differ only in their last character, so a shortened
    // key must still depend on the part that was cut off.
    EXPECT_NE(longKey, targetKey(true, 0, 1, 2, 3, (std::string(299, '/') + "x").c_str()));
}

TEST(SaveBackup, NamesAreUniqueAndOnlyTheNewestAreKept) {
    Scratch scratch;
    const std::string state = scratch / "state";
    std::vector<std::string> saved;
    for (int i = 0; i < 13; ++i) {
        std::string why;
        // The 10 is the number of backups to keep for this target, and pruning happens as part of
        // saving.
        const std::string path = saveBackup(state, 3, "program-7", bytesOf("copy " + std::to_string(i)), 10, why);
        ASSERT_FALSE(path.empty()) << why;
        saved.push_back(path);
    }
    // Thirteen quick saves can fall within the same millisecond, so the time alone would not keep
    // the names apart.
    EXPECT_EQ(std::set<std::string>(saved.begin(), saved.end()).size(), saved.size()) << "two backups, one name";
    const std::string folder = state + "/backups/link-3/program-7";
    EXPECT_EQ(saved.front().rfind(folder + "/", 0), 0u) << saved.front();
    const std::string name = saved.front().substr(folder.size() + 1);
    // The name starts with a time: eight digits, T at index 8, six digits, a dot at 15, three
    // digits and Z at 19, which makes 20 characters. Longer names are allowed. The checks use the
    // path text only, since pruning has already removed this file.
    ASSERT_GE(name.size(), 20u);
    EXPECT_EQ(name[8], 'T');
    EXPECT_EQ(name[15], '.');
    EXPECT_EQ(name[19], 'Z');
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        // 13 saved less 10 kept leaves 3 to go: indexes 0 to 2 are gone, and 3 to 12 still hold
        // their own text.
        if (i < 3) {
            EXPECT_EQ(lstatOf(saved[i]).st_mode, 0u) << "the oldest go";
        } else {
            EXPECT_EQ(contents(saved[i]), "copy " + std::to_string(i));
        }
    }
    Scratch other;
    std::string why;
    // A target key that would climb out of the backup folder is refused, shown by the empty path.
    EXPECT_TRUE(saveBackup(state, 3, "../escape", bytesOf("x"), 10, why).empty());
}

// ---- Intent records --------------------------------------------------------------------

TEST(Intent, HostileNameRoundTripsAndCannotForgeALine) {
    Scratch scratch;
    const std::string state = scratch / "state";
    Intent intent;
    intent.link = 4;
    intent.designated = true;
    intent.high = 1;
    intent.middle = 2;
    intent.low = 255;
    // Written unencoded, the line breaks would put the lines earlier=none and link=9 into the
    // record. The %41 must come back as these three characters and not as A, so the percent sign
    // itself needs encoding.
    intent.name = "x\nearlier=none\nlink=9\r%41=\x7f\x01 end";
    intent.earlier = "backup";
    // No such file is created in this test, so a record has to be listed whether or not its backup
    // exists.
    intent.backupPath = state + "/backups/link-4/file-01-02-FF-x/20270104T013000.123Z";
    intent.what = "download of Aufträge/軸12.nc\n2048 bytes";
    const Bytes image = bytesOf(std::string("%\0\nO1\n", 6));
    std::string why;
    // writeIntent fills in path and imagePath of the intent it is given; the checks below use
    // both.
    ASSERT_TRUE(writeIntent(state, intent, image, why)) << why;
    EXPECT_FALSE(intent.path.empty());
    EXPECT_EQ(readWhole(intent.imagePath), image);

    // Copied after the first write, so it starts with the first record's paths. The second write
    // must replace them, or both records would share one file.
    Intent second = intent;
    second.designated = false;
    second.program = 1234;
    second.name.clear();
    second.earlier = "none";
    second.backupPath.clear();
    ASSERT_TRUE(writeIntent(state, second, bytesOf("B"), why)) << why;
    EXPECT_NE(second.path, intent.path);

    std::vector<std::string> problems;
    const std::vector<Intent> found = listIntents(state, 4, false, problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(found.size(), 2u);
    // Relies on the records coming back in the order they were written. The second one still
    // carries the high, middle and low copied from the first, and these are expected back even
    // though it names a numbered program.
    for (const auto& [read, written] : {std::pair{found[0], intent}, std::pair{found[1], second}}) {
        EXPECT_EQ(read.link, written.link);
        EXPECT_EQ(read.designated, written.designated);
        EXPECT_EQ(read.program, written.program);
        EXPECT_EQ(read.high, written.high);
        EXPECT_EQ(read.middle, written.middle);
        EXPECT_EQ(read.low, written.low);
        EXPECT_EQ(read.name, written.name);
        EXPECT_EQ(read.earlier, written.earlier);
        EXPECT_EQ(read.backupPath, written.backupPath);
        EXPECT_EQ(read.what, written.what);
        EXPECT_EQ(read.path, written.path);
        EXPECT_EQ(read.imagePath, written.imagePath);
    }
    EXPECT_TRUE(listIntents(state, 9, false, problems).empty()) << "the name forged no record of link 9";
    // With the third argument true the link number is not used as a filter: 0 is passed, yet both
    // records of link 4 are found.
    EXPECT_EQ(listIntents(state, 0, true, problems).size(), 2u);

    // Removing a record takes its image file along, so no copy of the program stays behind without
    // a record.
    removeIntent(found[0]);
    EXPECT_EQ(lstatOf(found[0].imagePath).st_mode, 0u);
    EXPECT_EQ(listIntents(state, 4, false, problems).size(), 1u);
    removeIntent(found[1]);
    EXPECT_TRUE(listIntents(state, 0, true, problems).empty());
    // The same list went through each listIntents call, so one problem reported along the way
    // would show here.
    EXPECT_TRUE(problems.empty());
}

TEST(Intent, DamagedOrMisplacedRecordsAreSkippedWithAProblem) {
    Scratch scratch;
    const std::string state = scratch / "state";
    Intent good;
    good.link = 2;
    good.program = 5;
    good.earlier = "unknown";
    std::string why;
    // Has to come before the damaged files: writing the good record creates the link-2 folder they
    // are put into.
    ASSERT_TRUE(writeIntent(state, good, bytesOf("IMG"), why)) << why;
    const std::string folder = state + "/intents/link-2/";
    // Each file breaks one rule: a has no header, b lacks earlier, c gives earlier an unknown
    // value, d repeats link, e names link 3 inside the folder of link 2, f ends in half a percent
    // escape, and g lacks the final newline, as a record cut off while being written would.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"a.intent", "not a record\n"},
        {"b.intent", "zel2-intent 1\nlink=2\ndesignated=0\nprogram=5\n"},
        {"c.intent", "zel2-intent 1\nlink=2\ndesignated=0\nprogram=5\nearlier=maybe\n"},
        {"d.intent", "zel2-intent 1\nlink=2\nlink=3\ndesignated=0\nprogram=5\nearlier=none\n"},
        {"e.intent", "zel2-intent 1\nlink=3\ndesignated=0\nprogram=5\nearlier=none\n"},
        {"f.intent", "zel2-intent 1\nlink=2\ndesignated=0\nprogram=5\nearlier=none\nname=%4\n"},
        {"g.intent", "zel2-intent 1\nlink=2\ndesignated=0\nprogram=5\nearlier=none"},
    };
    for (const auto& [name, text] : bad) put(folder + name, text, 0600);
    std::vector<std::string> problems;
    const std::vector<Intent> found = listIntents(state, 2, false, problems);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, good.path);
    EXPECT_EQ(found[0].earlier, "unknown");
    // One problem for each damaged file, seven in all: a bad record is reported and neither hides
    // the good one nor stops the listing.
    EXPECT_EQ(problems.size(), bad.size());
}

}  // namespace
}  // namespace zel2host
