// Fuzz target: the whole-file drivers. The local file's bytes, and the replies
// and failures of the whole transfer, come from the input. A download must
// have sent the file's chunks in order, an upload must have written exactly
// the data its segments delivered; the result carries the failing step's mark,
// and no local file stays open.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.hpp"
#include "traffic.hpp"
#include "transfers.hpp"
#include "zel2.h"

using namespace fuzz;

namespace {

// One input drives up to four transfers in a row over one link. Each step takes its choices from
// the input first, then opens a Traffic window, makes the library call and holds the logged events
// against the file bytes or against UploadModel. The order matters: whatever is logged before the
// window opens is not seen by the expectations. The source and target files are shared by the
// steps, and after each step both must be closed again.
constexpr LinkHandle kLink = 11;

// The path is built once and lives until the process ends, so the c_str() pointers taken from it
// stay valid across the library call.
const std::string& sourcePath() {
    static const std::string p = localPath("whole-source");
    return p;
}
const std::string& targetPath() {
    static const std::string p = localPath("whole-target");
    return p;
}
// A path that cannot be opened or created: a folder that does not exist.
const std::string& missingPath() {
    static const std::string p = tempFolder() + "/zel2-fuzz-no-such-folder/file";
    return p;
}

void download(bool generic) {
    const uint8_t how = take8();
    // With the top bit set the size comes from two more bytes, 0 to 2499; otherwise it is the low
    // seven bits, so 0x05 gives 5 bytes. Both fit the 4096 byte buffer.
    const std::size_t size = how & 0x80 ? take16() % 2500 : how % 0x80;
    static uint8_t file[4096];
    fuzz_link_take(file, size);
    const bool missing = (how & 0x7F) == 0x7F;
    const bool nullPath = (how & 0x7F) == 0x7E;
    if (!missing) FUZZ_REQUIRE(writeFile(sourcePath(), file, size));
    const char* path = nullPath ? nullptr : missing ? missingPath().c_str() : sourcePath().c_str();
    // Both call kinds take all of these values, used or not, so the input is laid out the same for
    // either.
    const uint32_t program = take32();
    const uint16_t high = take16(), middle = take16();
    const uint32_t low = take32();
    const bool named = take8() & 1;
    const Traffic traffic;
    const StatusCode rc = noted(generic ? DownLoadGenFile(kLink, high, middle, low, named ? "NAME.X" : nullptr, path)
                                        : DownLoadFile(kLink, program, path));
    FUZZ_REQUIRE(resultExplained(rc, {PHASE_OPEN_DOWNLOAD, PHASE_SEGMENT, PHASE_CLOSE_DOWNLOAD}));
    if (missing || nullPath) {
        // A bad path has to be noticed before the first event on the link.
        FUZZ_REQUIRE(rc == (nullPath ? ZEL_ERR_ARGUMENT : ZEL_ERR_LOCAL_FILE) && traffic.count() == 0);
        return;
    }
    // Even a failing call must have logged something, and its first message must be the 0x3A one.
    const FuzzEvent* first = traffic.count() > 0 ? &traffic.at(0) : nullptr;
    FUZZ_REQUIRE(first != nullptr && sent(*first)[0] == 0x3A);
    // Only the plain form may add a line-feed segment. The full count and the closing request are
    // demanded only when the call returned 0.
    requireDownloadSegments(traffic, file, size, !generic, rc == 0);
    for (uint32_t i = 0; i < traffic.count(); ++i) FUZZ_REQUIRE(traffic.at(i).link == kLink);
}

void upload(int which) {
    const uint8_t how = take8();
    const bool missing = how == 0xFF, nullPath = how == 0xFE;
    const char* path = nullPath ? nullptr : missing ? missingPath().c_str() : targetPath().c_str();
    const uint32_t program = take32();
    const uint16_t high = take16(), middle = take16();
    const uint32_t low = take32();
    const Traffic traffic;
    StatusCode rc = 0;
    switch (which) {
        case 0: rc = noted(UpLoadFile(kLink, program, path)); break;
        case 1: rc = noted(UpLoadFileNumber(kLink, program, path)); break;
        default: rc = noted(UpLoadGenFile(kLink, high, middle, low, nullptr, path)); break;
    }
    if (nullPath) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
        return;
    }
    FUZZ_REQUIRE(resultExplained(rc, {PHASE_HEADER_BLOCK, PHASE_OPEN_UPLOAD, PHASE_UPLOAD_SEGMENT}));
    for (uint32_t i = 0; i < traffic.count(); ++i) FUZZ_REQUIRE(traffic.at(i).link == kLink);
    requireUploadRequests(traffic, 1);
    const FuzzEvent* open = nullptr;
    for (uint32_t i = 0; i < traffic.count() && open == nullptr; ++i)
        if (isSend(traffic.at(i)) && sent(traffic.at(i))[0] == 0x3D) open = &traffic.at(i);
    // A local file error that was not injected can only come from the missing folder.
    // UpLoadFileNumber must then have failed before its open request, the other two after it.
    if (rc == ZEL_ERR_LOCAL_FILE && !mayBeInjected(rc, {PHASE_HEADER_BLOCK, PHASE_OPEN_UPLOAD, PHASE_UPLOAD_SEGMENT})) {
        FUZZ_REQUIRE(missing && (which == 1 ? open == nullptr : open != nullptr));
        return;
    }
    if (open == nullptr || open->result != 0) return;
    const FuzzEvent* openReply = nullptr;
    // Walks the log by pointer, so the events must lie next to each other in memory. A receive
    // with result 6 does not end the wait for the reply.
    for (const FuzzEvent* e = open + 1; e < &traffic.at(0) + traffic.count() && openReply == nullptr; ++e)
        if (isReceive(*e) && e->result != 6) openReply = e;
    if (openReply == nullptr || openReply->result != 0 || Reply(openReply).at(1) != 0) return;
    // The local file: the header line (UpLoadFileNumber), then the data.
    static UploadModel model;
    // The model is static and still holds the previous upload's bytes.
    model.clear();
    if (which == 1) {
        // The first block's text, as ReadBloc hands it on: the reply before the open.
        const FuzzEvent* block = nullptr;
        for (uint32_t i = 0; i < traffic.count() && &traffic.at(i) != open; ++i)
            if (isReceive(traffic.at(i))) block = &traffic.at(i);
        FUZZ_REQUIRE(block != nullptr);
        const Reply r(block);
        const std::size_t received = r.length() < 124 ? r.length() : 124;
        const std::size_t n = received < 4 ? 0 : r.u16(2);
        // k counts the text up to its first 0, or n bytes. The last counted byte gives way to CR
        // LF: "ABCD" and a 0 yield k = 4, so "ABC", 0x0D, 0x0A. An empty text yields no header
        // line.
        std::size_t k = 0;
        while (k < n && r.at(4 + k) != 0) ++k;
        for (std::size_t i = 0; i + 1 < k; ++i) model.append(r.at(4 + i));
        if (k >= 1) {
            model.append(0x0D);
            model.append(0x0A);
        }
    }
    model.collect(traffic);
    // This holds for a failed upload too: what was delivered before the failure must be in the
    // file.
    FUZZ_REQUIRE(sameFile(targetPath(), model.bytes(), model.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_link_begin(data, size);
    const int descriptors = openDescriptors();
    for (int call = 0; call < 4 && fuzz_link_left() > 0; ++call) {
        // 0 and 1 are the plain and generic downloads; 2 to 4 become upload kinds 0 to 2.
        const uint8_t which = take8() % 5;
        if (which < 2)
            download(which == 1);
        else
            upload(which - 2);
        const std::string paths[2] = {sourcePath(), targetPath()};
        requireClosed(descriptors, paths, 2);
    }
    return 0;
}
