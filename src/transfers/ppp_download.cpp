// The steps that the part-program and script downloads share.
#include "transfers/ppp_download.hpp"

#include <cstring>

#include "core/result.hpp"
#include "sequences/sequence.hpp"
#include "transfers/header_rule.hpp"

namespace zel {

namespace {

// Goes to the controller in place of a chunk that the local file fails to
// deliver, and as the last segment of an abort: no terminating zero, no line end.
constexpr char kErrorMarker[] = "error in file";
constexpr uint16_t kErrorMarkerLength = sizeof kErrorMarker - 1;

void putMarker(PppDownloadState& state) noexcept {
    std::memcpy(state.chunk, kErrorMarker, kErrorMarkerLength);
    state.chunkLength = kErrorMarkerLength;
    state.sendOffset = 0;
    state.sendLength = kErrorMarkerLength;
}

// Reads the next chunk and chooses the part of it that segment number sends.
void loadChunk(PppDownloadState& state, uint16_t chunkSize) noexcept {
    state.chunkLength = static_cast<uint16_t>(state.file.read(state.chunk, chunkSize));
    if (state.file.failed()) putMarker(state);
    const DataSlice data =
        state.segment == 1 ? headerRule(state.chunk, state.chunkLength) : DataSlice{0, state.chunkLength};
    state.sendOffset = static_cast<uint16_t>(data.offset);
    state.sendLength = static_cast<uint16_t>(data.length);
}

// A failed segment ends the transfer; the part-program downloads also close
// the sequence, dropping the close's result.
StatusCode failSegment(PppDownloadState& state, SequenceEnd end, LinkHandle link, StatusCode code) noexcept {
    state.file.close();
    state.resendPending = false;
    if (end == SequenceEnd::AtFileEnd) (void)sequence::closeDownload(Channel::plain(link));
    return withPhase(code, PHASE_SEGMENT);
}

}  // namespace

StatusCode pppSendStep(PppDownloadState& state, const PppFamily& family, SequenceEnd end, LinkHandle link,
                       uint16_t* segmentOut) noexcept {
    if (!state.resendPending) {
        if (!nextSegment(state.segment)) return failSegment(state, end, link, ZEL_ERR_TOO_MANY_SEGMENTS);
        loadChunk(state, family.chunkSize);
    }
    const StatusCode sent = family.data(link, state.segment, state.sendLength, state.chunk + state.sendOffset);
    state.resendPending = sent == ZEL_REPEAT_SEGMENT;
    if (segmentOut != nullptr) *segmentOut = state.segment;
    if (sent == ZEL_REPEAT_SEGMENT) return sent;
    if (sent != 0) return failSegment(state, end, link, sent);
    // A first segment shortened by the header rule still counts as full.
    if (state.chunkLength == family.chunkSize) return ZEL_MORE;

    state.file.close();
    if (end == SequenceEnd::ByHost) return ZEL_SCRIPT_END;
    const StatusCode closed = sequence::closeDownload(Channel::plain(link));
    return closed == 0 ? StatusCode{0} : withPhase(closed, PHASE_CLOSE_DOWNLOAD);
}

StatusCode pppAbort(PppDownloadState& state, const PppFamily& family, LinkHandle link) noexcept {
    state.resendPending = false;
    putMarker(state);
    if (!nextSegment(state.segment)) {
        state.file.close();
        return withPhase(ZEL_ERR_TOO_MANY_SEGMENTS, PHASE_CLOSE_DOWNLOAD);
    }
    (void)family.abort(link, state.segment, state.sendLength, state.chunk);
    state.file.close();
    return withPhase(sequence::closeDownload(Channel::plain(link)), PHASE_CLOSE_DOWNLOAD);
}

}  // namespace zel
