// What every call of the layer carries: the host's options with their
// defaults, the outcome record being filled, and the callbacks, called with
// a flag set so that a transfer started from inside one is refused.
#pragma once

#include <initializer_list>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zel2host.h"

namespace zel2host {

using Bytes = std::vector<uint8_t>;

// A file on the controller: a numbered program or a file named by its designation.
struct Target {
    bool designated = false;
    uint32_t program = 0;
    uint32_t high = 0, middle = 0, low = 0;
    bool hasName = false;
    std::string name;
    bool timed = false;  // read back with the time-out open, restored with the time-out close
    uint32_t timeout = 0;

    const char* namePointer() const { return hasName ? name.c_str() : nullptr; }
    // "program 12", "file 1 2 3 NAME".
    std::string describe() const;
    // The tool's command that writes a backup back as it is.
    std::string restoreCommand(uint32_t link, const std::string& backup) const;
};

// True while one of the layer's callbacks runs on this thread.
bool inCallback();

class Session {
public:
    explicit Session(const Zel2HostOptions* options);

    Zel2HostOptions options{};
    Zel2HostOutcome outcome{};

    bool flag(uint32_t which) const { return (options.flags & which) != 0; }
    int32_t cancelLevel() const {
        return options.cancel != nullptr ? __atomic_load_n(&options.cancel->level, __ATOMIC_SEQ_CST) : 0;
    }

    void log(const std::string& line);
    void progress(uint32_t stage, uint64_t bytes, uint64_t totalBytes, uint64_t segments, uint64_t totalSegments,
                  uint32_t resends, uint32_t program);

    // Hands the outcome to the host's record, as much of it as the record's size takes.
    void deliver(StatusCode result, Zel2HostOutcome* target);

private:
    Zel2HostProgress last_{};
};

// Copies text into a fixed field, cut at a character's start, line ends made spaces.
void setText(char* field, std::size_t room, const std::string& text);
template <std::size_t N>
void setText(char (&field)[N], const std::string& text) {
    setText(field, N, text);
}

// The phase mark of a library code, 0 for none.
uint32_t phaseOf(StatusCode code);
// A step's code with the step's phase mark ORed in, as the library's drivers
// mark theirs; the library's own codes above 65529 read the same marked.
StatusCode marked(StatusCode code, uint8_t phase);
// The phase of the step that gave code, among the phases that step can fail
// in: the code's own mark; for a transport's code above 0x7FFF, whose OR with
// the mark cannot be undone from the number, the one candidate whose bits the
// code holds; 0 when none or more than one does.
uint32_t stepPhase(StatusCode code, std::initializer_list<uint8_t> candidates);
// The status text of any code, the layer's own included.
std::string statusText(StatusCode code);
// The first line where two byte strings differ, both sides, for the outcome.
std::string firstDifference(std::span<const uint8_t> expected, std::span<const uint8_t> found);

}  // namespace zel2host
