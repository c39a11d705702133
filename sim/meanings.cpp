/*
 * Keeps one constant table that pairs each code with its text, and serves it whole or one entry at
 * a time. Both functions read the same table, so a listing and a single lookup cannot disagree.
 */
#include "meanings.hpp"

namespace zelsim {
namespace {

// Codes that fit one byte come first and those from 0x8001 up follow, the order in which
// meanings() hands them out.
constexpr Meaning kMeanings[] = {
    {0x07, "send that segment again"},
    {0x0F, "the last upload segment"},
    {0x20, "no such program, file or block"},
    {0x21, "a name the controller does not accept, or a program number of 2^24 or above"},
    {0x22, "no sequence or listing open on this link"},
    {0x23, "the program memory cannot take it"},
    {0x24, "a segment number other than the one expected"},
    {0x25, "a request whose fields contradict its length, or a reply beyond its room"},
    {0x26, "the folder could not be written"},
    {0x27, "the machine's state forbids it"},
    {0x2F, "a request the controller does not know"},
    {0x8001, "a receive with no reply pending"},
    {0x8002, "a request longer than its send carries"},
    {0x8003, "a null record address"},
    {0x8004, "the simulator could not serve the request"},
    {0x8005, "a setting of the simulator does not read"},
    {0x8006, "the replay left its trace on this link"},
    {0x8100, "the tracer's real transport is missing or unusable"},
    {0x8101, "a setting of the tracer does not read"},
};

}  // namespace

std::span<const Meaning> meanings() noexcept { return kMeanings; }

const char* meaningOf(unsigned code) noexcept {
    // 0x01, for one, matches no entry and falls through to null, which a caller must handle.
    for (const Meaning& entry : kMeanings)
        if (entry.code == code) return entry.text;
    return nullptr;
}

}  // namespace zelsim
