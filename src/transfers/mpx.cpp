// DownLoadFileMpx: one local file that holds several part programs, each begun
// by "%" and its number, sent program by program in one blocking call: each
// program is deleted on the controller, opened, streamed in segments and closed.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/result.hpp"
#include "transfers/header_rule.hpp"
#include "transfers/local_file.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr int kProgramStart = '%';
constexpr uint16_t kSegmentRoom = 122;
// A number field shares the segment buffer with the byte that ends it.
constexpr std::size_t kFieldRoom = kSegmentRoom - 1;

// The program number of a "%" line: the value of the field's leading decimal
// number (digits, at most one point, digits; 0 when there is none) times 10,
// rounded half up. Worked out exactly in integers, so that neither the host's
// locale nor binary fractions (0.15) change it.
class ProgramNumber {
public:
    void take(int byte) noexcept {
        if (ended_) return;
        if (byte == '.') {
            ended_ = inFraction_;  // a second point ends the number
            inFraction_ = true;
            return;
        }
        if (byte < '0' || byte > '9') {  // a digit of the locale's own: the number ends before it
            ended_ = true;
            return;
        }
        const unsigned digit = static_cast<unsigned>(byte - '0');
        if (!inFraction_) {
            if (whole_ <= UINT32_MAX) whole_ = whole_ * 10 + digit;  // beyond that it no longer fits anyway
        } else if (fractionDigits_ == 0) {
            tenths_ = digit;
            ++fractionDigits_;
        } else if (fractionDigits_ == 1) {
            roundUp_ = digit >= 5;  // the rest of the fraction is at least one half
            ++fractionDigits_;
        }
    }

    // False when the value times 10 does not fit 32 bits.
    bool value(uint32_t& program) const noexcept {
        const uint64_t tens = whole_ * 10 + tenths_ + (roundUp_ ? 1 : 0);
        if (tens > UINT32_MAX) return false;
        program = static_cast<uint32_t>(tens);
        return true;
    }

private:
    uint64_t whole_ = 0;
    unsigned tenths_ = 0;
    unsigned fractionDigits_ = 0;
    bool roundUp_ = false;
    bool inFraction_ = false;
    bool ended_ = false;
};

class MultiProgramDownload {
public:
    explicit MultiProgramDownload(LinkHandle link) noexcept : link_(link) {}

    StatusCode run(const char* path) noexcept {
        if (!file_.openRead(path)) return ZEL_ERR_LOCAL_FILE;
        for (;;) {
            const int byte = file_.readByte();
            if (byte == EOF) return file_.failed() ? stop(ZEL_ERR_LOCAL_FILE) : finish();
            const StatusCode rc = byte == kProgramStart ? beginProgram() : append(static_cast<uint8_t>(byte));
            if (rc != 0) return rc;
        }
    }

private:
    // Ends the call: the local file closed, and a sequence still open given a
    // close request whose result is dropped.
    StatusCode stop(StatusCode result) noexcept {
        file_.close();
        if (inProgram_) (void)CloseDownLoadSequence(link_);
        inProgram_ = false;
        return result;
    }

    // Bytes before the first "%" belong to no program and are skipped.
    StatusCode append(uint8_t byte) noexcept {
        if (!inProgram_) return 0;
        held_[fill_++] = byte;
        return fill_ == kSegmentRoom ? sendHeld() : StatusCode{0};
    }

    // The held bytes as the program's next segment, also when there are none.
    StatusCode sendHeld() noexcept {
        if (!nextSegment(segment_)) return stop(withPhase(ZEL_ERR_TOO_MANY_SEGMENTS, PHASE_SEGMENT));
        const StatusCode rc = WriteDownLoadSegment(link_, segment_, fill_, held_);
        fill_ = 0;
        return rc == 0 ? StatusCode{0} : stop(withPhase(rc, PHASE_SEGMENT));
    }

    StatusCode endProgram() noexcept {
        if (const StatusCode rc = sendHeld(); rc != 0) return rc;
        inProgram_ = false;
        const StatusCode rc = CloseDownLoadSequence(link_);
        return rc == 0 ? StatusCode{0} : stop(withPhase(rc, PHASE_CLOSE_DOWNLOAD));
    }

    // At a "%": ends the program before, reads the number field up to and with
    // the byte that ends it (dropped), then deletes and opens the program.
    StatusCode beginProgram() noexcept {
        if (inProgram_)
            if (const StatusCode rc = endProgram(); rc != 0) return rc;
        ProgramNumber number;
        std::size_t length = 0;
        for (;;) {
            const int byte = file_.readByte();
            if (byte == EOF) {
                if (file_.failed()) return stop(ZEL_ERR_LOCAL_FILE);
                if (length == 0) return 0;  // a "%" as the last byte names no program
                break;                      // the program goes under the number read so far
            }
            if (byte != '.' && !std::isdigit(byte)) break;
            if (++length > kFieldRoom) return stop(ZEL_ERR_ARGUMENT);
            number.take(byte);
        }
        uint32_t program = 0;
        if (!number.value(program)) return stop(ZEL_ERR_ARGUMENT);

        (void)ZelDeleteFile(link_, program);  // a program the controller does not hold is no failure
        segment_ = 0;
        fill_ = 0;
        inProgram_ = true;  // a failed open still gets its close request
        const StatusCode rc = OpenDownLoadSequence(link_, program, 0);
        return rc == 0 ? StatusCode{0} : stop(withPhase(rc, PHASE_OPEN_DOWNLOAD));
    }

    // The end of the file ends the last program with an added line feed.
    StatusCode finish() noexcept {
        if (inProgram_) {
            held_[fill_++] = '\n';
            if (const StatusCode rc = endProgram(); rc != 0) return rc;
        }
        file_.close();
        return 0;
    }

    LinkHandle link_;
    LocalFile file_;
    uint8_t held_[kSegmentRoom] = {};
    uint16_t fill_ = 0;
    uint16_t segment_ = 0;    // number of the segment last sent in this program
    bool inProgram_ = false;  // a program's sequence is open
};

}  // namespace

StatusCode ZEL_CALL DownLoadFileMpx(LinkHandle link, const char* path) {
    MultiProgramDownload download(link);
    return download.run(path);
}
