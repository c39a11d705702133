#include "settle.hpp"

#include "remote.hpp"

namespace zel2host {

namespace {

std::string sizeText(std::size_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

std::string backupNote(LinkHandle link, const Target& target, const Earlier& earlier) {
    if (earlier.kind != Earlier::Kind::Backup) return "";
    return "; the earlier copy is kept in " + earlier.path +
           " (restore it with: " + target.restoreCommand(link, earlier.path) + ")";
}

// Puts the backup back, byte for byte through the download sequence, and
// reads it back once more.
Settled restore(LinkHandle link, const Target& target, const Earlier& earlier, Session& session, uint32_t program,
                Settled settled) {
    const std::string what = target.describe();
    const StatusCode written = writeBack(link, target, earlier.bytes, session, program);
    if (written != 0) {
        settled.holds = ZH_HOLDS_UNKNOWN;
        settled.code = written;
        settled.keepIntent = true;
        settled.message = "restoring " + what + " failed: " + statusText(written) + backupNote(link, target, earlier);
        session.log(settled.message);
        return settled;
    }
    ReadBack check = readBack(link, target, session, ZH_STAGE_SETTLE, 2, earlier.bytes.size(), program);
    if (check.found == Found::Present && check.bytes == earlier.bytes) {
        settled.holds = ZH_HOLDS_RESTORED;
        settled.readKnown = true;
        settled.read = std::move(check.bytes);
        settled.message = what + " is the earlier copy again: restored from " + earlier.path + " and verified";
        session.log("restored " + what + " from " + earlier.path);
        return settled;
    }
    settled.holds = ZH_HOLDS_UNKNOWN;
    settled.keepIntent = true;
    settled.code = check.found == Found::Failed ? check.code : StatusCode{0};
    if (check.found == Found::Present || check.found == Found::Absent) {
        settled.readKnown = true;
        settled.read = std::move(check.bytes);
    }
    settled.message = what + " was restored, but " +
                      (check.found == Found::Failed    ? "reading it back failed: " + statusText(check.code)
                       : check.found == Found::Stopped ? std::string("its check was stopped")
                                                       : std::string("it reads back differently")) +
                      backupNote(link, target, earlier);
    session.log(settled.message);
    return settled;
}

}  // namespace

Settled verify(LinkHandle link, const Target& target, const Earlier& earlier, const Bytes& image, Session& session,
               uint32_t program) {
    Settled settled;
    const std::string what = target.describe();
    ReadBack read = readBack(link, target, session, ZH_STAGE_VERIFY, 1, image.size(), program);
    if (read.found == Found::Failed || read.found == Found::Stopped) {
        settled.holds = ZH_HOLDS_UNVERIFIED;
        settled.code = read.code;
        settled.stopped = read.found == Found::Stopped;
        settled.message =
            read.found == Found::Stopped
                ? "the download of " + what + " went through; its verification was stopped"
                : "the download of " + what + " went through, but reading it back failed: " + statusText(read.code);
        session.log(settled.message);
        return settled;
    }
    settled.readKnown = true;
    settled.read = std::move(read.bytes);
    if (read.found == Found::Present && settled.read == image) {
        settled.holds = ZH_HOLDS_VERIFIED;
        settled.message = what + " holds the " + sizeText(image.size()) + " sent: verified";
        session.log("verified: " + what + " holds the " + sizeText(image.size()) + " sent");
        return settled;
    }
    settled.differs = true;
    settled.difference = firstDifference(image, settled.read);
    const bool earlierOne =
        earlier.kind == Earlier::Kind::Backup && read.found == Found::Present && settled.read == earlier.bytes;
    const bool absentNow = read.found == Found::Absent;
    if (session.flag(ZH_RESTORE_ON_MISMATCH) && !earlierOne) {
        session.log("stored, but differs: " + what + " (" + settled.difference + "); undoing it as asked");
        Settled undone = settle(link, target, earlier, &image, session, program);
        undone.differs = true;
        undone.difference = settled.difference;
        undone.message =
            "the download of " + what + " reported success, but it read back differently; " + undone.message;
        return undone;
    }
    if (earlierOne) {
        settled.holds = ZH_HOLDS_UNCHANGED;
        settled.message = "the download of " + what + " reported success, but " + what + " is still the earlier one";
    } else {
        settled.holds = ZH_HOLDS_STORED_DIFFERS;
        settled.message = absentNow
                              ? "the download of " + what + " reported success, but the controller holds no " + what
                              : "stored, but differs: " + what + " reads back as " + sizeText(settled.read.size()) +
                                    " where " + sizeText(image.size()) + " were expected (" + settled.difference + ")";
    }
    session.log(settled.message);
    return settled;
}

Settled settle(LinkHandle link, const Target& target, const Earlier& earlier, const Bytes* image, Session& session,
               uint32_t program) {
    Settled settled;
    const std::string what = target.describe();
    ReadBack read = readBack(link, target, session, ZH_STAGE_SETTLE, 2,
                             earlier.kind == Earlier::Kind::Backup ? earlier.bytes.size() : 0, program);
    if (read.found == Found::Failed || read.found == Found::Stopped) {
        settled.holds = ZH_HOLDS_UNKNOWN;
        settled.keepIntent = true;
        settled.code = read.code;
        settled.stopped = read.found == Found::Stopped;
        settled.message = "what " + what + " holds is not known: " +
                          (read.found == Found::Stopped ? std::string("reading it back was stopped")
                                                        : "reading it back failed: " + statusText(read.code)) +
                          backupNote(link, target, earlier);
        session.log(settled.message);
        return settled;
    }
    const bool present = read.found == Found::Present;
    settled.readKnown = true;
    settled.read = std::move(read.bytes);
    if (image != nullptr && present && settled.read != *image)
        settled.difference = firstDifference(*image, settled.read);

    if (earlier.kind == Earlier::Kind::Backup && present && settled.read == earlier.bytes) {
        settled.holds = ZH_HOLDS_UNCHANGED;
        settled.message = what + " is still the earlier one: nothing was touched";
    } else if (earlier.kind == Earlier::Kind::None && !present) {
        settled.holds = ZH_HOLDS_NOTHING_STORED;
        settled.message = "the controller holds no " + what + ", as before";
    } else if (image != nullptr && present && settled.read == *image) {
        settled.holds = ZH_HOLDS_STORED_DESPITE_ERROR;
        settled.message = what + " holds the new content whole (" + sizeText(image->size()) + ") despite the error";
    } else if (earlier.kind == Earlier::Kind::Unknown) {
        // Without a backup an earlier program cannot be told from a cut-off one.
        if (!present) {
            settled.holds = ZH_HOLDS_NOTHING_STORED;
            settled.message = "the controller holds no " + what + " (whether it held one before is not known)";
        } else {
            settled.holds = ZH_HOLDS_UNKNOWN;
            settled.message = what + " holds " + sizeText(settled.read.size()) +
                              " that are not the new content; with no backup it cannot be told from the earlier "
                              "one, so nothing was touched";
        }
    } else if (present && session.flag(ZH_KEEP_PARTIAL)) {
        settled.holds = ZH_HOLDS_PARTIAL_KEPT;
        settled.message = what + " holds " + sizeText(settled.read.size()) +
                          " that are neither the earlier copy nor "
                          "the new content, and was kept as asked" +
                          backupNote(link, target, earlier);
    } else if (earlier.kind == Earlier::Kind::Backup) {
        return restore(link, target, earlier, session, program, std::move(settled));
    } else {
        // No earlier program, and a copy that is not the new content: a cut-off one.
        const StatusCode removed = removeTarget(link, target);
        if (removed == 0) {
            settled.holds = ZH_HOLDS_DELETED;
            settled.message = what + " held " + sizeText(settled.read.size()) +
                              " of a cut-off download where there was none before, and was deleted";
            session.log("deleted " + what + ": it was cut off and there was none before");
            return settled;
        }
        settled.holds = ZH_HOLDS_UNKNOWN;
        settled.code = removed;
        settled.keepIntent = true;
        settled.message = what + " holds a cut-off copy, and deleting it failed: " + statusText(removed);
    }
    session.log(settled.message);
    return settled;
}

}  // namespace zel2host
