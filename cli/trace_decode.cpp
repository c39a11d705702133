/*
 * Turns the raw bytes of a request into a short name for its kind and a line of text that adds its
 * numbers. describeRequest chooses by the first byte and, for a service request, by the second and
 * sometimes the third; transferTarget and designation name the program or file concerned, with
 * printable and hex2 rendering the bytes. Nothing is kept between calls, so requests can be
 * described in any order. Bytes that match no known request still yield a result.
 */
#include "trace_decode.hpp"

#include <cstdio>

#include "../sim/bytes.hpp"
#include "../src/core/protocol.hpp"

namespace zel2cli {

// The mask keeps the result at two digits for any input: 0x1A5 gives A5.
std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// Stops at count or at the end of bytes, whichever comes first, so a length field larger than the
// request gives a shorter text and no read past the end. Quote and backslash are escaped too,
// which keeps the closing quote and the \x marks unambiguous: 41 22 0A becomes "A\x22\x0A".
std::string printable(const std::vector<uint8_t>& bytes, std::size_t at, std::size_t count) {
    std::string text = "\"";
    for (std::size_t i = at; i < at + count && i < bytes.size(); ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') text += static_cast<char>(b);
        else text += "\\x" + hex2(b);
    }
    return text + "\"";
}

namespace {

// A generic file's designation: identifier bytes low, 0, middle, high at at,
// then the name part: a present byte, the length, the characters.
std::string designation(const std::vector<uint8_t>& bytes, std::size_t at) {
    const zelsim::Request b{bytes};
    // Printed high byte first, the reverse of the stored order: 03 00 02 01 gives file 01 02 03.
    std::string text = "file " + hex2(b.u8(at + 3)) + " " + hex2(b.u8(at + 2)) + " " + hex2(b.u8(at));
    if (b.u8(at + 8) == 1) text += " " + printable(bytes, at + 10, b.u8(at + 9));
    return text;
}

}  // namespace

std::string transferTarget(const std::vector<uint8_t>& open) {
    // A numbered program: the identifier's low 24 bits; its top byte names the kind of file.
    if (open.size() <= 10) return "program " + std::to_string(zelsim::Request{open}.u32(2) & 0xFFFFFF);
    // Starting at byte 2 puts the name's present byte at 10, a byte that an open of ten bytes or
    // fewer does not have.
    return designation(open, 2);
}

Request describeRequest(const std::vector<uint8_t>& bytes) {
    namespace rq = zel::request;
    namespace sv = zel::service;
    const zelsim::Request b{bytes};
    if (bytes.empty()) return {"empty request", "an empty request"};
    const auto plain = [](const char* name) { return Request{name, name}; };
    switch (b.u8(0)) {
        case rq::kIdentification: return plain("identification");
        case rq::kStartNc: return plain("start NC");
        case rq::kStopNc: return plain("stop NC");
        case rq::kInitNc: return plain("init NC");
        case rq::kReadObjects:
        case rq::kWriteObjects: {
            // Code, 0, type, letter (0: none), first object, count, then a write's data.
            const bool read = b.u8(0) == rq::kReadObjects;
            const uint8_t letter = b.u8(3);
            std::string text = std::string(read ? "read" : "write") + " objects, type 0x" + hex2(b.u8(2));
            if (letter != 0)
                text += " letter " + (letter >= 0x20 && letter < 0x7F ? std::string(1, static_cast<char>(letter))
                                                                      : "0x" + hex2(letter));
            text += ", " + std::to_string(b.u16(6)) + " from " + std::to_string(b.u16(4));
            // The bytes of a write that are not data: a 20-byte write carries 12 with a letter, 6
            // without. The size test below keeps the unsigned subtraction from wrapping on a
            // shorter request.
            const std::size_t around = letter != 0 ? 8 : 14;
            if (!read && bytes.size() >= around) text += ", " + std::to_string(bytes.size() - around) + " bytes";
            return {read ? "read objects" : "write objects", text};
        }
        case rq::kOpenDownload:
        case rq::kOpenUpload: {
            const std::string kind = b.u8(0) == rq::kOpenDownload ? "open download" : "open upload";
            return {kind, kind + ", " + transferTarget(bytes)};
        }
        case rq::kDownloadSegment:
            return {"download segment", "segment " + std::to_string(b.u16(zel::kSegmentNumberAt)) + ", " +
                                            std::to_string(b.u16(zel::kSegmentCountAt)) + " bytes"};
        case rq::kCloseDownload: return plain("close download");
        case rq::kUploadSegment:
            return {"upload segment", "upload segment " + std::to_string(b.u16(zel::kSegmentNumberAt))};
        case rq::kCloseUpload: return plain("close upload");
        // Only this code goes on to the second switch; every other case returns.
        case rq::kService: break;
        default: return {"unknown request", "unknown request " + hex2(b.u8(0))};
    }
    // The services: F5 0 SERVICE, F5 SERVICE (blocks, reservation), F5 06 53 (ladder list).
    switch (b.u8(1)) {
        case sv::kReadBlock:
            // The block number comes in two halves, low at 6 and high at 8: 2 and 1 give 65538.
            // The cast before the shift keeps the arithmetic unsigned.
            return {"read block", "read block " + std::to_string(b.u16(6) | static_cast<uint32_t>(b.u16(8)) << 16) +
                                      " of program " + std::to_string(b.u32(2))};
        case sv::kWriteBlock:
            return {"write block", "write block " + std::to_string(b.u16(6) | static_cast<uint32_t>(b.u16(8)) << 16) +
                                       " of program " + std::to_string(b.u32(2)) + ", " +
                                       printable(bytes, 12, b.u16(10))};
        case sv::kReserveMemory: return {"reserve memory", "reserve memory, " + std::to_string(b.u32(2)) + " bytes"};
        case zel::kLadderListSelector:
            if (b.u8(2) == sv::kLadderList)
                return {"ladder list", "ladder list, " + std::to_string(b.u8(3)) + " variables"};
            break;
        case 0:
            switch (b.u8(2)) {
                case sv::kDeleteFile:
                    // A program number fills bytes 3 to 6, so a numbered delete ends at seven
                    // bytes; a longer one holds a designation.
                    return {"delete", bytes.size() <= 7 ? "delete program " + std::to_string(b.u32(3))
                                                        : "delete " + designation(bytes, 3)};
                case sv::kMemoryFree: return plain("free memory");
                case sv::kOpenDirectory:
                    return {"open directory", "open directory from program " + std::to_string(b.u32(3))};
                case sv::kNextDirectory: return plain("next directory entries");
                case sv::kCloseDirectory: return plain("close directory");
                case sv::kStopPlc: return plain("stop PLC");
                case sv::kInitPlc: return plain("init PLC");
                case sv::kStartPlc: return plain("start PLC");
                case sv::kRestitution: return plain("restitution");
                default: break;
            }
            break;
        default: break;
    }
    // Service codes that match nothing above break out to here. Three bytes are shown because the
    // service may stand in the second or the third.
    return {"unknown request", "unknown service request " + hex2(b.u8(0)) + " " + hex2(b.u8(1)) + " " + hex2(b.u8(2))};
}

}  // namespace zel2cli
