/*
 * Reads, writes and deletes a target on the controller with single open, segment and close calls,
 * choosing the program or the designated-file variant by target.designated. readBack() collects
 * the segments in memory and hands the bytes out only when all have come; writeBack() cuts bytes
 * into numbered segments the same way. Once an open has succeeded, every return path closes the
 * sequence first.
 */
#include "remote.hpp"

#include <algorithm>

#include "image.hpp"

namespace zel2host {

namespace {

constexpr uint16_t kSegmentRoom = 122;

// The timeout counts only for designated files; a target named by program number opens the same
// way whether timed or not.
StatusCode openUpload(LinkHandle link, const Target& target) {
    if (!target.designated) return OpenUpLoadSequence(link, target.program);
    if (target.timed)
        return OpenReadGenFileTimeOut(link, target.high, target.middle, target.low, target.namePointer(),
                                      target.timeout);
    return OpenReadGenFile(link, target.high, target.middle, target.low, target.namePointer());
}

}  // namespace

ReadBack readBack(LinkHandle link, const Target& target, Session& session, uint32_t stage, int32_t stopLevel,
                  uint64_t expected, uint32_t program) {
    // found starts as Failed, so the failure exits below set only the code and drop what was read.
    ReadBack result;
    session.progress(stage, 0, expected, 0, 0, 0, program);
    const StatusCode opened = openUpload(link, target);
    // Tested before the general failure, so that a missing program is an answer and not an error.
    if (opened == session.options.absentStatus) {
        result.found = Found::Absent;
        return result;
    }
    if (opened != 0) {
        // Whether the controller opened it is not known after a lost reply: a close is harmless.
        if (opened != ZEL_ERR_ARGUMENT) (void)CloseUpLoadSequence(link);
        result.code = marked(opened, PHASE_OPEN_UPLOAD);
        return result;
    }
    uint8_t data[kSegmentRoom];
    // Counts in 32 bits, so that 65,536 is seen and refused instead of wrapping to segment 0.
    for (uint32_t asked = 1;; ++asked) {
        if (asked > kMostSegments) {
            (void)CloseUpLoadSequence(link);
            result.code = ZEL_ERR_TOO_MANY_SEGMENTS;
            result.bytes.clear();
            return result;
        }
        uint16_t segment = static_cast<uint16_t>(asked);
        uint16_t count = 0;
        const StatusCode rc = ReadUpLoadSegment(link, &segment, &count, data);
        if (rc != 0 && rc != ZEL_LAST_SEGMENT) {
            (void)CloseUpLoadSequence(link);
            result.code = marked(rc, PHASE_UPLOAD_SEGMENT);
            result.bytes.clear();
            return result;
        }
        // segment went in as the number asked for and must come back the same. The count has to be
        // checked before the insert, which reads that many bytes from data.
        if (segment != asked || count > kSegmentRoom) {
            (void)CloseUpLoadSequence(link);
            result.code = marked(ZEL_ERR_REPLY, PHASE_UPLOAD_SEGMENT);
            result.bytes.clear();
            return result;
        }
        result.bytes.insert(result.bytes.end(), data, data + count);
        // The total grows with the bytes when the target is larger than expected: with 200
        // expected and 244 read, it reports 244 of 244.
        session.progress(stage, result.bytes.size(), std::max<uint64_t>(expected, result.bytes.size()), asked, 0, 0,
                         program);
        // ZEL_LAST_SEGMENT brings data too, so it is tested after the insert; and before the stop,
        // so that a stop arriving with the last segment does not throw away a complete read.
        if (rc == ZEL_LAST_SEGMENT) break;
        if (session.cancelLevel() >= stopLevel) {
            (void)CloseUpLoadSequence(link);
            result.found = Found::Stopped;
            result.bytes.clear();
            return result;
        }
    }
    // Every segment came: a refused close does not make them less.
    if (const StatusCode closed = CloseUpLoadSequence(link); closed != 0)
        session.log("closing the read-back of " + target.describe() + " was refused: " + statusText(closed));
    result.found = Found::Present;
    return result;
}

StatusCode writeBack(LinkHandle link, const Target& target, std::span<const uint8_t> bytes, Session& session,
                     uint32_t program) {
    // The + 1 is the short segment that ends the program: 300 bytes take 3 segments, and 244 also
    // take 3, the last one empty.
    session.progress(ZH_STAGE_SETTLE, 0, bytes.size(), 0, bytes.size() / kSegmentRoom + 1, 0, program);
    StatusCode opened = target.designated
                            ? OpenWriteGenFile(link, target.high, target.middle, target.low, target.namePointer())
                            : OpenDownLoadSequence(link, target.program, 0);
    if (opened != 0) return marked(opened, PHASE_OPEN_DOWNLOAD);
    auto close = [&] {
        return target.timed ? CloseDownLoadSequenceTimeOut(link, target.timeout) : CloseDownLoadSequence(link);
    };
    std::size_t at = 0;
    // Looks at no cancel level: once begun, the write runs to its end or to a failure.
    for (uint32_t segment = 1;; ++segment) {
        if (segment > kMostSegments) {
            (void)close();
            return ZEL_ERR_TOO_MANY_SEGMENTS;
        }
        const auto count = static_cast<uint16_t>(std::min<std::size_t>(kSegmentRoom, bytes.size() - at));
        const StatusCode rc = WriteDownLoadSegment(link, static_cast<uint16_t>(segment), count, bytes.data() + at);
        if (rc != 0) {
            (void)close();
            return marked(rc, PHASE_SEGMENT);
        }
        at += count;
        session.progress(ZH_STAGE_SETTLE, at, bytes.size(), segment, bytes.size() / kSegmentRoom + 1, 0, program);
        if (count < kSegmentRoom) break;
    }
    // Unlike in readBack(), a refused close is a failure here, even though every segment was
    // taken.
    const StatusCode closed = close();
    return closed == 0 ? StatusCode{0} : marked(closed, PHASE_CLOSE_DOWNLOAD);
}

StatusCode removeTarget(LinkHandle link, const Target& target) {
    if (!target.designated) return ZelDeleteFile(link, target.program);
    return DeleteGenFile(link, target.high, target.middle, target.low, target.namePointer());
}

}  // namespace zel2host
