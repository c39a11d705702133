/*
 * Checks how a fault plan is read and which effects it gives for an exchange. Helpers parse a plan
 * and build by hand the ExchangeCount that the rules are matched against, so no controller is
 * needed; the test of "after" lets countExchange do the counting instead, over a sequence on three
 * links. Further tests cover how rules that pick the same exchange combine, plans loaded from a
 * setting or from a file named behind an @, and the words of each refusal.
 */
#include "faults.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support.hpp"

namespace zelsim::test {
namespace {

// Parses a plan that is meant to read. A failure is recorded with its reason and an empty plan
// returned, so that the test runs on; an ASSERT cannot stand here, because it returns without a
// value.
FaultPlan plan(const std::string& text) {
    std::string problem;
    auto parsed = FaultPlan::parse(text, "test", problem);
    EXPECT_TRUE(parsed) << text << ": " << problem;
    return parsed ? std::move(*parsed) : FaultPlan{};
}

// An exchange known by its number alone, on link 0 unless told otherwise. The request's kind and
// counts keep their defaults.
ExchangeCount nth(uint64_t exchange, uint32_t link = 0) {
    ExchangeCount count;
    count.link = link;
    count.exchange = exchange;
    return count;
}

// An exchange known by its request: ofCode says the how-manieth of its code it is, ofService the
// how-manieth of its service number. Its own number is fixed at 99, which is odd and below 100, so
// the rules "every 2" and "from 100" in the file test pass it by.
ExchangeCount request(const Bytes& bytes, uint64_t ofCode, uint64_t ofService = 0) {
    ExchangeCount count = nth(99);
    count.kind = RequestKind::of(bytes);
    count.ofCode = ofCode;
    count.ofService = ofService;
    return count;
}

TEST(FaultPlanTest, PicksExchangesByNumberEveryNthFromNAndByRequest) {
    const FaultPlan nthPlan = plan("exchange 3 busy 2");
    EXPECT_FALSE(nthPlan.effects(nth(2)).any());
    EXPECT_EQ(nthPlan.effects(nth(3)).busy, 2u);
    // "exchange 3" means the third one alone, not each multiple of 3; that would be "every 3".
    EXPECT_FALSE(nthPlan.effects(nth(6)).any());

    const FaultPlan every = plan("every 4 cut 1");
    for (uint64_t n = 1; n <= 12; ++n) EXPECT_EQ(every.effects(nth(n)).cut.has_value(), n % 4 == 0) << n;

    const FaultPlan down = plan("from 101 send-error 0x8010");
    EXPECT_FALSE(down.effects(nth(100)).any());
    EXPECT_EQ(down.effects(nth(101)).sendError, 0x8010);
    // A "from" rule has no end: once reached, it picks each later exchange as well.
    EXPECT_EQ(down.effects(nth(5000)).sendError, 0x8010);

    const FaultPlan segment = plan("request 3B 3 status 0x24");
    // The 3 in the rule counts requests and is not the segment number: the same bytes, segment 3,
    // are passed over as the second 3B and picked as the third.
    EXPECT_FALSE(segment.effects(request(hex("3B 00 03 00"), 2)).any());
    EXPECT_EQ(segment.effects(request(hex("3B 00 03 00"), 3)).status, 0x24);
    EXPECT_FALSE(segment.effects(request(hex("3E 00 03 00"), 3)).any());

    // Services by their service number: byte 2 behind 00 or 06, else byte 1.
    const FaultPlan services = plan("request F5:46 1 negative 39; request F5:50 2 cut 2; request F5 5 busy 9");
    EXPECT_EQ(services.effects(request(hex("F5 00 46 05 00 00 00"), 1, 1)).negative, 39);
    EXPECT_FALSE(services.effects(request(hex("F5 00 47 00"), 1, 1)).any());
    // A rule with a service number goes by ofService, here 2, and not by ofCode, here 3. A rule
    // with the code alone goes by ofCode, as the busy case below shows with 5 and 1.
    EXPECT_EQ(services.effects(request(hex("F5 50 05 00"), 3, 2)).cut, 2);
    EXPECT_FALSE(services.effects(request(hex("F5 50 05 00"), 3, 1)).any());
    EXPECT_EQ(services.effects(request(hex("F5 06 53 00"), 5, 1)).busy, 9u);
    EXPECT_EQ(RequestKind::of(hex("F5 06 53")).service, 0x53);
    EXPECT_EQ(RequestKind::of(hex("F5 51")).service, 0x51);
    // Byte 1 says that the service number is in byte 2, which is not there: the service stays
    // unset instead of being read past the end. An empty request has no code in the same way.
    EXPECT_FALSE(RequestKind::of(hex("F5 00")).service);
    EXPECT_FALSE(RequestKind::of(Bytes{}).code);

    const FaultPlan linked = plan("link 7 exchange 1 delay 5");
    EXPECT_FALSE(linked.effects(nth(1, 6)).any());
    EXPECT_EQ(linked.effects(nth(1, 7)).delay, 5u);
}

// "after" picks every exchange of the link that follows the N-th request of
// its kind, whatever its own kind: a link that goes down there.
TEST(FaultPlanTest, AfterPicksEveryExchangeThatFollowsTheNthRequestOfItsKind) {
    const FaultPlan down = plan("after 3B 2 send-error 0x8010; link 3 after F5:46 1 negative 1");
    // The N-th request itself is not picked, only what follows it: link 1's second 3B still
    // passes, and its third 3B and the 3C go down. Link 2 sends one 3B and stays up. Link 3's
    // first F5:46 passes and the requests behind it get the negative reply, while its single 3B is
    // too few for the first rule.
    const struct {
        const char* request;
        uint32_t link;
        bool downAfterSegments;  // the first plan's rule picks it
        bool negativeAfterDelete;
    } sequence[] = {
        {"3A 00", 1, false, false},         {"3B 00 01 00", 1, false, false}, {"3B 00 02 00", 1, false, false},
        {"3B 00 03 00", 1, true, false},    {"3C 00", 1, true, false},        {"3B 00 01 00", 2, false, false},
        {"F5 00 46 01", 3, false, false},   {"F5 00 47 00", 3, false, true},  {"F5 00 46 01", 3, false, true},
        {"3B 00 01 00", 3, false, true},
    };
    // The exchange number and request counts of each link, handed to countExchange from step to
    // step. A link seen for the first time starts from zero.
    std::map<uint32_t, std::pair<uint64_t, RequestCounts>> links;
    for (const auto& step : sequence) {
        // Bound by reference, so that the counting reaches the map; with copies each step would
        // look like its link's first.
        auto& [exchanges, requests] = links[step.link];
        const FaultEffects effects = down.effects(countExchange(step.link, exchanges, requests, hex(step.request)));
        EXPECT_EQ(effects.sendError.has_value(), step.downAfterSegments) << step.request << " on " << step.link;
        EXPECT_EQ(effects.negative.has_value(), step.negativeAfterDelete) << step.request << " on " << step.link;
    }
    // Without the link's counts nothing is picked.
    EXPECT_FALSE(down.effects(request(hex("3C 00"), 5)).any());
}

TEST(FaultPlanTest, RulesThatPickOneExchangeAddUpAndTheLaterHolds) {
    // The stray spaces and the empty rules at the end are passed over. Exchange 4 is picked by all
    // three rules: busy 3 comes first, cut 1 adds to it, and busy 5 replaces the 3.
    const FaultPlan both = plan("every 2 busy 3; exchange 4 cut 1 ; exchange 4 busy 5;;");
    const FaultEffects fourth = both.effects(nth(4));
    EXPECT_EQ(fourth.busy, 5u);
    EXPECT_EQ(fourth.cut, 1);
    EXPECT_EQ(both.effects(nth(2)).busy, 3u);
    // A negative reply and a refusal are two replies: the later rule's holds.
    const FaultEffects replaced = plan("every 1 negative 1; exchange 2 status 2").effects(nth(2));
    EXPECT_EQ(replaced.status, 2);
    EXPECT_FALSE(replaced.negative);
    EXPECT_TRUE(plan("").empty());
    EXPECT_TRUE(plan(" ; # nothing\n\n").empty());
}

TEST(FaultPlanTest, FilesHoldARuleALineWithComments) {
    const auto folder = freshFolder();
    // Mixes CR LF and LF line ends, a comment on its own line, one behind a rule, and two rules on
    // one line.
    writeFile(folder / "plan.txt", text("# the third segment fails\r\nrequest 3B 3 status 0x24  # refused\n"
                                        "from 100 send-error 0x8010; every 2 busy 1\n"));
    std::string problem;
    const std::string setting = "@" + (folder / "plan.txt").string();
    const auto loaded = loadFaultPlan(setting.c_str(), problem);
    ASSERT_TRUE(loaded) << problem;
    EXPECT_EQ(loaded->effects(nth(100)).sendError, 0x8010);
    EXPECT_EQ(loaded->effects(nth(2)).busy, 1u);
    EXPECT_EQ(loaded->effects(request(hex("3B 00 03 00"), 3)).status, 0x24);

    writeFile(folder / "bad.txt", text("exchange 1 busy 1\n\n# fine so far\nexchange 2 bussy 1\n"));
    const std::string bad = "@" + (folder / "bad.txt").string();
    EXPECT_FALSE(loadFaultPlan(bad.c_str(), problem));
    EXPECT_NE(problem.find("line 4, rule \"exchange 2 bussy 1\": no action \"bussy\""), std::string::npos)
        << problem;

    // As a Windows editor may save it: a byte order mark first, CR LF line ends.
    writeFile(folder / "marked.txt", text("\xEF\xBB\xBFrequest 3E 2 cut 3\r\nexchange 1 busy 4\r\n"));
    const std::string marked = "@" + (folder / "marked.txt").string();
    const auto fromEditor = loadFaultPlan(marked.c_str(), problem);
    ASSERT_TRUE(fromEditor) << problem;
    EXPECT_EQ(fromEditor->effects(request(hex("3E 00 02 00"), 2)).cut, 3);
    EXPECT_EQ(fromEditor->effects(nth(1)).busy, 4u);

    // A control byte shows escaped: the problem stays one whole line.
    writeFile(folder / "zero.txt", text(std::string("exchange 1 busy 1\0\x1B[2J\n", 23)));
    const std::string zero = "@" + (folder / "zero.txt").string();
    EXPECT_FALSE(loadFaultPlan(zero.c_str(), problem));
    EXPECT_NE(problem.find("not \"1\\x00\\x1B[2J\""), std::string::npos) << problem;
    // The 3 keeps the NUL in the set of bytes searched for; without it the set would be empty and
    // the check could not fail.
    EXPECT_EQ(problem.find_first_of(std::string("\0\x1B\n", 3)), std::string::npos) << problem;

    const std::string folderItself = "@" + folder.string();
    EXPECT_FALSE(loadFaultPlan(folderItself.c_str(), problem));
    EXPECT_NE(problem.find("cannot be"), std::string::npos) << problem;

    const std::string missing = "@" + (folder / "missing.txt").string();
    EXPECT_FALSE(loadFaultPlan(missing.c_str(), problem));
    EXPECT_NE(problem.find("missing.txt\" (ZEL2_SIM_FAULTS) cannot be opened"), std::string::npos) << problem;
    // A lone @ names no file and is refused, whereas a null or an empty setting is a plan without
    // rules.
    EXPECT_FALSE(loadFaultPlan("@", problem));
    EXPECT_TRUE(loadFaultPlan(nullptr, problem));
    EXPECT_TRUE(loadFaultPlan("", problem));
}

TEST(FaultPlanTest, RefusesWhatDoesNotReadAndSaysWhat) {
    // Each problem is a piece of the expected message. Several values lie just past a limit: 65536
    // is one over 16 bits, 4294967296 one over 32 bits, and the twenty nines are more than 64 bits
    // hold. As a send error 6 is refused, being the busy answer.
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"exchange", "\"exchange\" needs an exchange count from 1"},
        {"exchange 0 busy 1", "not \"0\""},
        {"exchange three busy 1", "not \"three\""},
        {"exchange 3", "the rule does nothing"},
        {"exchange 99999999999999999999 busy 1", "not \"99999999999999999999\""},
        {"third busy 1", "a rule begins with exchange, every, from, request or after, not \"third\""},
        {"link x exchange 1 busy 1", "\"link\" needs a link number, not \"x\""},
        {"link 4", "a rule begins with"},
        {"request 3B busy 1", "\"request 3B\" needs a request count from 1, not \"busy\""},
        {"request 3BB 1 busy 1", "not \"3BB\""},
        {"request 3B:01 1 busy 1", "only the service requests (F5) have a service number"},
        {"request F5: 1 busy 1", "not \"F5:\""},
        {"request", "\"request\" needs a request code"},
        {"after", "\"after\" needs a request code"},
        {"after 3B", "\"after 3B\" needs a request count from 1"},
        {"after 3B 0 send-error 1", "not \"0\""},
        {"every 2 send-error 6", "not 6"},
        {"every 2 send-error 0", "not \"0\""},
        {"every 2 receive-error 65536", "not \"65536\""},
        {"every 2 negative 256", "a status from 0 to 255"},
        {"every 2 status", "\"status\" needs a status"},
        {"every 2 cut -1", "not \"-1\""},
        {"every 2 echo 0x", "not \"0x\""},
        {"every 2 busy 4294967296", "a count of busy answers"},
        {"every 2 delay 60001", "milliseconds from 0 to 60000"},
        {"every 2 busy 1 busy 2", "\"busy\" twice in one rule"},
        {"every 2 send-error 0x8010 busy 2", "\"send-error\" leaves no reply"},
        {"every 2 negative 1 status 2", "choose one"},
        {"every 2 explode", "no action \"explode\""},
        {"exchange 1 busy 1; every 2 explode", "rule \"every 2 explode\""},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(FaultPlan::parse(c.text, "ZEL2_SIM_FAULTS", problem)) << c.text;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << ": " << problem;
        // Searching backwards from position 0 can match only there, so this checks how the message
        // begins: with the plan's name and the rule.
        EXPECT_EQ(problem.rfind("fault plan ZEL2_SIM_FAULTS, rule \"", 0), 0u) << problem;
    }
}

}  // namespace
}  // namespace zelsim::test
