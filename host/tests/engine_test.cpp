// The layer's own decisions against the simulator, where a test can make
// them happen in one process: a stop at a middle segment settled by reading
// back (restored, deleted), a stop that skips the settling and the recover
// that settles it later, a transfer started from inside a callback, and
// records of an older, smaller size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "folders.hpp"
#include "zel2host.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using zel2host_tests::Folders;

std::string write(const std::string& name, const std::string& text) {
    const fs::path path = Folders::root / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// What the simulated controller holds as program N, or "<none>".
std::string held(uint32_t program) {
    const fs::path path = Folders::root / "controller" / std::to_string(program);
    if (!fs::exists(path)) return "<none>";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lines(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "N" + std::to_string(i) + " G1 X" + std::to_string(i) + "\n";
    return text;
}

// A host: stops when the transfer reaches a segment, and keeps the log.
struct Host {
    Zel2HostCancelToken token{0};
    int32_t level = 1;
    uint32_t stopAt = 0;  // 0: never
    std::vector<std::string> log;

    Zel2HostOptions options() {
        Zel2HostOptions o;
        Zel2HostOptionsInit(&o);
        o.user = this;
        o.cancel = &token;
        o.progress = [](void* user, const Zel2HostProgress* p) {
            auto* host = static_cast<Host*>(user);
            if (host->stopAt != 0 && p->stage == ZH_STAGE_SEND && p->segments >= host->stopAt)
                Zel2HostCancel(&host->token, host->level);
        };
        o.log = [](void* user, const char* line) { static_cast<Host*>(user)->log.emplace_back(line); };
        return o;
    }
};

// path must outlive the transfer.
Zel2HostTransfer numbered(uint32_t form, uint32_t program, const std::string& path) {
    Zel2HostTransfer t;
    Zel2HostTransferInit(&t);
    t.form = form;
    t.program = program;
    t.path = path.c_str();
    return t;
}

Zel2HostOutcome emptyOutcome() {
    Zel2HostOutcome outcome{};
    outcome.size = sizeof outcome;
    return outcome;
}

// A stop at a middle segment of every stepwise form, with and without an
// earlier program: the controller is left as it was, by restoring or deleting.
TEST(Engine, AStopInTheMiddleLeavesTheControllerAsItWas) {
    const std::string earlier = "%1\nthe earlier program\n";
    const std::string earlierPath = write("earlier.nc", earlier);
    const std::string next = write("next.nc", lines(400));
    struct Case {
        uint32_t form;
        bool hadOne;
        const char* holds;
    };
    const Case cases[] = {
        {ZH_FORM_FILE_ASYN, true, "restored"}, {ZH_FORM_FILE_ASYN, false, "deleted"},
        {ZH_FORM_PPP, true, "restored"},       {ZH_FORM_PPP_HSL, false, "deleted"},
        {ZH_FORM_SEQUENCE, true, "restored"},  {ZH_FORM_SEQUENCE, false, "deleted"},
    };
    uint32_t program = 200;
    for (const Case& c : cases) {
        ++program;
        SCOPED_TRACE("form " + std::to_string(c.form) + (c.hadOne ? " over a program" : " with none before"));
        if (c.hadOne) {
            Zel2HostTransfer first = numbered(ZH_FORM_SEQUENCE, program, earlierPath);
            ASSERT_EQ(Zel2HostDownload(0, &first, nullptr, nullptr), 0);
        }
        Host host;
        host.stopAt = c.form == ZH_FORM_PPP_HSL ? 2 : 5;
        const Zel2HostOptions options = host.options();
        Zel2HostTransfer t = numbered(c.form, program, next);
        Zel2HostOutcome outcome = emptyOutcome();
        EXPECT_EQ(Zel2HostDownload(0, &t, &options, &outcome), ZH_ERR_STOPPED) << outcome.message;
        EXPECT_STREQ(outcome.holdsToken, c.holds) << outcome.message;
        EXPECT_EQ(outcome.stopped, 1u);
        EXPECT_EQ(outcome.segments, host.stopAt);
        EXPECT_LT(outcome.bytes, lines(400).size()) << "a stopped download never reports the whole file";
        EXPECT_STREQ(outcome.intentPath, "") << "settled: no intent record is left";
        EXPECT_EQ(held(program), c.hadOne ? earlier : "<none>");
    }
}

// A second stop skips the settling: the outcome names the backup and the
// intent record, and a recover settles it afterwards.
TEST(Engine, AStopThatSkipsTheSettlingIsSettledByARecover) {
    const std::string earlier = "%3\nkept\n";
    const std::string earlierPath = write("earlier3.nc", earlier);
    Zel2HostTransfer first = numbered(ZH_FORM_SEQUENCE, 300, earlierPath);
    ASSERT_EQ(Zel2HostDownload(0, &first, nullptr, nullptr), 0);

    Host host;
    host.stopAt = 3;
    host.level = 2;
    const Zel2HostOptions options = host.options();
    const std::string cut = write("cut.nc", lines(300));
    Zel2HostTransfer t = numbered(ZH_FORM_FILE_ASYN, 300, cut);
    Zel2HostOutcome outcome = emptyOutcome();
    EXPECT_EQ(Zel2HostDownload(0, &t, &options, &outcome), ZH_ERR_STOPPED);
    EXPECT_STREQ(outcome.holdsToken, "unknown");
    ASSERT_STRNE(outcome.intentPath, "");
    ASSERT_STRNE(outcome.backupPath, "");
    EXPECT_NE(std::string(outcome.message).find(outcome.backupPath), std::string::npos) << outcome.message;
    EXPECT_TRUE(fs::exists(outcome.intentPath));
    EXPECT_NE(held(300), earlier) << "the stopped download left its cut-off copy";

    Host recovering;
    const Zel2HostOptions plain = recovering.options();
    Zel2HostOutcome recovered = emptyOutcome();
    EXPECT_EQ(Zel2HostRecover(0, &plain, &recovered), 0) << recovered.message;
    EXPECT_STREQ(recovered.holdsToken, "restored") << recovered.message;
    EXPECT_EQ(held(300), earlier);
    EXPECT_FALSE(fs::exists(outcome.intentPath));
    // Nothing is left to settle.
    EXPECT_EQ(Zel2HostRecover(ZH_ALL_LINKS, &plain, &recovered), 0);
    EXPECT_STREQ(recovered.holdsToken, "");
}

TEST(Engine, ATransferStartedFromACallbackIsRefusedAtOnce) {
    struct Nesting {
        StatusCode nested = 0;
        std::string path;
    } nesting;
    nesting.path = write("nested.nc", "%4\nG1\n");
    Zel2HostOptions options;
    Zel2HostOptionsInit(&options);
    options.user = &nesting;
    options.log = [](void* user, const char*) {
        auto* n = static_cast<Nesting*>(user);
        if (n->nested != 0) return;
        Zel2HostTransfer t;
        Zel2HostTransferInit(&t);
        t.form = ZH_FORM_FILE;
        t.program = 400;
        t.path = n->path.c_str();
        n->nested = Zel2HostDownload(0, &t, nullptr, nullptr);
    };
    Zel2HostTransfer t = numbered(ZH_FORM_FILE, 401, nesting.path);
    EXPECT_EQ(Zel2HostDownload(0, &t, &options, nullptr), 0);
    EXPECT_EQ(nesting.nested, ZH_ERR_REENTERED);
    EXPECT_EQ(held(400), "<none>");
}

// A host built against an older, smaller record gets what fits, and not a byte more.
TEST(Engine, RecordsOfASmallerSizeAreFilledOnlyAsFarAsTheyReach) {
    const std::string path = write("small.nc", "%5\nG1\n");
    Zel2HostTransfer t = numbered(ZH_FORM_FILE, 500, path);
    struct Guarded {
        Zel2HostOutcome outcome;
        uint8_t after[16];
    } guarded;
    std::memset(&guarded, 0xA5, sizeof guarded);
    constexpr uint32_t kSmall = offsetof(Zel2HostOutcome, holdsToken);
    guarded.outcome.size = kSmall;
    EXPECT_EQ(Zel2HostDownload(0, &t, nullptr, &guarded.outcome), 0);
    EXPECT_EQ(guarded.outcome.size, kSmall);
    EXPECT_EQ(guarded.outcome.holds, static_cast<uint32_t>(ZH_HOLDS_VERIFIED));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&guarded);
    for (std::size_t i = kSmall; i < sizeof guarded; ++i) ASSERT_EQ(bytes[i], 0xA5) << "byte " << i;
}

}  // namespace
