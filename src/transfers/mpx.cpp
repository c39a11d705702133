// DownLoadFileMpx: one local file that holds several part programs, each begun
// by "%" and its number, sent program by program in one blocking call: each
// program is deleted on the controller, opened, streamed in segments and closed.
#include <cstddef>
#include <cstdint>

#include "core/protocol.hpp"
#include "core/result.hpp"
#include "sequences/sequence.hpp"
#include "services/services.hpp"
#include "transfers/header_rule.hpp"
#include "transfers/line_feed_rule.hpp"
#include "transfers/local_file.hpp"
#include "transfers/mpx_rule.hpp"
#include "zel2.h"

using namespace zel;

namespace {

// Bytes read from the local file at once.
constexpr std::size_t kBlock = 4096;

// The scanner's sink: each program is deleted, opened, sent in segments cut
// from the block or gathered across blocks in the segment buffer, and closed.
class MultiProgramDownload {
public:
    explicit MultiProgramDownload(LinkHandle link) noexcept : link_(link) {}

    StatusCode run(const char* path) noexcept {
        if (path == nullptr) return ZEL_ERR_ARGUMENT;
        if (!file_.openRead(path)) return ZEL_ERR_LOCAL_FILE;
        MpxScanner<MultiProgramDownload> scanner(*this);
        for (;;) {
            const std::size_t count = file_.read(block_, sizeof block_);
            if (count == 0) break;
            if (const StatusCode rc = scanner.feed(block_, count); rc != 0) return stop(rc);
        }
        if (file_.failed()) return stop(ZEL_ERR_LOCAL_FILE);
        if (const StatusCode rc = scanner.finish(); rc != 0) return stop(rc);
        file_.close();
        return 0;
    }

    // Full segments are sent straight from the block when nothing is held.
    StatusCode content(const uint8_t* bytes, std::size_t count) noexcept {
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

    // Sends what is held, the last program's line feed with it, and closes.
    StatusCode endProgram(bool last) noexcept {
        if (last) held_[fill_++] = kLineFeed;  // a full buffer was sent when it filled
        if (const StatusCode rc = sendHeld(); rc != 0) return rc;
        inProgram_ = false;
        const StatusCode rc = sequence::closeDownload(Channel::plain(link_));
        return rc == 0 ? StatusCode{0} : stop(withPhase(rc, PHASE_CLOSE_DOWNLOAD));
    }

    StatusCode beginProgram(uint32_t program) noexcept {
        (void)deleteProgram(link_, program);  // a program the controller does not hold is no failure
        segment_ = 0;
        fill_ = 0;
        inProgram_ = true;  // a failed open still gets its close request
        const StatusCode rc = sequence::openDownload(link_, program, 0);
        return rc == 0 ? StatusCode{0} : stop(withPhase(rc, PHASE_OPEN_DOWNLOAD));
    }

private:
    // Ends the call: the local file closed, and a sequence still open given a
    // close request whose result is dropped. Called again on the way out, it
    // sends nothing more.
    StatusCode stop(StatusCode result) noexcept {
        file_.close();
        if (inProgram_) (void)sequence::closeDownload(Channel::plain(link_));
        inProgram_ = false;
        return result;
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

    LinkHandle link_;
    LocalFile file_;
    uint8_t block_[kBlock];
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
