// The load test: 64 links at once on one simulated controller, a thread each,
// for a bounded number of rounds. Each link has program and object numbers of
// its own and does object writes and reads and whole-file round trips of
// random sizes; the first threads each own one stepwise export for the run and
// move their files through it. Every byte is compared, and no descriptor may
// stay open. The random seed is printed; ZEL2_LOAD_SEED repeats a run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/threads.hpp"
#include "zel2.h"

#if !defined(_WIN32)
#include <dirent.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using test::threads::kStepped;
using test::threads::SteppedExport;

constexpr int kLinks = 64;
constexpr int kRounds = 8;
constexpr LinkHandle kFirstLink = 1;

int openDescriptors() {
    int count = 0;
#if !defined(_WIN32)
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
#endif
    return count;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What all threads found: bytes compared, bytes wrong, and the first problems in words.
struct Tally {
    std::atomic<long> compared{0};
    std::atomic<long> mismatched{0};
    std::mutex lock;
    std::vector<std::string> problems;

    void problem(const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        if (problems.size() < 20) problems.push_back(what);
    }
    void compare(const std::string& what, const Bytes& expected, const Bytes& found) {
        const std::size_t n = expected.size() > found.size() ? expected.size() : found.size();
        long wrong = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (i >= expected.size() || i >= found.size() || expected[i] != found[i]) ++wrong;
        compared += static_cast<long>(n);
        mismatched += wrong;
        if (wrong != 0)
            problem(what + ": " + std::to_string(wrong) + " bytes differ (" + std::to_string(expected.size()) +
                    " expected, " + std::to_string(found.size()) + " found)");
    }
};

// One link's work: its own numbers, files and random sizes.
class Link {
public:
    Link(LinkHandle link, int index, uint32_t seed, const std::filesystem::path& folder, Tally& tally)
        : link_(link), index_(index), random_(seed + static_cast<uint32_t>(index)), tally_(tally),
          source_((folder / ("link" + std::to_string(index) + "-source")).string()),
          target_((folder / ("link" + std::to_string(index) + "-target")).string()),
          name_("L" + std::to_string(index) + ".TXT") {}

    void run() {
        const SteppedExport* owned = index_ < static_cast<int>(std::size(kStepped)) ? &kStepped[index_] : nullptr;
        for (int round = 0; round < kRounds; ++round) {
            objects(round);
            wholeFile(round);
            if (owned != nullptr) stepwise(*owned, round);
        }
    }

private:
    std::string where(const char* what, int round) const {
        return "link " + std::to_string(link_) + " round " + std::to_string(round) + " " + what;
    }
    void expect(StatusCode rc, StatusCode want, const std::string& what) {
        if (rc != want) tally_.problem(what + ": result " + std::to_string(rc) + ", not " + std::to_string(want));
    }
    uint32_t program(int round) const { return 10000 + 100 * static_cast<uint32_t>(index_) + static_cast<uint32_t>(round); }

    // Random file bytes of a random size, without "%" (the header rule would
    // leave the first line out) and ending with a line feed (so that no driver
    // adds one).
    Bytes content(std::size_t most) {
        std::uniform_int_distribution<std::size_t> size(0, most);
        std::uniform_int_distribution<int> byte(0, 255);
        Bytes out(size(random_));
        for (uint8_t& b : out) {
            b = static_cast<uint8_t>(byte(random_));
            if (b == '%') b = 'P';
        }
        out.push_back('\n');
        return out;
    }

    // What the controller keeps of a file sent with the line-feed rule: a
    // file whose size is a multiple of the chunk ends with an empty segment,
    // and then the line feed segment follows.
    static Bytes withLineFeedRule(Bytes file) {
        if (file.size() % 122 == 0) file.push_back('\n');
        return file;
    }

    void objects(int round) {
        // Four H variables of this link's own.
        const uint16_t first = static_cast<uint16_t>(16 * index_ + 4 * (round % 4));
        Bytes values(16);
        std::uniform_int_distribution<int> byte(0, 255);
        for (uint8_t& b : values) b = static_cast<uint8_t>(byte(random_));
        expect(WriteVarH(link_, first, 4, values.data()), 0, where("WriteVarH", round));
        Bytes back(16, 0xEE);
        expect(ReadVarH(link_, first, 4, back.data(), ZEL_STEP_BOTH), 0, where("ReadVarH", round));
        tally_.compare(where("H variables", round), values, back);
    }

    void wholeFile(int round) {
        const Bytes program_ = content(2500);
        writeFile(source_, program_);
        expect(DownLoadFile(link_, program(round), source_.c_str()), 0, where("DownLoadFile", round));
        expect(UpLoadFile(link_, program(round), target_.c_str()), 0, where("UpLoadFile", round));
        tally_.compare(where("program round trip", round), withLineFeedRule(program_), readFile(target_));
        expect(ZelDeleteFile(link_, program(round)), 0, where("ZelDeleteFile", round));

        const Bytes file = content(2500);
        writeFile(source_, file);
        expect(DownLoadGenFile(link_, 1, 2, 3, name_.c_str(), source_.c_str()), 0, where("DownLoadGenFile", round));
        expect(UpLoadGenFile(link_, 1, 2, 3, name_.c_str(), target_.c_str()), 0, where("UpLoadGenFile", round));
        tally_.compare(where("generic file round trip", round), file, readFile(target_));
    }

    // A round trip through the owned stepwise export, the other way by a whole-file call.
    void stepwise(const SteppedExport& e, int round) {
        const Bytes file = content(4000);
        const uint32_t number = program(round) + 50;
        const char* generic = e.generic ? name_.c_str() : nullptr;
        writeFile(source_, file);
        const std::string what = where(e.name, round);
        if (e.upload) {
            expect(e.generic ? DownLoadGenFile(link_, 1, 2, 3, generic, source_.c_str())
                             : DownLoadFile(link_, number, source_.c_str()),
                   0, what + " download before");
            const std::vector<StatusCode> results = test::threads::transferOnce(e, link_, number, generic, target_.c_str());
            expect(results.back(), 0, what);
        } else {
            const std::vector<StatusCode> results = test::threads::transferOnce(e, link_, number, generic, source_.c_str());
            if (e.script) {
                expect(results.at(results.size() - 2), ZEL_SCRIPT_END, what);
                expect(CloseDownLoadSequence(link_), 0, what + " close");
            } else {
                expect(results.back(), 0, what);
            }
            expect(e.generic ? UpLoadGenFile(link_, 1, 2, 3, generic, target_.c_str())
                             : UpLoadFile(link_, number, target_.c_str()),
                   0, what + " upload after");
        }
        // The line-feed rule is DownLoadFileAsyn's, and DownLoadFile's, which
        // puts the numbered program on the controller before its upload.
        const bool lineFeedRule = e.upload ? !e.generic : std::string(e.name) == "DownLoadFileAsyn";
        tally_.compare(what + " round trip", lineFeedRule ? withLineFeedRule(file) : file, readFile(target_));
        if (!e.generic) expect(ZelDeleteFile(link_, number), 0, what + " delete");
    }

    LinkHandle link_;
    int index_;
    std::mt19937 random_;
    Tally& tally_;
    std::string source_, target_, name_;
};

std::filesystem::path freshFolder() {
    const char* root = std::getenv("ZEL2_TEST_TMP");
    std::filesystem::path folder =
        std::filesystem::path(root != nullptr && *root != 0 ? root : std::filesystem::temp_directory_path()) /
        "load";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "controller");
    return folder;
}

void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

TEST(LoadOnTheSimulator, SixtyFourLinksMoveEveryByteIntact) {
    const std::filesystem::path folder = freshFolder();
    // The simulator reads its settings at the first call.
    setEnvironment("ZEL2_SIM_DIR", (folder / "controller").string());
    setEnvironment("ZEL2_SIM_MEMORY", "16777216");
    const char* given = std::getenv("ZEL2_LOAD_SEED");
    const uint32_t seed = given != nullptr && *given != 0 ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                                          : std::random_device{}();
    std::printf("load test: %d links, %d rounds, seed %u (ZEL2_LOAD_SEED=%u repeats it)\n", kLinks, kRounds, seed,
                seed);
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(seed));

    const int descriptors = openDescriptors();
    Tally tally;
    test::threads::onLinks(kFirstLink, kLinks, [&](LinkHandle link, int index) {
        Link(link, index, seed, folder, tally).run();
    });

    std::printf("load test: %ld bytes compared, %ld mismatched\n", tally.compared.load(), tally.mismatched.load());
    for (const std::string& p : tally.problems) ADD_FAILURE() << p;
    EXPECT_GT(tally.compared.load(), 0);
    EXPECT_EQ(tally.mismatched.load(), 0);
    EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
