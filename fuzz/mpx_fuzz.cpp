// Fuzz target: the multi-program splitter, DownLoadFileMpx. The local file and
// the replies come from the input. A model of the split, written apart from
// the library, gives the requests the file must produce: for each "%" and its
// number, the delete, the open, the program's bytes in numbered segments and
// the close. The library's requests must be those, in order, up to the step
// that failed, and all of them when the call returns 0.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "harness.hpp"
#include "traffic.hpp"
#include "transfers.hpp"
#include "zel2.h"

using namespace fuzz;

namespace {

constexpr LinkHandle kLink = 9;

struct Expected {
    uint8_t code;       // 0x46 delete, 0x3A open, 0x3B segment, 0x3C close
    uint32_t value;     // program number, or segment number
    std::size_t from;   // segment data: where in the model's bytes, and how many
    uint16_t length;
};

struct Split {
    static constexpr std::size_t kMost = 8192;
    Expected requests[kMost];
    std::size_t count = 0;
    uint8_t data[8192];
    std::size_t used = 0;
    bool argumentStop = false;

    void add(Expected e) {
        if (count < kMost) requests[count++] = e;
    }
    void segment(uint16_t number, const uint8_t* bytes, uint16_t n) {
        std::memcpy(data + used, bytes, n);
        add({0x3B, number, used, n});
        used += n;
    }
};

bool digit(uint8_t b) { return b >= '0' && b <= '9'; }

// The program number of a field: its leading decimal number times 10, rounded
// half up; false when that does not fit 32 bits.
bool programNumber(const uint8_t* field, std::size_t n, uint32_t& program) {
    std::size_t i = 0;
    uint64_t whole = 0;
    while (i < n && digit(field[i])) {
        whole = whole * 10 + (field[i] - '0');
        if (whole > UINT32_MAX) return false;
        ++i;
    }
    uint64_t tens = whole * 10;
    if (i < n && field[i] == '.') {
        ++i;
        if (i < n && digit(field[i])) {
            tens += field[i] - '0';
            ++i;
            if (i < n && digit(field[i]) && field[i] >= '5') tens += 1;
        }
    }
    if (tens > UINT32_MAX) return false;
    program = static_cast<uint32_t>(tens);
    return true;
}

void split(const uint8_t* file, std::size_t size, Split& out) {
    std::size_t i = 0;
    while (i < size && file[i] != '%') ++i;  // bytes before the first "%" belong to no program
    while (i < size) {
        // At a "%": the number field, then the byte that ends it.
        ++i;
        const std::size_t fieldAt = i;
        while (i < size && (digit(file[i]) || file[i] == '.')) ++i;
        const std::size_t fieldLength = i - fieldAt;
        if (fieldLength > 121) {
            out.argumentStop = true;
            return;
        }
        if (i == size && fieldLength == 0) return;  // a "%" as the last byte names no program
        uint32_t program = 0;
        if (!programNumber(file + fieldAt, fieldLength, program)) {
            out.argumentStop = true;
            return;
        }
        if (i < size) ++i;  // the ending byte is dropped
        out.add({0x46, program, 0, 0});
        out.add({0x3A, program, 0, 0});
        uint8_t held[122];
        uint16_t fill = 0, number = 0;
        while (i < size && file[i] != '%') {
            held[fill++] = file[i++];
            if (fill == 122) {
                out.segment(++number, held, fill);
                fill = 0;
            }
        }
        if (i == size) held[fill++] = '\n';
        out.segment(++number, held, fill);
        out.add({0x3C, 0, 0, 0});
    }
}

bool matches(const FuzzEvent& e, const Expected& x, const Split& s) {
    const uint8_t* m = sent(e);
    switch (x.code) {
        case 0x46:
            return e.length == 7 && m[0] == 0xF5 && m[1] == 0 && m[2] == 0x46 && sentBytes(e).u32(3) == x.value;
        case 0x3A:
            return e.length == 10 && m[0] == 0x3A && m[1] == 0 && sentBytes(e).u32(2) == (x.value | 0x12000000u) &&
                   m[6] == 0 && m[7] == 0 && m[8] == 0 && m[9] == 0;
        case 0x3B:
            return e.length == x.length + 6u && m[0] == 0x3B && sentBytes(e).u16(2) == x.value &&
                   sentBytes(e).u16(4) == x.length && std::memcmp(m + 6, s.data + x.from, x.length) == 0;
        default:
            return e.length == 2 && m[0] == 0x3C && m[1] == 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_link_begin(data, size);
    const int descriptors = openDescriptors();
    static const std::string path = localPath("mpx");
    const uint16_t fileSize = take16() % 3000;
    static uint8_t file[3000];
    fuzz_link_take(file, fileSize);
    FUZZ_REQUIRE(writeFile(path, file, fileSize));
    static Split expected;
    expected.count = expected.used = 0;
    expected.argumentStop = false;
    split(file, fileSize, expected);

    if (fileSize == 2999) {
        // No path: refused, nothing sent.
        const Traffic none;
        FUZZ_REQUIRE(noted(DownLoadFileMpx(kLink, nullptr)) == ZEL_ERR_ARGUMENT && none.count() == 0);
    }
    const Traffic traffic;
    const StatusCode rc = noted(DownLoadFileMpx(kLink, path.c_str()));
    FUZZ_REQUIRE(resultExplained(rc, {PHASE_OPEN_DOWNLOAD, PHASE_SEGMENT, PHASE_CLOSE_DOWNLOAD}));
    std::size_t k = 0;
    const FuzzEvent* lastSend = nullptr;
    bool ended = false;
    for (uint32_t i = 0; i < traffic.count(); ++i) {
        const FuzzEvent& e = traffic.at(i);
        if (!isSend(e)) continue;
        FUZZ_REQUIRE(e.link == kLink && !ended);
        if (k < expected.count && matches(e, expected.requests[k], expected)) {
            ++k;
            lastSend = &e;
            continue;
        }
        // Only the close request after a failed open or segment may come out of turn, and last.
        FUZZ_REQUIRE(rc != 0 && lastSend != nullptr && sent(e)[0] == 0x3C && e.length == 2);
        FUZZ_REQUIRE(sent(*lastSend)[0] == 0x3A || sent(*lastSend)[0] == 0x3B);
        ended = true;
    }
    if (rc == 0) FUZZ_REQUIRE(k == expected.count && !expected.argumentStop);
    requireClosed(descriptors, &path, 1);
    return 0;
}
