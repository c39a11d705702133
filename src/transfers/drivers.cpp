#include "transfers/drivers.hpp"

#include <cstddef>
#include <cstring>

#include "core/protocol.hpp"
#include "core/result.hpp"
#include "sequences/sequence.hpp"
#include "services/services.hpp"
#include "transfers/header_rule.hpp"
#include "transfers/line_feed_rule.hpp"

namespace zel {

namespace {

constexpr std::size_t kChunkArea = 128;  // one read, the upload data area, the block text
static_assert(kSegmentData <= kChunkArea);

bool isDownload(const TransferFamily& family) noexcept { return family.direction == Direction::Download; }

// A transfer that cannot go on: the local file is closed and the open
// sequence closed, that close's result dropped.
StatusCode abandon(LinkHandle link, const TransferFamily& family, const RemoteFile& remote, TransferState& state,
                   StatusCode code) noexcept {
    state.file.close();
    (void)closeTransfer(link, family, remote);
    return code;
}

StatusCode openDownloadSequence(LinkHandle link, const TransferFamily& family, const RemoteFile& remote) noexcept {
    if (family.kind == RemoteKind::Program) return sequence::openDownload(link, remote.program, 0);
    return sequence::openGeneric(Channel::plain(link), request::kOpenDownload, remote.designation);
}

StatusCode openUploadSequence(LinkHandle link, const TransferFamily& family, const RemoteFile& remote) noexcept {
    StatusCode rc;
    if (family.kind == RemoteKind::Program) {
        rc = sequence::openUpload(link, remote.program);
    } else {
        const Channel channel =
            family.openWithTimeOut ? Channel::withTimeout(link, remote.timeout) : Channel::plain(link);
        rc = sequence::openGeneric(channel, request::kOpenUpload, remote.designation);
    }
    if (rc == 0) return 0;
    // An open refused for its arguments sent nothing: there is nothing to close.
    if (family.closeAtEnd && rc != ZEL_ERR_ARGUMENT) (void)sequence::closeUpload(link);
    return withPhase(rc, PHASE_OPEN_UPLOAD);
}

// A program's first block as the local file's first line: the text up to its
// first zero byte, its last character replaced by a carriage return and a line
// feed. An empty text writes nothing.
bool writeHeaderLine(LocalFile& file, const char* block, std::size_t room) noexcept {
    const void* end = std::memchr(block, 0, room);
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - block) : room;
    if (length == 0) return true;
    static constexpr uint8_t kLineEnd[] = {0x0D, 0x0A};
    return file.write(reinterpret_cast<const uint8_t*>(block), length - 1) && file.write(kLineEnd, sizeof kLineEnd);
}

StatusCode startDownload(LinkHandle link, const TransferFamily& family, const RemoteFile& remote, const char* path,
                         TransferState& state) noexcept {
    state.segment = 0;
    if (!state.file.openRead(path)) return ZEL_ERR_LOCAL_FILE;
    if (const StatusCode rc = openDownloadSequence(link, family, remote); rc != 0) {
        state.file.close();
        return withPhase(rc, PHASE_OPEN_DOWNLOAD);
    }
    return 0;
}

StatusCode startUpload(LinkHandle link, const TransferFamily& family, const RemoteFile& remote, const char* path,
                       TransferState& state) noexcept {
    state.segment = 0;
    if (family.headerBlock) {
        // ReadBloc writes at most 120 text bytes and a zero.
        char block[kChunkArea] = {};
        if (const StatusCode rc = readBlock(link, remote.program, 0, 0, block); rc != 0)
            return withPhase(rc, PHASE_HEADER_BLOCK);
        // Nothing is open on the controller yet: a local file that fails here
        // ends the call without a close request.
        if (!state.file.openWrite(path) || !writeHeaderLine(state.file, block, sizeof block)) {
            state.file.close();
            return ZEL_ERR_LOCAL_FILE;
        }
        if (const StatusCode rc = openUploadSequence(link, family, remote); rc != 0) {
            state.file.close();
            return rc;
        }
        return 0;
    }
    if (const StatusCode rc = openUploadSequence(link, family, remote); rc != 0) return rc;
    // The sequence just opened stays open: only an abort closes it.
    if (!state.file.openWrite(path)) return ZEL_ERR_LOCAL_FILE;
    return 0;
}

StatusCode downloadStep(LinkHandle link, const TransferFamily& family, const RemoteFile& remote,
                        TransferState& state, uint16_t* segmentOut) noexcept {
    if (state.segment == UINT16_MAX)
        return abandon(link, family, remote, state, withPhase(ZEL_ERR_TOO_MANY_SEGMENTS, PHASE_SEGMENT));
    const auto number = static_cast<uint16_t>(state.segment + 1);

    uint8_t chunk[kChunkArea];
    const std::size_t count = state.file.read(chunk, kSegmentData);
    if (count < kSegmentData && state.file.failed()) return abandon(link, family, remote, state, ZEL_ERR_LOCAL_FILE);

    const DataSlice data = family.headerRule && number == 1 ? headerRule(chunk, count) : DataSlice{0, count};
    const StatusCode sent =
        sequence::writeSegment(link, number, static_cast<uint16_t>(data.length), chunk + data.offset);
    if (sent != 0) return abandon(link, family, remote, state, withPhase(sent, PHASE_SEGMENT));
    state.segment = number;

    // A full chunk counts, not the data sent: a first segment shortened by the
    // header rule still asks for more.
    if (count == kSegmentData) {
        if (segmentOut != nullptr) *segmentOut = number;
        return ZEL_MORE;
    }

    state.file.close();
    if (family.lineFeedRule && addsLineFeed(chunk, count)) {
        // A line feed that would need segment 65536 is not sent; the sequence is still closed.
        if (state.segment == UINT16_MAX)
            return abandon(link, family, remote, state, withPhase(ZEL_ERR_TOO_MANY_SEGMENTS, PHASE_SEGMENT));
        ++state.segment;
        (void)sequence::writeSegment(link, state.segment, 1, &kLineFeed);
    }
    if (const StatusCode rc = closeTransfer(link, family, remote); rc != 0) return withPhase(rc, PHASE_CLOSE_DOWNLOAD);
    return 0;
}

StatusCode uploadStep(LinkHandle link, const TransferFamily& family, const RemoteFile& remote, TransferState& state,
                      uint16_t* segmentOut) noexcept {
    auto fail = [&](StatusCode code) { return abandon(link, family, remote, state, code); };
    if (state.segment == UINT16_MAX) return fail(withPhase(ZEL_ERR_TOO_MANY_SEGMENTS, PHASE_UPLOAD_SEGMENT));
    const auto asked = static_cast<uint16_t>(state.segment + 1);

    uint8_t data[kChunkArea];
    uint16_t delivered = asked;
    uint16_t count = 0;
    std::size_t received = 0;
    const StatusCode rc = sequence::readSegment(link, &delivered, &count, data, &received);
    if (rc != 0 && rc != ZEL_LAST_SEGMENT) return fail(withPhase(rc, PHASE_UPLOAD_SEGMENT));
    // A reply that cannot say which segment it carries, or names another one,
    // would put data in the wrong place: none of it reaches the local file.
    if (received < kSegmentHeader || delivered != asked)
        return fail(withPhase(ZEL_ERR_REPLY, PHASE_UPLOAD_SEGMENT));
    if (!state.file.write(data, count)) return fail(ZEL_ERR_LOCAL_FILE);
    state.segment = asked;

    if (rc == ZEL_LAST_SEGMENT) {
        // The final flush is where a buffered stream reports most write errors.
        if (!state.file.close()) return fail(ZEL_ERR_LOCAL_FILE);
        if (family.closeAtEnd) (void)sequence::closeUpload(link);
    }
    if (segmentOut != nullptr) *segmentOut = asked;
    return rc == 0 ? StatusCode{ZEL_MORE} : StatusCode{0};
}

}  // namespace

StatusCode closeTransfer(LinkHandle link, const TransferFamily& family, const RemoteFile& remote) noexcept {
    if (!isDownload(family)) return sequence::closeUpload(link);
    return sequence::closeDownload(family.closeWithTimeOut ? Channel::withTimeout(link, remote.timeout)
                                                           : Channel::plain(link));
}

StatusCode startTransfer(LinkHandle link, const TransferFamily& family, const RemoteFile& remote, const char* path,
                         TransferState& state) noexcept {
    // The local file's path is required: without one nothing goes to the controller.
    if (path == nullptr) return ZEL_ERR_ARGUMENT;
    return isDownload(family) ? startDownload(link, family, remote, path, state)
                              : startUpload(link, family, remote, path, state);
}

StatusCode transferStep(LinkHandle link, const TransferFamily& family, const RemoteFile& remote,
                        TransferState& state, uint16_t* segmentOut) noexcept {
    return isDownload(family) ? downloadStep(link, family, remote, state, segmentOut)
                              : uploadStep(link, family, remote, state, segmentOut);
}

}  // namespace zel
