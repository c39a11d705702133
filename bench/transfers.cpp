// Every file-transfer driver at 1 MiB and 7.5 MiB against its limit: the raw
// chunked file I/O (one fread or fwrite of each segment's bytes) plus the
// least exchange for each request the driver makes (open, every segment,
// close; per program for the multi-program file).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.hpp"
#include "zel2.h"

namespace bench {
namespace {

constexpr std::size_t kShort = 122;
constexpr std::size_t kLong = 975;
constexpr uint32_t kProgram = 1234;
const char* const kName = "PROGRAM.NC";

// A transfer size and the text that ends the names of its rows.
struct Size {
    const char* label;
    std::size_t bytes;
};
// 7.5 MiB is near the most that 65,535 segments of 122 bytes carry.
constexpr Size kSizes[] = {{"1 MiB", std::size_t{1} << 20}, {"7.5 MiB", std::size_t{15} << 19}};

// Made on the first call and the same from then on. The process id keeps two runs at once out of
// each other's files.
std::string folder() {
    static const std::string dir = [] {
        auto path = std::filesystem::temp_directory_path() / (std::string("zel2-bench-") + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return dir;
}

// Part-program lines, cut to size, the last byte a line feed.
std::string programText(std::string head, std::size_t size) {
    std::string text = std::move(head);
    for (unsigned n = 10; text.size() < size; n += 10) {
        text += 'N';
        text += std::to_string(n);
        text += " G01 X10.5 Y-3.25 F800\r\n";
    }
    text.resize(size);
    text.back() = '\n';
    return text;
}

void writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string programFile(const Size& size) {
    const std::string path = folder() + "/program-" + std::to_string(size.bytes) + ".nc";
    // The content depends on the size alone, and the size is in the name, so a file that is
    // already there can be used again.
    if (!std::filesystem::exists(path)) writeFile(path, programText("%1234\r\n", size.bytes));
    return path;
}

// The multi-program file: programs of 64 KiB, each "%" and its number on a line.
struct Program {
    std::size_t head;  // "%", the number and the line feed
    std::size_t body;
};
struct MultiFile {
    std::string path;
    std::vector<Program> programs;
};

// Writes the file and keeps the layout that multiLimit needs. 1 MiB gives 16 programs, numbered
// from 1000, each with a head of 6 bytes and a body of 65,530; 7.5 MiB gives 120. Both sizes are
// whole multiples of 64 KiB, so neither leaves a remainder to append.
MultiFile multiFile(const Size& size) {
    MultiFile m;
    m.path = folder() + "/multi-" + std::to_string(size.bytes) + ".nc";
    std::string text;
    for (unsigned i = 0; text.size() < size.bytes; ++i) {
        const std::string head = std::string("%") + std::to_string(1000 + i) + "\n";
        const std::size_t left = size.bytes - text.size();
        const std::size_t piece = left < (64u << 10) ? left : (64u << 10);
        if (piece <= head.size() + 1) {  // too little for another program: the last one grows
            // left - 1 letters and a line feed are exactly left bytes, so the last body grows by
            // left and the programs' sizes still add up to the file's.
            text += std::string(left - 1, 'X') + "\n";
            m.programs.back().body += left;
            break;
        }
        text += programText(head, piece);
        m.programs.push_back({head.size(), piece - head.size()});
    }
    writeFile(m.path, text);
    return m;
}

// One path for the upload cases and the raw writes. The limit and writeChunks open it with "wb",
// which empties it at the start of every iteration.
std::string uploadFile() { return folder() + "/upload.nc"; }

// Rounds up: 1 MiB is 8,594 full segments and 108 bytes, so 8,595. 7.5 MiB needs 64,462, which
// still fits the 16-bit segment number; a size above 65,535 * 122 bytes would not.
uint16_t segmentsFor(std::size_t bytes) { return static_cast<uint16_t>((bytes + kShort - 1) / kShort); }

// ---- The limits ----------------------------------------------------------------

uint16_t statusAt(Raw& r, std::size_t at) { return r.message()[at]; }

// D2 04 is kProgram, 1234 (0x04D2), low byte first. The upload's open differs from it only in the
// code.
const uint8_t kOpenDownload[] = {0x3A, 0x00, 0xD2, 0x04, 0x00, 0x12, 0, 0, 0, 0};
const uint8_t kOpenUpload[] = {0x3D, 0x00, 0xD2, 0x04, 0x00, 0x12, 0, 0, 0, 0};
const uint8_t kCloseDownload[] = {0x3C, 0x00};
const uint8_t kCloseUpload[] = {0x3F, 0x00};

uint16_t closeExchange(Raw& q, Raw& r, const uint8_t (&close)[2]) {
    // Capacity 4 leaves two message bytes, the code and the status, and statusAt looks at the
    // second. It is read only when the transport reported success.
    const uint16_t rc = minimalExchange(travex_send, q, close, 2, r, 4);
    return rc != 0 ? rc : statusAt(r, 1);
}

// Segments of chunk bytes until the file's first short read.
uint16_t limitSegments(FILE* f, std::size_t chunk, SendOp send, Raw& q, Raw& r, std::size_t limit = SIZE_MAX) {
    uint8_t buffer[1024];
    uint16_t number = 0;
    for (;;) {
        const std::size_t want = chunk < limit ? chunk : limit;
        const std::size_t n = std::fread(buffer, 1, want, f);
        // fread returns at most want, and want is at most limit, so this cannot wrap.
        limit -= n;
        // Numbers start at 1. The segment goes out before the test for the end, so the short one
        // is sent too: 1 MiB in pieces of 975 is 1,075 full segments and one of 451 bytes. When
        // the bytes divide evenly, an empty segment comes last.
        if (const uint16_t rc = minimalSegment(send, q, r, ++number, buffer, n); rc != 0) return rc;
        if (n < chunk) return 0;
    }
}

// One iteration is a whole transfer: open the file, open exchange, segments, close exchange. The
// open and the close use travex_send even when the segments go through the long send. The file is
// closed on failure as well, while the close exchange is sent only after success.
void downloadLimit(benchmark::State& state, const std::string& path, std::size_t chunk, SendOp send) {
    instant_reset();
    Raw q, r;
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        uint16_t rc = minimalExchange(travex_send, q, kOpenDownload, sizeof kOpenDownload, r, 4);
        if (rc == 0) rc = statusAt(r, 1);
        if (rc == 0) rc = limitSegments(f, chunk, send, q, r);
        std::fclose(f);
        if (rc == 0) rc = closeExchange(q, r, kCloseDownload);
        if (rc != 0) state.SkipWithError("limit failed");
    }
}

void uploadLimit(benchmark::State& state, std::size_t bytes) {
    instant_reset();
    // Must follow the reset, which puts the last segment back to 1 and would end the upload after
    // one segment.
    instant_upload_last(segmentsFor(bytes));
    const std::string path = uploadFile();
    Raw q, r;
    uint8_t data[kShort];
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        uint16_t rc = minimalExchange(travex_send, q, kOpenUpload, sizeof kOpenUpload, r, 4);
        if (rc == 0) rc = statusAt(r, 1);
        // Ends on the segment marked as last or on a nonzero rc. The transport sends full segments
        // throughout, so the file is a little longer than asked: for 1 MiB, 8,595 * 122 =
        // 1,048,590 bytes.
        for (uint16_t number = 1; rc == 0; ++number) {
            const uint8_t request[] = {0x3E, 0x00, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
            rc = minimalExchange(travex_send, q, request, sizeof request, r, 130);
            if (rc != 0) break;
            const uint16_t count = r.reply().u16(4);
            // The count is tested before the copy because data holds just 122 bytes. The echoed
            // number must be the one asked for.
            if (count > kShort || r.reply().u16(2) != number) {
                rc = 65531;
                break;
            }
            copy(data, r.message() + 6, count);
            if (std::fwrite(data, 1, count, f) != count) rc = 65534;
            // 15 marks the last segment and is no error. Leaving here keeps it out of rc, so the
            // close exchange still follows.
            if (statusAt(r, 1) == 15) break;
            rc = statusAt(r, 1);
        }
        std::fclose(f);
        if (rc == 0) rc = closeExchange(q, r, kCloseUpload);
        if (rc != 0) state.SkipWithError("limit failed");
    }
}

// The single-file limit repeated for each program, with two additions: the program's head is read
// from the file, and one more exchange goes out before the open. The loop over the programs stops
// at the first that fails.
void multiLimit(benchmark::State& state, const MultiFile& file) {
    instant_reset();
    Raw q, r;
    uint8_t head[32];
    for (auto _ : state) {
        FILE* f = std::fopen(file.path.c_str(), "rb");
        uint16_t rc = 0;
        for (std::size_t i = 0; i < file.programs.size() && rc == 0; ++i) {
            // Reading the head moves the file on to the body. The head itself is not sent.
            const Program& p = file.programs[i];
            if (std::fread(head, 1, p.head, f) != p.head) rc = 65534;
            // The same bytes for every program. The transport answers by the code F5 alone, so
            // what follows it has no effect on the reply.
            const uint8_t erase[] = {0xF5, 0x00, 0x46, 0x10, 0x27, 0x00, 0x00};
            (void)minimalExchange(travex_send, q, erase, sizeof erase, r, 5);
            // Opens under 1234 whatever number the head carries; the transport does not look at
            // it.
            rc = minimalExchange(travex_send, q, kOpenDownload, sizeof kOpenDownload, r, 4);
            if (rc == 0) rc = statusAt(r, 1);
            // A body of 65,530 bytes makes 537 full segments and one of 16. That short read ends
            // the program, although the file goes on.
            if (rc == 0) rc = limitSegments(f, kShort, travex_send, q, r, p.body);
            if (rc == 0) rc = closeExchange(q, r, kCloseDownload);
        }
        std::fclose(f);
        if (rc != 0) state.SkipWithError("limit failed");
    }
}

// ---- Raw local file I/O alone ----------------------------------------------------

void readChunks(benchmark::State& state, const std::string& path, std::size_t chunk) {
    uint8_t buffer[1024];
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        while (std::fread(buffer, 1, chunk, f) == chunk) {
        }
        std::fclose(f);
    }
}

void writeChunks(benchmark::State& state, std::size_t bytes) {
    uint8_t buffer[kShort] = {};
    const std::string path = uploadFile();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        for (std::size_t left = bytes; left > 0;) {
            // The last piece is cut to what is left, 108 bytes for 1 MiB, so the file gets exactly
            // the size asked for.
            const std::size_t n = left < kShort ? left : kShort;
            std::fwrite(buffer, 1, n, f);
            left -= n;
        }
        std::fclose(f);
    }
}

// ---- The drivers --------------------------------------------------------------------

template <class Call>
void expect(benchmark::State& state, Call&& call, StatusCode expected) {
    for (auto _ : state) {
        const StatusCode rc = call();
        if (rc != expected) {
            state.SkipWithError((std::string("driver returned ") + std::to_string(rc)).c_str());
            // SkipWithError does not leave a range-based loop by itself.
            break;
        }
    }
}

// A stepwise export driven as a host drives it: a first call, then continue
// calls while it answers ZEL_MORE.
template <class Step>
StatusCode stepwise(Step&& step) {
    // Lives across the calls: the driver gets the same variable back each time. Any status but
    // ZEL_MORE ends the loop, so an error is returned just like success.
    uint16_t segment = 0;
    StatusCode rc = step(ZEL_MODE_FIRST, &segment);
    while (rc == ZEL_MORE) rc = step(ZEL_MODE_CONTINUE, &segment);
    return rc;
}

// Creates the local files at once and registers a pair for each download driver. The cases run
// after this function has returned, so the outer lambdas capture by value. The inner ones may
// capture by reference, since they are called while their case runs.
void downloads(const Size& size) {
    const std::string path = programFile(size);
    const std::string l = std::string(", ") + size.label;
    // Drivers with the same segment size name the same limit, which is registered once and serves
    // them all.
    const std::string shortLimit = "download 122" + l, longLimit = "download 975" + l;
    auto limit122 = [path](benchmark::State& s) { downloadLimit(s, path, kShort, travex_send); };
    auto limit975 = [path](benchmark::State& s) { downloadLimit(s, path, kLong, travex_send_long); };
    // Each case starts from the default templates, because another case may have left its own
    // behind.
    auto prepare = [] { instant_reset(); };

    transferPair("DownLoadFile" + l, shortLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] { return DownLoadFile(kLink, kProgram, path.c_str()); }, 0);
    }, limit122);
    transferPair("DownLoadGenFile" + l, shortLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] { return DownLoadGenFile(kLink, 3, 2, 1, kName, path.c_str()); }, 0);
    }, limit122);
    transferPair("DownLoadFileAsyn" + l, shortLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) { return DownLoadFileAsyn(kLink, kProgram, path.c_str(), m, seg); });
        }, 0);
    }, limit122);
    transferPair("DownLoadGenFileAsyn" + l, shortLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) {
                return DownLoadGenFileAsyn(kLink, 3, 2, 1, kName, path.c_str(), m, seg);
            });
        }, 0);
    }, limit122);
    transferPair("DownLoadGenFileAsynTimeOut" + l, shortLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) {
                // The 50 makes no difference to the reply: the transport's timeout operations
                // ignore that argument and answer at once.
                return DownLoadGenFileAsynTimeOut(kLink, 3, 2, 1, kName, path.c_str(), m, seg, 50);
            });
        }, 0);
    }, limit122);
    transferPair("DownLoadPPPFile" + l, shortLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) { return DownLoadPPPFile(kLink, kProgram, 0, path.c_str(), m, seg); });
        }, 0);
    }, limit122);
    transferPair("DownLoadPPPFile2" + l, shortLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) { return DownLoadPPPFile2(kLink, kProgram, 0, path.c_str(), 1, m, seg); });
        }, 0);
    }, limit122);
    // The long-segment drivers are held against the 975-byte limit. It needs about an eighth of
    // the exchanges for the same file.
    transferPair("DownLoadPPPFileHSL" + l, longLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) { return DownLoadPPPFileHSL(kLink, kProgram, 0, path.c_str(), m, seg); });
        }, 0);
    }, limit975);
    transferPair("DownLoadPPPFileHSL2" + l, longLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) {
                return DownLoadPPPFileHSL2(kLink, kProgram, 0, path.c_str(), 1, m, seg);
            });
        }, 0);
    }, limit975);
    // The script: open the sequence, the file, its segments to the file's end,
    // close the file; the abort then ends the sequence with its marker (0x3C00).
    transferPair("DownLoadPPPScript" + l, shortLimit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            // One variable for the whole script, handed to every call from the first to the abort.
            uint16_t seg = 0;
            StatusCode rc = DownLoadPPPScript(kLink, kProgram, 0, nullptr, ZEL_MODE_FIRST, &seg);
            if (rc == 0) rc = DownLoadPPPScript(kLink, kProgram, 0, path.c_str(), ZEL_MODE_OPEN, &seg);
            while (rc == 0 || rc == ZEL_MORE) rc = DownLoadPPPScript(kLink, kProgram, 0, nullptr, ZEL_MODE_CONTINUE, &seg);
            // Reaching the script's end is the good outcome here. Any other status is returned as
            // it is and fails the comparison with 0x3C00.
            if (rc != ZEL_SCRIPT_END) return rc;
            (void)DownLoadPPPScript(kLink, kProgram, 0, nullptr, ZEL_MODE_CLOSE, &seg);
            return DownLoadPPPScript(kLink, kProgram, 0, nullptr, ZEL_MODE_ABORT, &seg);
        }, 0x3C00);
    }, limit122);

    // Written now, while registering. The lambdas below carry copies of its path and its program
    // list.
    const MultiFile multi = multiFile(size);
    // Has a limit of its own, because every program costs an open, a close and one exchange more.
    transferPair("DownLoadFileMpx" + l, "multi-program 122" + l, [multi](benchmark::State& s) {
        instant_reset();
        expect(s, [&] { return DownLoadFileMpx(kLink, multi.path.c_str()); }, 0);
    }, [multi](benchmark::State& s) { multiLimit(s, multi); });

    // The file's share of a download limit, with no exchanges, one row for each segment size.
    info("fread of 122 bytes" + l, [path](benchmark::State& s) { readChunks(s, path, kShort); });
    info("fread of 975 bytes" + l, [path](benchmark::State& s) { readChunks(s, path, kLong); });
}

// Registers the upload drivers. They need no file beforehand, only the size: it decides which
// segment the transport marks as the last, and so how long a transfer runs.
void uploads(const Size& size) {
    const std::string path = uploadFile();
    const std::string l = std::string(", ") + size.label;
    const std::string limit = "upload 122" + l;
    const std::size_t bytes = size.bytes;
    auto limitCase = [bytes](benchmark::State& s) { uploadLimit(s, bytes); };
    auto prepare = [bytes] {
        instant_reset();
        // After the reset, which would otherwise undo it. Without it segment 1 would be the last,
        // and the drivers would be timed on a single segment.
        instant_upload_last(segmentsFor(bytes));
    };

    transferPair("UpLoadFile" + l, limit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] { return UpLoadFile(kLink, kProgram, path.c_str()); }, 0);
    }, limitCase);
    transferPair("UpLoadGenFile" + l, limit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] { return UpLoadGenFile(kLink, 3, 2, 1, kName, path.c_str()); }, 0);
    }, limitCase);
    transferPair("UpLoadFileNumber" + l, limit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] { return UpLoadFileNumber(kLink, kProgram, path.c_str()); }, 0);
    }, limitCase);
    transferPair("UpLoadFileAsyn" + l, limit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) { return UpLoadFileAsyn(kLink, kProgram, path.c_str(), m, seg); });
        }, 0);
    }, limitCase);
    transferPair("UpLoadGenFileAsyn" + l, limit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) {
                return UpLoadGenFileAsyn(kLink, 3, 2, 1, kName, path.c_str(), m, seg);
            });
        }, 0);
    }, limitCase);
    transferPair("UpLoadGenFileAsynTimeOut" + l, limit, [=](benchmark::State& s) {
        prepare();
        expect(s, [&] {
            return stepwise([&](TransferMode m, uint16_t* seg) {
                // The 50 is without effect here too, as the transport ignores timeouts.
                return UpLoadGenFileAsynTimeOut(kLink, 3, 2, 1, kName, path.c_str(), m, seg, 50);
            });
        }, 0);
    }, limitCase);

    info("fwrite of 122 bytes" + l, [bytes](benchmark::State& s) { writeChunks(s, bytes); });
}

}  // namespace

// Call it only after the cases have run, since they read these files. With an error_code,
// remove_all reports a failure there instead of throwing. If no file was ever made, folder()
// creates the directory and it is removed again.
void removeTransferFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
}

// Not just bookkeeping: it writes a program file and a multi-program file for each size, about 17
// MiB in all, before a case runs.
void registerTransfers() {
    for (const Size& size : kSizes) {
        downloads(size);
        uploads(size);
    }
}

}  // namespace bench
