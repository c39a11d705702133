#include "transfers/drivers.hpp"

#include <cstddef>

#include "core/result.hpp"
#include "transfers/header_rule.hpp"

namespace zel {

namespace {

constexpr std::size_t kChunk = 122;      // file bytes per download segment
constexpr std::size_t kChunkArea = 128;  // one read, and the upload data area
constexpr uint8_t kLineFeed = 0x0A;

// A download that cannot go on: the local file is closed and the open
// sequence closed, that close's result dropped.
StatusCode abandonDownload(LinkHandle link, const DownloadFamily& family, const RemoteFile& remote, LocalFile& file,
                           StatusCode code) noexcept {
    file.close();
    (void)closeDownload(link, family, remote);
    return code;
}

// The same for an upload.
StatusCode abandonUpload(LinkHandle link, LocalFile& file, StatusCode code) noexcept {
    file.close();
    (void)CloseUpLoadSequence(link);
    return code;
}

StatusCode openDownloadSequence(LinkHandle link, const DownloadFamily& family, const RemoteFile& remote) noexcept {
    if (family.kind == RemoteKind::Program) return OpenDownLoadSequence(link, remote.program, 0);
    const FileDesignation& d = remote.designation;
    return OpenWriteGenFile(link, d.high, d.middle, d.low, d.name);
}

StatusCode openUploadSequence(LinkHandle link, const UploadFamily& family, const RemoteFile& remote) noexcept {
    if (family.kind == RemoteKind::Program) return OpenUpLoadSequence(link, remote.program);
    const FileDesignation& d = remote.designation;
    if (family.openWithTimeOut) return OpenReadGenFileTimeOut(link, d.high, d.middle, d.low, d.name, remote.timeout);
    return OpenReadGenFile(link, d.high, d.middle, d.low, d.name);
}

}  // namespace

StatusCode closeDownload(LinkHandle link, const DownloadFamily& family, const RemoteFile& remote) noexcept {
    return family.closeWithTimeOut ? CloseDownLoadSequenceTimeOut(link, remote.timeout) : CloseDownLoadSequence(link);
}

StatusCode startDownload(LinkHandle link, const DownloadFamily& family, const RemoteFile& remote, const char* path,
                         LocalFile& file, uint16_t& segment) noexcept {
    segment = kFirstSegment;
    if (!file.openRead(path)) return ZEL_ERR_LOCAL_FILE;
    if (const StatusCode rc = openDownloadSequence(link, family, remote); rc != 0) {
        file.close();
        return withPhase(rc, PHASE_OPEN_DOWNLOAD);
    }
    return 0;
}

StatusCode downloadStep(LinkHandle link, const DownloadFamily& family, const RemoteFile& remote, LocalFile& file,
                        uint16_t& segment, uint16_t* segmentOut) noexcept {
    uint8_t chunk[kChunkArea];
    const std::size_t count = file.read(chunk, kChunk);
    if (count < kChunk && file.failed()) return abandonDownload(link, family, remote, file, ZEL_ERR_LOCAL_FILE);

    const DataSlice data = family.headerRule && segment == 1 ? headerRule(chunk, count) : DataSlice{0, count};
    const StatusCode sent =
        WriteDownLoadSegment(link, segment, static_cast<uint16_t>(data.length), chunk + data.offset);
    if (sent != 0) return abandonDownload(link, family, remote, file, withPhase(sent, PHASE_SEGMENT));

    // A full chunk counts, not the data sent: a first segment shortened by the
    // header rule still asks for more.
    if (count == kChunk) {
        const uint16_t number = segment;
        if (!nextSegment(segment)) return abandonDownload(link, family, remote, file, ZEL_ERR_TOO_MANY_SEGMENTS);
        if (segmentOut != nullptr) *segmentOut = number;
        return ZEL_MORE;
    }

    file.close();
    if (family.lineFeedRule && (count == 0 || chunk[count - 1] != kLineFeed)) {
        if (!nextSegment(segment)) return abandonDownload(link, family, remote, file, ZEL_ERR_TOO_MANY_SEGMENTS);
        (void)WriteDownLoadSegment(link, segment, 1, &kLineFeed);
    }
    if (const StatusCode rc = closeDownload(link, family, remote); rc != 0)
        return withPhase(rc, PHASE_CLOSE_DOWNLOAD);
    return 0;
}

StatusCode openUpload(LinkHandle link, const UploadFamily& family, const RemoteFile& remote) noexcept {
    const StatusCode rc = openUploadSequence(link, family, remote);
    if (rc == 0) return 0;
    // An open refused for its arguments sent nothing: there is nothing to close.
    if (family.closeAtEnd && rc != ZEL_ERR_ARGUMENT) (void)CloseUpLoadSequence(link);
    return withPhase(rc, PHASE_OPEN_UPLOAD);
}

StatusCode startUpload(LinkHandle link, const UploadFamily& family, const RemoteFile& remote, const char* path,
                       LocalFile& file, uint16_t& segment) noexcept {
    if (const StatusCode rc = openUpload(link, family, remote); rc != 0) return rc;
    segment = kFirstSegment;
    // The sequence just opened stays open: only an abort closes it.
    if (!file.openWrite(path)) return ZEL_ERR_LOCAL_FILE;
    return 0;
}

StatusCode uploadStep(LinkHandle link, const UploadFamily& family, LocalFile& file, uint16_t& segment,
                      uint16_t* segmentOut) noexcept {
    uint8_t data[kChunkArea];
    uint16_t count = 0;
    const StatusCode rc = ReadUpLoadSegment(link, &segment, &count, data);
    if (rc != 0 && rc != ZEL_LAST_SEGMENT) return abandonUpload(link, file, withPhase(rc, PHASE_UPLOAD_SEGMENT));
    if (!file.write(data, count)) return abandonUpload(link, file, ZEL_ERR_LOCAL_FILE);

    // segment now holds the number delivered; the next request asks for one above.
    const uint16_t delivered = segment;
    if (rc == 0) {
        if (!nextSegment(segment)) return abandonUpload(link, file, ZEL_ERR_TOO_MANY_SEGMENTS);
    } else {
        // The final flush is where a buffered stream reports most write errors.
        if (!file.close()) return abandonUpload(link, file, ZEL_ERR_LOCAL_FILE);
        if (family.closeAtEnd) (void)CloseUpLoadSequence(link);
    }
    if (segmentOut != nullptr) *segmentOut = delivered;
    return rc == 0 ? StatusCode{ZEL_MORE} : StatusCode{0};
}

}  // namespace zel
