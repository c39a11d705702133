// The replay's matching (sim/replay.cpp): a trace and a host's calls, both
// drawn from the input. The input's first part, up to an empty line, is the
// trace; the rest draws calls on four links, each send either bytes of the
// input or the request of a traced line, so that the replay goes deep. No
// call may write a receive record past its capacity, and a call on a link
// that diverged keeps failing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "faults.hpp"
#include "replay.hpp"
#include "trace_reader.hpp"

namespace {

void check(bool holds, const char* what) {
    if (holds) return;
    std::printf("replay matching: %s\n", what);
    std::abort();
}

std::string tracePath() {
    const char* folder = std::getenv("ZEL2_FUZZ_TMP");
    return std::string(folder != nullptr && *folder != '\0' ? folder : ".") + "/replay-match-trace.txt";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find("\n\n");
    if (split == std::string_view::npos) return 0;
    const std::string_view text = input.substr(0, split + 1);
    const std::string_view calls = input.substr(split + 2);
    zelsim::TraceProblem problem;
    const auto lines = zelsim::readTrace(text, problem);
    if (!lines || lines->empty()) return 0;
    const std::string path = tracePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::string why;
    auto faults = zelsim::FaultPlan::parse("", "fuzz", why);
    check(faults.has_value(), "an empty fault plan does not read");
    zelsim::ReplaySettings settings;
    settings.trace = path;
    auto replay = zelsim::Replay::open(settings, std::move(*faults), [](std::chrono::milliseconds) {},
                                       [](const std::string&) {}, why);
    if (!replay) return 0;
    constexpr std::size_t kGuard = 16;
    std::size_t at = 0;
    const auto take = [&]() -> uint8_t { return at < calls.size() ? static_cast<uint8_t>(calls[at++]) : 0; };
    for (int call = 0; call < 64 && at < calls.size(); ++call) {
        const uint8_t choice = take();
        const uint32_t link = choice & 3u;
        static constexpr zelsim::Operation kOperations[] = {zelsim::Operation::send, zelsim::Operation::receive,
                                                            zelsim::Operation::receiveTimeout,
                                                            zelsim::Operation::sendTimeout, zelsim::Operation::sendLong};
        const zelsim::Operation operation = kOperations[(choice >> 2) % 5];
        const std::optional<uint32_t> timeout =
            operation == zelsim::Operation::sendTimeout || operation == zelsim::Operation::receiveTimeout
                ? std::optional<uint32_t>(take())
                : std::nullopt;
        if (zelsim::isSend(operation)) {
            const std::size_t room = zelsim::sendRoom(operation);
            std::vector<uint8_t> bytes;
            if (choice & 0x80) {  // a traced line's request
                const zelsim::TraceLine& line = (*lines)[take() % lines->size()];
                bytes = line.bytes;
            } else {
                const std::size_t count = take() % 24;
                for (std::size_t i = 0; i < count; ++i) bytes.push_back(take());
            }
            std::vector<uint8_t> record(4 + room + kGuard, 0xA5);
            const std::size_t length = std::min(bytes.size(), room + 8);
            record[2] = static_cast<uint8_t>(length), record[3] = static_cast<uint8_t>(length >> 8);
            if (!bytes.empty()) std::memcpy(record.data() + 4, bytes.data(), std::min(length, room));
            (void)replay->send(link, operation, timeout, record.data(), room);
        } else {
            const std::size_t capacity = 2 + take() % 64;  // the length word and room bytes
            std::vector<uint8_t> record(2 + capacity + kGuard, 0x5A);
            record[0] = static_cast<uint8_t>(capacity), record[1] = 0;
            const uint16_t result = replay->receive(link, operation, timeout, record.data());
            for (std::size_t i = 2 + capacity; i < record.size(); ++i)
                check(record[i] == 0x5A, "a receive wrote past the record's capacity");
            if (result == 0) {
                const std::size_t length = zelsim::Request(record).u16(2);
                check(length + 2 <= capacity, "a reply longer than the record's room");
            }
        }
    }
    (void)replay->positions();
    return 0;
}
