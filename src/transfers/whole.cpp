// The whole-file transfers: a driver's steps run to the end of the file in one
// call, the local file in the call's own storage.
#include <cstddef>
#include <cstring>

#include "core/result.hpp"
#include "transfers/drivers.hpp"

using namespace zel;

namespace {

constexpr DownloadFamily kDownLoadFile{
    .kind = RemoteKind::Program, .headerRule = false, .lineFeedRule = true, .closeWithTimeOut = false};
constexpr DownloadFamily kDownLoadGenFile{
    .kind = RemoteKind::Designated, .headerRule = false, .lineFeedRule = false, .closeWithTimeOut = false};
constexpr UploadFamily kUpLoadFile{.kind = RemoteKind::Program, .openWithTimeOut = false, .closeAtEnd = false};
constexpr UploadFamily kUpLoadGenFile{.kind = RemoteKind::Designated, .openWithTimeOut = false, .closeAtEnd = true};

StatusCode wholeDownload(LinkHandle link, const DownloadFamily& family, const RemoteFile& remote,
                         const char* path) noexcept {
    LocalFile file;
    uint16_t segment = 0;
    StatusCode rc = startDownload(link, family, remote, path, file, segment);
    if (rc != 0) return rc;
    do rc = downloadStep(link, family, remote, file, segment, nullptr);
    while (rc == ZEL_MORE);
    return rc;
}

StatusCode uploadToEnd(LinkHandle link, const UploadFamily& family, LocalFile& file, uint16_t& segment) noexcept {
    StatusCode rc;
    do rc = uploadStep(link, family, file, segment, nullptr);
    while (rc == ZEL_MORE);
    return rc;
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

StatusCode wholeUpload(LinkHandle link, const UploadFamily& family, const RemoteFile& remote,
                       const char* path) noexcept {
    LocalFile file;
    uint16_t segment = 0;
    if (const StatusCode rc = startUpload(link, family, remote, path, file, segment); rc != 0) return rc;
    return uploadToEnd(link, family, file, segment);
}

}  // namespace

StatusCode ZEL_CALL DownLoadFile(LinkHandle link, uint32_t program, const char* path) {
    return wholeDownload(link, kDownLoadFile, RemoteFile::numbered(program), path);
}

StatusCode ZEL_CALL DownLoadGenFile(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low, const char* name,
                                    const char* path) {
    return wholeDownload(link, kDownLoadGenFile, RemoteFile::designated(high, middle, low, name), path);
}

StatusCode ZEL_CALL UpLoadFile(LinkHandle link, uint32_t program, const char* path) {
    return wholeUpload(link, kUpLoadFile, RemoteFile::numbered(program), path);
}

StatusCode ZEL_CALL UpLoadGenFile(LinkHandle link, uint16_t high, uint16_t middle, uint32_t low, const char* name,
                                  const char* path) {
    return wholeUpload(link, kUpLoadGenFile, RemoteFile::designated(high, middle, low, name), path);
}

StatusCode ZEL_CALL UpLoadFileNumber(LinkHandle link, uint32_t program, const char* path) {
    // ReadBloc writes at most 120 text bytes and a zero.
    char block[128] = {};
    if (const StatusCode rc = ReadBloc(link, program, 0, 0, block); rc != 0) return withPhase(rc, PHASE_HEADER_BLOCK);
    LocalFile file;
    // Nothing is open on the controller yet: a local file that fails here ends
    // the call without a close request.
    if (!file.openWrite(path) || !writeHeaderLine(file, block, sizeof block)) return ZEL_ERR_LOCAL_FILE;
    if (const StatusCode rc = openUpload(link, kUpLoadFile, RemoteFile::numbered(program)); rc != 0) return rc;
    uint16_t segment = kFirstSegment;
    return uploadToEnd(link, kUpLoadFile, file, segment);
}
