// DownLoadFileMpx: one local file that holds several part programs, each begun
// by "%" and its number, sent program by program in one blocking call: each
// program is deleted on the controller, opened, streamed in segments and closed.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/protocol.hpp"
#include "core/result.hpp"
#include "sequences/sequence.hpp"
#include "services/services.hpp"
#include "transfers/header_rule.hpp"
#include "transfers/local_file.hpp"
#include "zel2.h"

using namespace zel;

namespace {

constexpr uint8_t kProgramStart = '%';
// A number field shares the segment buffer with the byte that ends it.
constexpr std::size_t kFieldRoom = kSegmentData - 1;
// Bytes read from the local file at once.
constexpr std::size_t kBlock = 4096;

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

    // The file goes through a block at a time: the bytes between one "%" and
    // the next are taken as a run, in segments cut from the block or gathered
    // across blocks in the segment buffer.
    StatusCode run(const char* path) noexcept {
        if (path == nullptr) return ZEL_ERR_ARGUMENT;
        if (!file_.openRead(path)) return ZEL_ERR_LOCAL_FILE;
        for (;;) {
            if (at_ == end_ && !refill()) return file_.failed() ? stop(ZEL_ERR_LOCAL_FILE) : finish();
            if (block_[at_] == kProgramStart) {
                ++at_;
                if (const StatusCode rc = beginProgram(); rc != 0) return rc;
                continue;
            }
            const uint8_t* from = block_ + at_;
            const std::size_t left = end_ - at_;
            const void* start = std::memchr(from, kProgramStart, left);
            const std::size_t run = start != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(start) - from)
                                                     : left;
            at_ += run;
            if (const StatusCode rc = append(from, run); rc != 0) return rc;
        }
    }

private:
    // The next block of the file; false at its end or on a read error.
    bool refill() noexcept {
        at_ = 0;
        end_ = file_.read(block_, sizeof block_);
        return end_ != 0;
    }

    // One byte, or EOF at the end of the file or on a read error.
    int nextByte() noexcept {
        if (at_ == end_ && !refill()) return EOF;
        return block_[at_++];
    }

    // Ends the call: the local file closed, and a sequence still open given a
    // close request whose result is dropped.
    StatusCode stop(StatusCode result) noexcept {
        file_.close();
        if (inProgram_) (void)sequence::closeDownload(Channel::plain(link_));
        inProgram_ = false;
        return result;
    }

    // Bytes before the first "%" belong to no program and are skipped. Full
    // segments are sent straight from the block when nothing is held.
    StatusCode append(const uint8_t* bytes, std::size_t count) noexcept {
        if (!inProgram_) return 0;
        while (count > 0) {
            if (fill_ == 0 && count >= kSegmentData) {
                if (const StatusCode rc = send(bytes, kSegmentData); rc != 0) return rc;
                bytes += kSegmentData;
                count -= kSegmentData;
                continue;
            }
            const std::size_t take = count < kSegmentData - fill_ ? count : kSegmentData - fill_;
            copyMemory(held_ + fill_, bytes, take);
            fill_ = static_cast<uint16_t>(fill_ + take);
            bytes += take;
            count -= take;
            if (fill_ == kSegmentData)
                if (const StatusCode rc = sendHeld(); rc != 0) return rc;
        }
        return 0;
    }

    // count bytes as the program's next segment, also when there are none.
    StatusCode send(const uint8_t* bytes, std::size_t count) noexcept {
        if (!nextSegment(segment_)) return stop(withPhase(ZEL_ERR_TOO_MANY_SEGMENTS, PHASE_SEGMENT));
        const StatusCode rc = sequence::writeSegment(link_, segment_, static_cast<uint16_t>(count), bytes);
        return rc == 0 ? StatusCode{0} : stop(withPhase(rc, PHASE_SEGMENT));
    }

    StatusCode sendHeld() noexcept {
        const uint16_t count = fill_;
        fill_ = 0;
        return send(held_, count);
    }

    StatusCode endProgram() noexcept {
        if (const StatusCode rc = sendHeld(); rc != 0) return rc;
        inProgram_ = false;
        const StatusCode rc = sequence::closeDownload(Channel::plain(link_));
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
            const int byte = nextByte();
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

        (void)deleteProgram(link_, program);  // a program the controller does not hold is no failure
        segment_ = 0;
        fill_ = 0;
        inProgram_ = true;  // a failed open still gets its close request
        const StatusCode rc = sequence::openDownload(link_, program, 0);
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
    uint8_t block_[kBlock];
    std::size_t at_ = 0;   // the next byte of the block
    std::size_t end_ = 0;  // the block's bytes
    uint8_t held_[kSegmentData];
    uint16_t fill_ = 0;
    uint16_t segment_ = 0;    // number of the segment last sent in this program
    bool inProgram_ = false;  // a program's sequence is open
};

}  // namespace

StatusCode ZEL_CALL DownLoadFileMpx(LinkHandle link, const char* path) {
    MultiProgramDownload download(link);
    return download.run(path);
}
