// Fuzz target: the stepwise drivers (the six stepwise transfers, the four
// part-program downloads and the script download). The input gives the
// sequence of calls and modes, each first call's local file, and every reply
// and failure. Each call is held against the export's state as its rules give
// it: when segment out is written and with what, when a call finds no transfer,
// what an abort sends and returns, that a resend repeats the same bytes. After
// each input every transfer left going is aborted and no file may stay open.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "harness.hpp"
#include "traffic.hpp"
#include "transfers.hpp"
#include "zel2.h"

using namespace fuzz;

namespace {

constexpr LinkHandle kLink = 5;
constexpr int kExports = 11;

enum Kind { Upload, Download, Ppp, Script };

struct Export {
    Kind kind;
    int index;  // within its family
};

const Export kExportTable[kExports] = {
    {Upload, 0}, {Upload, 1}, {Upload, 2}, {Download, 0}, {Download, 1}, {Download, 2},
    {Ppp, 0},    {Ppp, 1},    {Ppp, 2},    {Ppp, 3},      {Script, 0},
};

struct Model {
    bool going = false;          // a transfer (or, for the script, a local file) is there to continue
    bool repeat = false;         // a resend is pending
    uint16_t lastNumber = 0;     // the last segment sent, and its bytes, for a resend
    uint16_t lastLength = 0;
    uint8_t lastData[1000] = {};
    int generation = 0;          // picks the local file of a first call
    uint16_t nextAsk = 1;        // an upload: the segment the next request must ask for
    // The transfer's local file: a download's bytes (behind the start
    // position), or what an upload must have written so far.
    bool known = false;
    uint8_t file[1 << 16] = {};
    std::size_t size = 0;
    std::string path;

    // Between inputs: nothing going, the arrays left as they are.
    void reset() {
        going = repeat = known = false;
        lastNumber = lastLength = 0;
        nextAsk = 1;
        size = 0;
    }
};

Model models[kExports];

std::string filePath(int e, int generation) {
    return localPath(("step-" + std::to_string(e) + "-" + std::to_string(generation & 1)).c_str());
}
const std::string& missingPath() {
    static const std::string p = tempFolder() + "/zel2-fuzz-no-such-folder/file";
    return p;
}

StatusCode call(int e, const char* path, uint16_t mode, uint16_t* segment, uint32_t program, uint32_t start,
                uint32_t timeout) {
    const char* name = (program & 0x100) ? "GEN.F" : nullptr;
    const uint16_t high = static_cast<uint16_t>(program), middle = static_cast<uint16_t>(program >> 8);
    switch (e) {
        case 0: return UpLoadFileAsyn(kLink, program, path, mode, segment);
        case 1: return UpLoadGenFileAsyn(kLink, high, middle, program, name, path, mode, segment);
        case 2: return UpLoadGenFileAsynTimeOut(kLink, high, middle, program, name, path, mode, segment, timeout);
        case 3: return DownLoadFileAsyn(kLink, program, path, mode, segment);
        case 4: return DownLoadGenFileAsyn(kLink, high, middle, program, name, path, mode, segment);
        case 5: return DownLoadGenFileAsynTimeOut(kLink, high, middle, program, name, path, mode, segment, timeout);
        case 6: return DownLoadPPPFile(kLink, program, start, path, mode, segment);
        case 7: return DownLoadPPPFile2(kLink, program, timeout, path, start, mode, segment);
        case 8: return DownLoadPPPFileHSL(kLink, program, start, path, mode, segment);
        case 9: return DownLoadPPPFileHSL2(kLink, program, timeout, path, start, mode, segment);
        default: return DownLoadPPPScript(kLink, program, start, path, mode, segment);
    }
}

// The last download segment request of the call, or null.
const FuzzEvent* lastSegmentSent(const Traffic& traffic) {
    for (uint32_t i = traffic.count(); i > 0; --i) {
        const FuzzEvent& ev = traffic.at(i - 1);
        if (isSend(ev) && sent(ev)[0] == 0x3B) return &ev;
    }
    return nullptr;
}

// The last upload segment reply of the call, or null.
const FuzzEvent* lastSegmentReply(const Traffic& traffic) {
    bool afterRequest = false;
    const FuzzEvent* found = nullptr;
    for (uint32_t i = 0; i < traffic.count(); ++i) {
        const FuzzEvent& ev = traffic.at(i);
        if (isSend(ev)) {
            afterRequest = ev.result == 0 && sent(ev)[0] == 0x3E;
        } else if (afterRequest && ev.result != 6) {
            if (ev.result == 0) found = &ev;
            afterRequest = false;
        }
    }
    return found;
}


// Every download segment of the call carries its chunk of the file: chunks of
// 122 bytes (975 for the long-segment exports), segment 1 shortened by the
// header rule where the export has one, and after the last chunk only the
// line feed of DownLoadFileAsyn.
void requireChunks(int e, const Model& model, const Traffic& traffic) {
    const std::size_t chunk = e == 8 || e == 9 ? 975 : 122;
    const bool headerRule = e == 3 || kExportTable[e].kind == Ppp;
    const std::size_t chunks = model.size / chunk + 1;
    for (uint32_t i = 0; i < traffic.count(); ++i) {
        const FuzzEvent& ev = traffic.at(i);
        if (!isSend(ev) || sent(ev)[0] != 0x3B) continue;
        const uint8_t* m = sent(ev);
        const uint16_t number = sentBytes(ev).u16(2), n = sentBytes(ev).u16(4);
        FUZZ_REQUIRE(number >= 1 && ev.length == n + 6u);
        if (number > chunks) {
            FUZZ_REQUIRE(e == 3 && number == chunks + 1 && n == 1 && m[6] == 0x0A);
            continue;
        }
        const std::size_t at = (number - 1) * chunk;
        const std::size_t want = model.size - at < chunk ? model.size - at : chunk;
        if (number == 1 && headerRule) {
            // The tail of the first chunk.
            FUZZ_REQUIRE(n <= want && std::memcmp(m + 6, model.file + want - n, n) == 0);
        } else {
            FUZZ_REQUIRE(n == want && std::memcmp(m + 6, model.file + at, n) == 0);
        }
    }
}

// The data an upload's call received: segments delivered whole, with the
// number asked for, status 0 or 15.
void collectUpload(Model& model, const Traffic& traffic) {
    static UploadModel delivered;
    delivered.clear();
    delivered.collect(traffic);
    if (model.size + delivered.size() <= sizeof model.file) {
        std::memcpy(model.file + model.size, delivered.bytes(), delivered.size());
        model.size += delivered.size();
    } else {
        model.known = false;
    }
}

void oneCall() {
    const int e = take8() % kExports;
    const Export& x = kExportTable[e];
    Model& model = models[e];
    const uint8_t m = take8();
    uint16_t mode = 0;
    if (x.kind == Script) {
        static const uint16_t scriptModes[8] = {ZEL_MODE_CONTINUE, ZEL_MODE_CONTINUE, ZEL_MODE_CONTINUE,
                                                ZEL_MODE_OPEN,     ZEL_MODE_FIRST,    ZEL_MODE_CLOSE,
                                                ZEL_MODE_ABORT,    9};
        mode = scriptModes[m % 8];
    } else {
        static const uint16_t modes[8] = {ZEL_MODE_FIRST,    ZEL_MODE_CONTINUE, ZEL_MODE_CONTINUE, ZEL_MODE_CONTINUE,
                                          ZEL_MODE_CONTINUE, ZEL_MODE_ABORT,    ZEL_MODE_OPEN,     0x7777};
        mode = modes[m % 8];
    }
    const bool first = x.kind == Script ? mode == ZEL_MODE_OPEN : (mode != ZEL_MODE_CONTINUE && mode != ZEL_MODE_ABORT);
    const bool step = x.kind == Script ? (mode == ZEL_MODE_CONTINUE || mode > ZEL_MODE_CLOSE) : mode == ZEL_MODE_CONTINUE;
    const uint32_t program = take32(), start = take8() % 200, timeout = take32();

    // A first call's local file: a download's bytes from the input, or a path that cannot be used.
    std::string path;
    bool nullPath = false;
    if (first) {
        ++model.generation;
        model.known = false;
        if ((m & 0xF0) == 0xF0) {
            path = missingPath();
        } else if ((m & 0xF0) == 0xE0) {
            nullPath = true;
        } else {
            path = filePath(e, model.generation);
            if (x.kind != Upload) {
                static uint8_t bytes[4096];
                const uint8_t how = take8();
                const std::size_t size = how & 0x80 ? take16() % 3000 : how;
                fuzz_link_take(bytes, size);
                FUZZ_REQUIRE(writeFile(path, bytes, size));
                // The part-program downloads ending in 2 begin at the start position.
                const std::size_t skip = (e == 7 || e == 9) && start > 1 ? start - 1 : 0;
                model.size = skip < size ? size - skip : 0;
                std::memcpy(model.file, bytes + (size - model.size), model.size);
            } else {
                model.size = 0;
            }
            model.known = x.kind != Script;
            model.path = path;
        }
    }
    const bool nullSegment = (m & 0x0F) == 0x0F && x.kind != Ppp && x.kind != Script;
    Guarded segment(2);
    const Snapshot before(segment);
    const Traffic traffic;
    const StatusCode rc = noted(call(e, first && !nullPath ? path.c_str() : nullptr, mode, nullSegment ? nullptr : segment.as<uint16_t>(),
                               program, start, timeout));
    FUZZ_REQUIRE(segment.intact());
    const uint16_t out = *segment.as<uint16_t>();
    const bool written = !before.same(segment);
    for (uint32_t i = 0; i < traffic.count(); ++i) FUZZ_REQUIRE(traffic.at(i).link == kLink);
    const FuzzEvent* sentSegment = lastSegmentSent(traffic);

    if (x.kind == Upload)
        FUZZ_REQUIRE(resultExplained(rc, {PHASE_OPEN_UPLOAD, PHASE_UPLOAD_SEGMENT}));
    else
        FUZZ_REQUIRE(resultExplained(rc, {PHASE_OPEN_DOWNLOAD, PHASE_SEGMENT, PHASE_CLOSE_DOWNLOAD}));

    // A first call without a path: refused, nothing sent, and nothing left going.
    if (nullPath) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0 && !written);
        model.going = model.repeat = false;
        return;
    }
    // A step with nothing to go on with sends nothing.
    if (step && !model.going && !model.repeat) {
        FUZZ_REQUIRE(rc == ZEL_ERR_NO_TRANSFER && traffic.count() == 0 && !written);
        return;
    }
    if (mode != ZEL_MODE_ABORT && model.known && (x.kind == Download || x.kind == Ppp)) requireChunks(e, model, traffic);
    if (x.kind == Upload && model.known && (first || step)) collectUpload(model, traffic);
    if (mode == ZEL_MODE_ABORT) {
        FUZZ_REQUIRE(!written);
        const FuzzEvent* close = traffic.lastSend();
        FUZZ_REQUIRE(close != nullptr);
        const uint8_t closeCode = x.kind == Upload ? 0x3F : 0x3C;
        if (x.kind == Ppp || x.kind == Script) {
            // The marker segment, then the close; the close's result, always marked.
            FUZZ_REQUIRE(sentSegment != nullptr && sentBytes(*sentSegment).u16(4) == 13);
            FUZZ_REQUIRE(std::memcmp(sent(*sentSegment) + 6, "error in file", 13) == 0);
            FUZZ_REQUIRE((rc >> 8 & PHASE_CLOSE_DOWNLOAD) == PHASE_CLOSE_DOWNLOAD);
        } else {
            FUZZ_REQUIRE(traffic.sends() == 1);
        }
        FUZZ_REQUIRE(sent(*close)[0] == closeCode);
        model.going = model.repeat = false;
        return;
    }
    if (x.kind == Script) {
        if (mode == ZEL_MODE_OPEN) {
            FUZZ_REQUIRE((rc == 0 || rc == ZEL_ERR_LOCAL_FILE) && traffic.count() == 0 && !written);
            model.going = rc == 0;
            model.repeat = false;
            return;
        }
        if (mode == ZEL_MODE_CLOSE) {
            FUZZ_REQUIRE(rc == 0 && traffic.count() == 0 && !written);
            model.going = false;
            return;
        }
        if (mode == ZEL_MODE_FIRST) {
            FUZZ_REQUIRE(traffic.sends() == 1 && sent(*traffic.lastSend())[0] == 0x3A && !written);
            model.repeat = false;
            return;
        }
    }
    // A first call or a step.
    if (x.kind == Ppp || x.kind == Script) {
        // Segment out: the number of the segment this call sent, whatever the reply.
        if (sentSegment != nullptr)
            FUZZ_REQUIRE(written ? out == sentBytes(*sentSegment).u16(2) : sentBytes(*sentSegment).u16(2) == 0xA5A5);
        else
            FUZZ_REQUIRE(!written);
        if (step && model.repeat) {
            // The resend: the same number and the same bytes.
            FUZZ_REQUIRE(sentSegment != nullptr);
            const uint8_t* s = sent(*sentSegment);
            FUZZ_REQUIRE(sentBytes(*sentSegment).u16(2) == model.lastNumber &&
                         sentBytes(*sentSegment).u16(4) == model.lastLength);
            FUZZ_REQUIRE(std::memcmp(s + 6, model.lastData, model.lastLength) == 0);
        }
        if (sentSegment != nullptr && sentSegment->result == 0) {
            const uint8_t* s = sent(*sentSegment);
            model.lastNumber = sentBytes(*sentSegment).u16(2);
            model.lastLength = sentBytes(*sentSegment).u16(4);
            if (model.lastLength <= sizeof model.lastData) std::memcpy(model.lastData, s + 6, model.lastLength);
        }
        model.repeat = rc == ZEL_REPEAT_SEGMENT;
        if (x.kind == Ppp)
            model.going = rc == ZEL_MORE || rc == ZEL_REPEAT_SEGMENT;
        else if (step)
            model.going = rc == ZEL_MORE || rc == ZEL_REPEAT_SEGMENT;
        return;
    }
    // An upload asks for 1, then for one above the segment delivered, and a
    // delivered segment is the one asked for.
    const FuzzEvent* asked = nullptr;
    if (x.kind == Upload) {
        if (first) model.nextAsk = 1;
        for (uint32_t i = 0; i < traffic.count(); ++i) {
            const FuzzEvent& ev = traffic.at(i);
            if (!isSend(ev) || sent(ev)[0] != 0x3E) continue;
            FUZZ_REQUIRE(sentBytes(ev).u16(2) == model.nextAsk);
            asked = &ev;
        }
    }
    // The stepwise transfers: segment out only with ZEL_MORE, and for an upload also at its end.
    if (rc == ZEL_MORE || (rc == 0 && x.kind == Upload)) {
        if (x.kind == Upload) {
            const FuzzEvent* reply = lastSegmentReply(traffic);
            FUZZ_REQUIRE(reply != nullptr && asked != nullptr);
            FUZZ_REQUIRE(Reply(reply).u16(2) == model.nextAsk);
            if (!nullSegment) FUZZ_REQUIRE(out == model.nextAsk);
            ++model.nextAsk;
        } else {
            FUZZ_REQUIRE(sentSegment != nullptr);
            if (!nullSegment) FUZZ_REQUIRE(out == sentBytes(*sentSegment).u16(2));
        }
        // A written value may equal the pattern by chance; a changed one must be right.
    } else {
        FUZZ_REQUIRE(!written);
    }
    model.going = rc == ZEL_MORE;
    // A complete upload wrote exactly the data of the segments delivered.
    if (x.kind == Upload && rc == 0 && model.known) FUZZ_REQUIRE(sameFile(model.path, model.file, model.size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_link_begin(data, size);
    const int descriptors = openDescriptors();
    for (int i = 0; i < 24 && fuzz_link_left() > 0; ++i) oneCall();
    // End whatever the input left going, then no local file may be open.
    fuzz_link_exhaust();
    for (int e = 0; e < kExports; ++e) {
        uint16_t segment = 0;
        const StatusCode rc = noted(call(e, nullptr, ZEL_MODE_ABORT, &segment, 0, 0, 0));
        FUZZ_REQUIRE(rc == 0 || rc == (PHASE_CLOSE_DOWNLOAD << 8));
        models[e].reset();
    }
    static std::string paths[2 * kExports];
    if (paths[0].empty())
        for (int e = 0; e < kExports; ++e) {
            paths[2 * e] = filePath(e, 0);
            paths[2 * e + 1] = filePath(e, 1);
        }
    requireClosed(descriptors, paths, 2 * kExports);
    return 0;
}
