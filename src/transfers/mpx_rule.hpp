// How DownLoadFileMpx reads a file of several part programs: each program
// begins with "%" and a number field (digits, at most one point); the byte
// that ends the field is dropped, and the program's content runs up to the
// next "%". The last program gets one line feed at the end of the file, unless
// the file ends with a bare "%". Bytes before the first "%" belong to no
// program. One scanner serves the driver, which sends what it finds, and the
// host layer, which works out what the controller should hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/protocol.hpp"
#include "zel2.h"

namespace zel {

inline constexpr uint8_t kProgramStart = '%';
// A number field shares the segment buffer with the byte that ends it.
inline constexpr std::size_t kFieldRoom = kSegmentData - 1;

// The program number of a "%" line: the value of the field's leading decimal
// number (digits, at most one point, digits; 0 when there is none) times 10,
// rounded half up. Worked out exactly in integers, so that neither the host's
// locale nor binary fractions (0.15) change it.
class ProgramNumber {
public:
    void take(int byte) noexcept;
    // False when the value times 10 does not fit 32 bits.
    bool value(uint32_t& program) const noexcept;

private:
    uint64_t whole_ = 0;
    unsigned tenths_ = 0;
    unsigned fractionDigits_ = 0;
    bool roundUp_ = false;
    bool inFraction_ = false;
    bool ended_ = false;
};

// A byte that continues a number field.
inline bool inNumberField(int byte) noexcept { return byte == '.' || (byte >= '0' && byte <= '9'); }

// Feeds a file's bytes, in pieces of any size, to a sink with three calls,
// each returning 0 to go on or the code that ends the scan:
//   beginProgram(uint32_t program): a number field read whole;
//   content(const uint8_t* bytes, std::size_t count): bytes of the program begun;
//   endProgram(bool last): at the next "%", or (last) at the end of the file,
//     where the program gets its line feed.
// A number field longer than kFieldRoom, or a number beyond 32 bits, ends the
// scan with ZEL_ERR_ARGUMENT before the program is begun.
template <class Sink>
class MpxScanner {
public:
    explicit MpxScanner(Sink& sink) noexcept : sink_(sink) {}

    StatusCode feed(const uint8_t* bytes, std::size_t count) noexcept {
        std::size_t at = 0;
        while (at < count) {
            if (inField_) {
                const uint8_t byte = bytes[at++];
                if (inNumberField(byte)) {
                    if (++fieldLength_ > kFieldRoom) return ZEL_ERR_ARGUMENT;
                    number_.take(byte);
                    continue;
                }
                inField_ = false;  // the byte that ends the field is dropped, whatever it is
                if (const StatusCode rc = begin(); rc != 0) return rc;
                continue;
            }
            const void* start = std::memchr(bytes + at, kProgramStart, count - at);
            const std::size_t run = start != nullptr
                                        ? static_cast<std::size_t>(static_cast<const uint8_t*>(start) - (bytes + at))
                                        : count - at;
            if (inProgram_ && run > 0)
                if (const StatusCode rc = sink_.content(bytes + at, run); rc != 0) return rc;
            at += run;
            if (at == count) break;
            ++at;  // the "%"
            if (inProgram_) {
                inProgram_ = false;
                if (const StatusCode rc = sink_.endProgram(false); rc != 0) return rc;
            }
            inField_ = true;
            fieldLength_ = 0;
            number_ = ProgramNumber{};
        }
        return 0;
    }

    // The end of the file: a number field cut off by it still names its
    // program, unless it is empty (a "%" as the last byte names none).
    StatusCode finish() noexcept {
        if (inField_) {
            inField_ = false;
            if (fieldLength_ == 0) return 0;
            if (const StatusCode rc = begin(); rc != 0) return rc;
        }
        if (!inProgram_) return 0;
        inProgram_ = false;
        return sink_.endProgram(true);
    }

private:
    StatusCode begin() noexcept {
        uint32_t program = 0;
        if (!number_.value(program)) return ZEL_ERR_ARGUMENT;
        inProgram_ = true;
        return sink_.beginProgram(program);
    }

    Sink& sink_;
    ProgramNumber number_;
    std::size_t fieldLength_ = 0;
    bool inField_ = false;
    bool inProgram_ = false;
};

}  // namespace zel
