// Transfers from several threads at once, each thread on a link of its own:
// calls of one stepwise export take turns and never race or crash, and
// whole-file transfers and different exports run side by side.
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/threads.hpp"
#include "support/transfers.hpp"
#include "zel2.h"

using namespace test;
using namespace test::transfers;
namespace threads = test::threads;

namespace {

constexpr uint32_t kProgram = 123;

using threads::kStepped;
using threads::SteppedExport;

// One transfer of this test's program, or of the generic file named N.
std::vector<StatusCode> transferOnce(const SteppedExport& e, LinkHandle link, const char* path) {
    return threads::transferOnce(e, link, kProgram, "N", path);
}

// Threads on links of their own against the fake transport, which keeps an
// exchange per link. Each thread collects what it saw; the checks run on the
// test's thread once all have joined.
class TransferThreads : public TransferTest {
protected:
    static constexpr LinkHandle kFirstLink = 10;
    static constexpr int kThreads = 4;
    static constexpr int kRounds = 25;

    // Runs work(link, index) on `count` threads at once, thread i on link
    // kFirstLink + i, and waits for all of them.
    static void onLinks(int count, const std::function<void(LinkHandle, int)>& work) {
        threads::onLinks(kFirstLink, count, work);
    }

    // The download segments sent on one link, their data joined.
    static Bytes downloadedOn(LinkHandle link) {
        Bytes out;
        for (const Call& c : sends())
            if (c.link == link && c.bytes.size() >= 6 && c.bytes[0] == kSegment)
                out.insert(out.end(), c.bytes.begin() + 6, c.bytes.end());
        return out;
    }

    // Waits until a thread is polling for a reply on a held link.
    static void awaitPolling(LinkHandle link) {
        while (fake_polls(link) == 0) std::this_thread::yield();
    }

    // Sends made on one link.
    static std::size_t sendsOn(LinkHandle link) {
        std::size_t n = 0;
        for (const Call& c : sends())
            if (c.link == link) ++n;
        return n;
    }
};

class SteppedOnSeveralLinks : public TransferThreads, public ::testing::WithParamInterface<SteppedExport> {};

std::string steppedName(const ::testing::TestParamInfo<SteppedExport>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Exports, SteppedOnSeveralLinks, ::testing::ValuesIn(kStepped), steppedName);

// One transfer per export whatever the link: a thread's first call replaces
// another thread's transfer, whose next continue call then moves the new
// transfer's segments or finds none. No call may crash or return anything else.
TEST_P(SteppedOnSeveralLinks, CallsTakeTurnsAndEveryResultIsAllowed) {
    const SteppedExport& e = GetParam();
    // Ends with a line feed, so that no export adds one.
    const Bytes content = concat({plain(299), text("\n")});
    fake_upload_content(content.data(), static_cast<uint32_t>(content.size()));
    std::vector<TempPath> files(kThreads);
    for (TempPath& f : files)
        if (!e.upload) f.write(content);
    std::vector<std::vector<StatusCode>> seen(kThreads);
    onLinks(kThreads, [&](LinkHandle link, int i) {
        for (int round = 0; round < kRounds; ++round) {
            const std::vector<StatusCode> results = transferOnce(e, link, files[i].c_str());
            seen[i].insert(seen[i].end(), results.begin(), results.end());
        }
    });

    const std::set<StatusCode> allowed = {0, ZEL_MORE, ZEL_ERR_NO_TRANSFER, ZEL_SCRIPT_END};
    for (int i = 0; i < kThreads; ++i)
        for (const StatusCode rc : seen[i]) EXPECT_TRUE(allowed.count(rc) == 1) << "thread " << i << ": " << rc;
    EXPECT_EQ(fake_unanswered(), 0u);

    // The export's state is whole: a transfer on its own runs as ever.
    fake_reset();
    fake_upload_content(content.data(), static_cast<uint32_t>(content.size()));
    const TempPath last(e.upload ? Bytes{} : content);
    const std::vector<StatusCode> results = transferOnce(e, 99, last.c_str());
    EXPECT_EQ(results.at(results.size() - (e.script ? 2 : 1)), e.script ? ZEL_SCRIPT_END : 0);
    EXPECT_EQ(e.upload ? last.read() : downloadedOn(99), content);
}

// Whole-file transfers keep nothing between calls: on different links they
// run at once, and each moves its own file exactly.
TEST_F(TransferThreads, WholeFileTransfersRunSideBySide) {
    const Bytes content = concat({plain(400), text("\n")});
    fake_upload_content(content.data(), static_cast<uint32_t>(content.size()));
    std::vector<TempPath> sources(kThreads);
    std::vector<TempPath> targets(kThreads);
    for (TempPath& f : sources) f.write(content);
    std::vector<std::vector<StatusCode>> seen(kThreads);
    onLinks(kThreads, [&](LinkHandle link, int i) {
        for (int round = 0; round < kRounds; ++round) {
            seen[i].push_back(i % 2 == 0 ? DownLoadFile(link, kProgram, sources[i].c_str())
                                         : UpLoadFile(link, kProgram, targets[i].c_str()));
        }
    });
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i], std::vector<StatusCode>(kRounds, 0));
        if (i % 2 == 0) {
            Bytes expected;
            for (int round = 0; round < kRounds; ++round)
                expected.insert(expected.end(), content.begin(), content.end());
            EXPECT_EQ(downloadedOn(kFirstLink + static_cast<LinkHandle>(i)), expected);
        } else {
            EXPECT_EQ(targets[i].read(), content);
        }
    }
}

// A whole-file transfer waiting for its reply holds up nothing on another
// link, not even a transfer through the same export.
TEST_F(TransferThreads, WholeFileTransferWaitingForItsReplyHoldsUpNoOtherLink) {
    const LinkHandle waiting = kFirstLink, other = kFirstLink + 1;
    const Bytes content = concat({plain(300), text("\n")});
    fake_upload_content(content.data(), static_cast<uint32_t>(content.size()));
    const TempPath source(content), target;

    fake_hold(waiting, 1);
    StatusCode waited = 0xBEEF;
    std::thread blocked([&] { waited = DownLoadFile(waiting, kProgram, source.c_str()); });
    awaitPolling(waiting);

    EXPECT_EQ(DownLoadFile(other, kProgram, source.c_str()), 0);
    EXPECT_EQ(downloadedOn(other), content);
    EXPECT_EQ(UpLoadFile(other, kProgram, target.c_str()), 0);
    EXPECT_EQ(target.read(), content);
    EXPECT_EQ(sendsOn(waiting), 1u);  // still waiting for the open's reply

    fake_hold(waiting, 0);
    blocked.join();
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(downloadedOn(waiting), content);
}

// A transfer waiting for its reply holds up nothing on other links but the
// calls of its own stepwise export, which wait for it.
TEST_F(TransferThreads, TransferWaitingForItsReplyHoldsUpOnlyItsOwnExport) {
    const LinkHandle waiting = kFirstLink, other = kFirstLink + 1, same = kFirstLink + 2;
    const Bytes content = plain(200);
    fake_upload_content(content.data(), static_cast<uint32_t>(content.size()));
    const TempPath waitingFile(content), sameFile(content), wholeTarget, stepTarget;

    fake_hold(waiting, 1);
    StatusCode waited = 0xBEEF;
    std::thread blocked(
        [&] { waited = DownLoadFileAsyn(waiting, kProgram, waitingFile.c_str(), ZEL_MODE_FIRST, nullptr); });
    awaitPolling(waiting);

    // Other links go on: whole-file transfers, and another stepwise export.
    EXPECT_EQ(UpLoadFile(other, kProgram, wholeTarget.c_str()), 0);
    EXPECT_EQ(wholeTarget.read(), content);
    EXPECT_EQ(UpLoadFileAsyn(other, kProgram, stepTarget.c_str(), ZEL_MODE_FIRST, nullptr), ZEL_MORE);
    EXPECT_EQ(UpLoadFileAsyn(other, kProgram, nullptr, ZEL_MODE_CONTINUE, nullptr), 0);
    EXPECT_EQ(stepTarget.read(), content);

    // The same export on another link waits for the call in progress.
    StatusCode queued = 0xBEEF;
    std::thread behind([&] { queued = DownLoadFileAsyn(same, kProgram, sameFile.c_str(), ZEL_MODE_FIRST, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sendsOn(same), 0u);

    fake_hold(waiting, 0);
    blocked.join();
    behind.join();
    EXPECT_EQ(waited, ZEL_MORE);
    EXPECT_EQ(queued, ZEL_MORE);
    EXPECT_EQ(sendsOn(same), 2u);  // its open and its segment 1
    EXPECT_EQ(DownLoadFileAsyn(same, kProgram, nullptr, ZEL_MODE_ABORT, nullptr), 0);
}

}  // namespace
