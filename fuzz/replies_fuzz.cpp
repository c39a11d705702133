// Fuzz target: any reply, with any length word, to every export that copies
// reply bytes into a host buffer. Host buffers are separate heap blocks of
// exactly their documented size, so that an address sanitizer sees any write
// beyond them; guard checks catch the rest in a plain build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_travex.h"
#include "zel2.h"

namespace {

// A host buffer of exactly size bytes, filled with a pattern.
struct HostBuffer {
    explicit HostBuffer(std::size_t size) : bytes(new uint8_t[size]), size(size) { std::memset(bytes, 0xA5, size); }
    ~HostBuffer() { delete[] bytes; }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    uint8_t* bytes;
    std::size_t size;
};

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const uint8_t which = data[0];
    const uint16_t lengthWord = static_cast<uint16_t>(data[1] | (data[2] << 8));
    const uint8_t argument = data[3];
    const uint8_t* reply = data + 4;
    const uint16_t replyLength = static_cast<uint16_t>(size - 4 > 1024 ? 1024 : size - 4);

    fake_reset();
    fake_auto(0);
    if (lengthWord & 0x8000)
        fake_queue_reply(0, 0, reply, replyLength);
    else
        fake_queue_reply_length(0, 0, reply, replyLength, lengthWord);

    switch (which % 6) {
        case 0: {  // object read of up to 126 bytes
            const uint16_t n = static_cast<uint16_t>(argument % 127);
            HostBuffer dest(n == 0 ? 1 : n);
            const StatusCode rc = ReadObjectResp(1, dest.bytes, n);
            require(rc == 0 || rc == ZEL_ERR_NEGATIVE || rc == ZEL_ERR_ARGUMENT);
            break;
        }
        case 1: {  // ladder list into 125 bytes
            HostBuffer dest(125);
            const StatusCode rc = ReadLadderList(1, 0, nullptr, dest.bytes, ZEL_STEP_REPLY);
            if (rc != 0) require(dest.bytes[0] == 0xA5);
            break;
        }
        case 2: {  // directory batch into a 128-byte record
            HostBuffer record(sizeof(DirectoryRecord));
            uint16_t count = 0xFFFF;
            OpenDirectory(1, reinterpret_cast<DirectoryRecord*>(record.bytes), argument, &count);
            require(count <= 15 || count == 0xFFFF);
            require(record.bytes[7] == 0xA5);
            break;
        }
        case 3: {  // program block into 121 bytes
            HostBuffer buffer(121);
            const StatusCode rc = ReadBloc(1, argument, 0, 0, reinterpret_cast<char*>(buffer.bytes));
            if (rc == 0) require(std::memchr(buffer.bytes, 0, buffer.size) != nullptr);
            break;
        }
        case 4: {  // upload segment into the 122-byte area
            HostBuffer area(122);
            uint16_t segment = 1, count = 0xFFFF;
            const StatusCode rc = ReadUpLoadSegResp(1, &segment, &count, area.bytes);
            if (rc != ZEL_ERR_REPLY && count != 0xFFFF) require(count <= 122);
            break;
        }
        default: {  // free memory
            uint32_t freeMemory = 0;
            ReadMemoryFree(1, &freeMemory, argument);
            break;
        }
    }
    return 0;
}
