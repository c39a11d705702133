// Stepwise transfers driven from threads: the stepwise exports as one table,
// one whole transfer through any of them, and threads started together, each
// on a link of its own. Shared by the threaded tests on the fake transport and
// the load test on the simulator.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "zel2.h"

namespace test::threads {

// A stepwise export driven the same way for every family: a first call, then
// continue calls while it answers ZEL_MORE. The script opens its local file
// first and drops it at the end. Numbered exports take the program number;
// the generic ones the designation 1, 2, 3 and the name.
struct SteppedExport {
    const char* name;
    StatusCode (*call)(LinkHandle link, uint32_t program, const char* file, const char* path, TransferMode mode,
                       uint16_t* segment);
    bool upload;
    bool script;
    bool generic;
};

inline const SteppedExport kStepped[] = {
    {"UpLoadFileAsyn",
     [](LinkHandle l, uint32_t n, const char*, const char* p, TransferMode m, uint16_t* s) {
         return UpLoadFileAsyn(l, n, p, m, s);
     },
     true, false, false},
    {"UpLoadGenFileAsyn",
     [](LinkHandle l, uint32_t, const char* f, const char* p, TransferMode m, uint16_t* s) {
         return UpLoadGenFileAsyn(l, 1, 2, 3, f, p, m, s);
     },
     true, false, true},
    {"UpLoadGenFileAsynTimeOut",
     [](LinkHandle l, uint32_t, const char* f, const char* p, TransferMode m, uint16_t* s) {
         return UpLoadGenFileAsynTimeOut(l, 1, 2, 3, f, p, m, s, 9);
     },
     true, false, true},
    {"DownLoadFileAsyn",
     [](LinkHandle l, uint32_t n, const char*, const char* p, TransferMode m, uint16_t* s) {
         return DownLoadFileAsyn(l, n, p, m, s);
     },
     false, false, false},
    {"DownLoadGenFileAsyn",
     [](LinkHandle l, uint32_t, const char* f, const char* p, TransferMode m, uint16_t* s) {
         return DownLoadGenFileAsyn(l, 1, 2, 3, f, p, m, s);
     },
     false, false, true},
    {"DownLoadGenFileAsynTimeOut",
     [](LinkHandle l, uint32_t, const char* f, const char* p, TransferMode m, uint16_t* s) {
         return DownLoadGenFileAsynTimeOut(l, 1, 2, 3, f, p, m, s, 9);
     },
     false, false, true},
    {"DownLoadPPPFile",
     [](LinkHandle l, uint32_t n, const char*, const char* p, TransferMode m, uint16_t* s) {
         return DownLoadPPPFile(l, n, 0, p, m, s);
     },
     false, false, false},
    {"DownLoadPPPFile2",
     [](LinkHandle l, uint32_t n, const char*, const char* p, TransferMode m, uint16_t* s) {
         return DownLoadPPPFile2(l, n, 0, p, 1, m, s);
     },
     false, false, false},
    {"DownLoadPPPFileHSL",
     [](LinkHandle l, uint32_t n, const char*, const char* p, TransferMode m, uint16_t* s) {
         return DownLoadPPPFileHSL(l, n, 0, p, m, s);
     },
     false, false, false},
    {"DownLoadPPPFileHSL2",
     [](LinkHandle l, uint32_t n, const char*, const char* p, TransferMode m, uint16_t* s) {
         return DownLoadPPPFileHSL2(l, n, 0, p, 1, m, s);
     },
     false, false, false},
    {"DownLoadPPPScript",
     [](LinkHandle l, uint32_t n, const char*, const char* p, TransferMode m, uint16_t* s) {
         return DownLoadPPPScript(l, n, 0, p, m, s);
     },
     false, true, false},
};

inline void PrintTo(const SteppedExport& e, std::ostream* os) { *os << e.name; }

// One transfer through a stepwise export; every result, in order.
inline std::vector<StatusCode> transferOnce(const SteppedExport& e, LinkHandle link, uint32_t program,
                                            const char* file, const char* path) {
    std::vector<StatusCode> results;
    uint16_t segment = 0;
    if (e.script) {
        results.push_back(e.call(link, program, file, path, ZEL_MODE_OPEN, &segment));
        results.push_back(e.call(link, program, file, nullptr, ZEL_MODE_FIRST, &segment));
        results.push_back(e.call(link, program, file, nullptr, ZEL_MODE_CONTINUE, &segment));
    } else {
        results.push_back(e.call(link, program, file, path, ZEL_MODE_FIRST, &segment));
    }
    for (int n = 0; n < 1000 && results.back() == ZEL_MORE; ++n)
        results.push_back(e.call(link, program, file, nullptr, ZEL_MODE_CONTINUE, &segment));
    if (e.script) results.push_back(e.call(link, program, file, nullptr, ZEL_MODE_CLOSE, &segment));
    return results;
}

// Runs work(link, index) on `count` threads at once, thread i on link
// firstLink + i, and waits for all of them.
inline void onLinks(LinkHandle firstLink, int count, const std::function<void(LinkHandle, int)>& work) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            // Start together, so that the calls overlap.
            ready.fetch_add(1);
            while (ready.load() < count) std::this_thread::yield();
            work(firstLink + static_cast<LinkHandle>(i), i);
        });
    for (std::thread& t : threads) t.join();
}

}  // namespace test::threads
