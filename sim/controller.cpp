#include "controller.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace zelsim {

std::vector<uint8_t> negativeReply(uint8_t reason) { return Reply().u8(kNegativeReply).u8(reason).u8(reason); }

namespace {

// Services answer code, 0, status; the sequences and NC commands code, status.
Reply service(uint8_t status) {
    Reply reply;
    reply.u8(0xF5).u8(0).u8(status);
    return reply;
}
std::vector<uint8_t> sequence(uint8_t code, uint8_t status) { return Reply().u8(code).u8(status); }

// Object sizes that the controller fixes; other types take theirs from writes.
std::optional<std::size_t> fixedSize(uint8_t type) {
    switch (type) {
        case 0x92: return 28;  // tool
        case 0x93: return 4;   // H variable
        case 0x94: return 16;  // interpolation state
        case 0x99: return 22;  // program status
        case 0x9D: return 44;  // end-of-block dimensions
        default: return std::nullopt;
    }
}

std::size_t letterSize(uint8_t letter) { return letter == 'A' ? 2 : letter == 'B' ? 4 : 1; }

// The name part of a designation: a present byte, then length, characters, zero.
struct NamePart {
    bool valid = false;
    std::optional<std::string> name;
};

NamePart namePart(const Request& request, std::size_t offset) {
    const uint8_t present = request.u8(offset);
    if (present == 0) return {true, std::nullopt};
    if (present != 1) return {};
    const std::size_t length = request.u8(offset + 1);
    if (!request.has(offset + 2, length + 1) || request.u8(offset + 2 + length) != 0) return {};
    return {true, request.text(offset + 2, length)};
}

// The file that a request names: identifier bytes low, 0, middle, high at
// idOffset, the name part at nameOffset.
struct Target {
    std::optional<StoredName> name;
    uint8_t status = kOk;
};

Target designated(const Request& request, std::size_t idOffset, std::size_t nameOffset) {
    const NamePart part = namePart(request, nameOffset);
    if (!part.valid) return {std::nullopt, kMalformed};
    auto name = StoredName::generic(request.u8(idOffset + 3), request.u8(idOffset + 2), request.u8(idOffset), part.name);
    if (!name) return {std::nullopt, kBadName};
    return {std::move(name), kOk};
}

// The opens: a 10-byte request names a numbered program, a longer one a file
// by designation. The identifier's top byte holds the open's kind, 0x12 or
// 0x0C; any other top byte is a number beyond the program numbers that
// spilled into it.
Target opened(const Request& request) {
    if (request.size() <= 10) {
        const uint32_t identifier = request.u32(2);
        const uint8_t kind = static_cast<uint8_t>(identifier >> 24);
        if (kind != 0x12 && kind != 0x0C) return {std::nullopt, kBadName};
        return {StoredName::program(identifier), kOk};
    }
    return designated(request, 2, 10);
}

// Deletes and block requests carry the program number as it is.
std::optional<StoredName> numbered(uint32_t number) {
    if (number > kMaxProgram) return std::nullopt;
    return StoredName::program(number);
}

// One line of a program: its text, then its line end (CR LF, LF or none).
struct Line {
    std::size_t begin;
    std::size_t textEnd;
    std::size_t end;
};

std::vector<Line> splitLines(const std::vector<uint8_t>& data) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '\n') continue;
        std::size_t textEnd = i;
        if (textEnd > begin && data[textEnd - 1] == '\r') --textEnd;
        lines.push_back({begin, textEnd, i + 1});
        begin = i + 1;
    }
    if (begin < data.size()) lines.push_back({begin, data.size(), data.size()});
    return lines;
}

std::optional<std::vector<uint8_t>> unhex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

}  // namespace

// Every request the controller knows, by its code and, for the services, the
// service number in byte 1 or byte 2. The first route that matches serves.
const Controller::Route Controller::kRoutes[] = {
    {0x0F, kAny, kAny, &Controller::identification},
    {0x24, kAny, kAny, &Controller::startNc},
    {0x25, kAny, kAny, &Controller::stopNc},
    {0x33, kAny, kAny, &Controller::initNc},
    {0x36, kAny, kAny, &Controller::readObjects},
    {0x37, kAny, kAny, &Controller::writeObjects},
    {0x3A, kAny, kAny, &Controller::openDownload},
    {0x3B, kAny, kAny, &Controller::downloadSegment},
    {0x3C, kAny, kAny, &Controller::closeDownload},
    {0x3D, kAny, kAny, &Controller::openUpload},
    {0x3E, kAny, kAny, &Controller::uploadSegment},
    {0x3F, kAny, kAny, &Controller::closeUpload},
    {0xF5, 0x00, 0x46, &Controller::deleteFile},
    {0xF5, 0x00, 0x47, &Controller::freeMemory},
    {0xF5, 0x00, 0x48, &Controller::openDirectory},
    {0xF5, 0x00, 0x49, &Controller::nextDirectory},
    {0xF5, 0x00, 0x4A, &Controller::closeDirectory},
    {0xF5, 0x00, 0x4C, &Controller::stopPlc},
    {0xF5, 0x00, 0x4D, &Controller::initPlc},
    {0xF5, 0x00, 0x4F, &Controller::startPlc},
    {0xF5, 0x00, 0x63, &Controller::restitution},
    {0xF5, 0x06, 0x53, &Controller::readLadderList},
    {0xF5, 0x50, kAny, &Controller::readBlock},
    {0xF5, 0x51, kAny, &Controller::writeBlock},
    {0xF5, 0x52, kAny, &Controller::reserveMemory},
};

Controller::Controller(Settings settings, std::string identity)
    : store_(std::move(settings.folder)),
      memory_(settings.memory),
      repeatSegment_(settings.repeatSegment),
      storeMode_(settings.store),
      identity_(identity.empty() ? kIdentityName : std::move(identity)) {
    loadState();
}

std::vector<uint8_t> Controller::handle(uint32_t link, std::span<const uint8_t> bytes) {
    const Request request(bytes);
    Session& session = sessions_[link];
    session.link = link;
    if (request.size() == 0) return negativeReply(kUnknown);
    for (const Route& route : kRoutes) {
        if (route.code != request.u8(0)) continue;
        if (route.byte1 != kAny && (request.size() < 2 || route.byte1 != request.u8(1))) continue;
        if (route.byte2 != kAny && (request.size() < 3 || route.byte2 != request.u8(2))) continue;
        return (this->*route.handler)(session, request);
    }
    return negativeReply(kUnknown);
}

// The forms of the controller's own refusals: the segment replies echo the
// segment number (an upload segment then carries no bytes), the block
// services answer F5 and the status, the other services F5 0 and the status,
// and everything else its code and the status.
std::vector<uint8_t> Controller::refusal(std::span<const uint8_t> bytes, uint8_t status) {
    const Request request(bytes);
    if (request.size() == 0) return negativeReply(status);
    const uint8_t code = request.u8(0);
    switch (code) {
        case 0x3B: return Reply().u8(code).u8(status).u16(request.u16(2));
        case 0x3E: return Reply().u8(code).u8(status).u16(request.u16(2)).u16(0);
        case 0xF5:
            if (request.u8(1) == 0x50) return Reply().u8(code).u8(status).u16(0);
            if (request.u8(1) == 0x51) return sequence(code, status);
            return service(status);
        default: return sequence(code, status);
    }
}

// ---- Identification and commands ------------------------------------------------

// 24 bytes: code, status, the name in 16 bytes, version major and minor, PLC
// and NC run states (1 running), the link's low 16 bits.
std::vector<uint8_t> Controller::identification(Session& session, const Request&) {
    return Reply()
        .u8(0x0F)
        .u8(kOk)
        .text(identity_, 16)
        .u8(kIdentityVersionMajor)
        .u8(kIdentityVersionMinor)
        .u8(plcRunning_ ? 1 : 0)
        .u8(ncRunning_ ? 1 : 0)
        .u16(static_cast<uint16_t>(session.link));
}

// A PLC init clears the ladder variables and leaves the PLC running.
std::vector<uint8_t> Controller::initPlc(Session&, const Request&) {
    std::erase_if(objects_, [](const auto& entry) { return entry.first.letter != 0; });
    plcRunning_ = true;
    saveState();
    return service(kOk);
}

// Stopping the PLC stops the NC with it.
std::vector<uint8_t> Controller::stopPlc(Session&, const Request&) {
    plcRunning_ = false;
    ncRunning_ = false;
    saveState();
    return service(kOk);
}

std::vector<uint8_t> Controller::startPlc(Session&, const Request&) {
    plcRunning_ = true;
    saveState();
    return service(kOk);
}

std::vector<uint8_t> Controller::restitution(Session&, const Request&) { return service(kOk); }

std::vector<uint8_t> Controller::initNc(Session&, const Request&) {
    ncRunning_ = false;
    saveState();
    return sequence(0x33, kOk);
}

std::vector<uint8_t> Controller::stopNc(Session&, const Request&) {
    ncRunning_ = false;
    saveState();
    return sequence(0x25, kOk);
}

// The NC does not start while the PLC is stopped: a negative reply.
std::vector<uint8_t> Controller::startNc(Session&, const Request&) {
    if (!plcRunning_) return negativeReply(kRefused);
    ncRunning_ = true;
    saveState();
    return sequence(0x24, kOk);
}

// ---- Directory ----------------------------------------------------------------------

// Entries: program number, then its size in bytes, 32 bits each. A batch of
// fewer than 15 entries is the listing's last.
std::vector<uint8_t> Controller::listingBatch(Listing& listing) {
    Reply reply = service(kOk);
    for (std::size_t n = 0; n < kDirectoryBatch && listing.next < listing.entries.size(); ++n, ++listing.next)
        reply.u32(listing.entries[listing.next].number).u32(listing.entries[listing.next].size);
    return reply;
}

// The open parameter is the lowest program number to list.
std::vector<uint8_t> Controller::openDirectory(Session& session, const Request& request) {
    const uint32_t lowest = request.u32(3);
    Listing listing;
    for (const ProgramEntry& entry : store_.programs())
        if (entry.number >= lowest) listing.entries.push_back(entry);
    session.listing = std::move(listing);
    return listingBatch(*session.listing);
}

std::vector<uint8_t> Controller::nextDirectory(Session& session, const Request&) {
    if (!session.listing) return service(kNotOpen);
    return listingBatch(*session.listing);
}

std::vector<uint8_t> Controller::closeDirectory(Session& session, const Request&) {
    if (!session.listing) return service(kNotOpen);
    session.listing.reset();
    return service(kOk);
}

// ---- Files and memory -------------------------------------------------------------

// Seven bytes name a program by number; a longer request a file by designation.
std::vector<uint8_t> Controller::deleteFile(Session&, const Request& request) {
    if (request.size() < 7) return service(kMalformed);
    Target target;
    if (request.size() == 7) {
        target.name = numbered(request.u32(3));
        if (!target.name) target.status = kBadName;
    } else {
        target = designated(request, 3, 7);
    }
    if (!target.name) return service(target.status);
    switch (store_.remove(*target.name)) {
        case ProgramStore::Removal::removed: return service(kOk);
        case ProgramStore::Removal::missing: return service(kNotFound);
        case ProgramStore::Removal::failed: break;
    }
    return service(kStorage);
}

uint64_t Controller::freeBytes() const {
    const uint64_t held = store_.usedBytes() + reserve_;
    return held < memory_ ? memory_ - held : 0;
}

std::vector<uint8_t> Controller::freeMemory(Session&, const Request&) {
    const uint64_t free = freeBytes();
    return service(kOk).u32(static_cast<uint32_t>(free > UINT32_MAX ? UINT32_MAX : free));
}

// The first value is the number of bytes to keep free of programs (0 ends the
// reservation); the second is not used.
std::vector<uint8_t> Controller::reserveMemory(Session&, const Request& request) {
    const uint64_t wanted = request.u32(2);
    if (store_.usedBytes() + wanted > memory_) return service(kMemoryFull);
    reserve_ = wanted;
    saveState();
    return service(kOk);
}

// ---- Program blocks -----------------------------------------------------------------

// A block is a line, numbered from 0 by the two address words (first word the
// low half). Its text is the line without its line end, then one LF as the
// end-of-block character. Byte 1 of the reply carries the status.
std::vector<uint8_t> Controller::readBlock(Session&, const Request& request) {
    const auto name = numbered(request.u32(2));
    if (!name) return Reply().u8(0xF5).u8(kBadName).u16(0);
    const auto program = store_.load(*name);
    const uint32_t index = request.u16(6) | (static_cast<uint32_t>(request.u16(8)) << 16);
    const auto lines = program ? splitLines(*program) : std::vector<Line>{};
    if (index >= lines.size()) return Reply().u8(0xF5).u8(kNotFound).u16(0);
    const Line& line = lines[index];
    const std::size_t textLength = std::min(line.textEnd - line.begin, kBlockTextBytes - 1);
    return Reply()
        .u8(0xF5)
        .u8(kOk)
        .u16(static_cast<uint16_t>(textLength + 1))
        .bytes(std::span(*program).subspan(line.begin, textLength))
        .u8('\n');
}

// Replaces a line's text, keeping its line end; the block one past the last
// line appends a line ended by CR LF.
std::vector<uint8_t> Controller::writeBlock(Session&, const Request& request) {
    const std::size_t length = request.u16(10);
    if (!request.has(12, length + 1) || request.u8(12 + length) != 0) return sequence(0xF5, kMalformed);
    const auto numberedName = numbered(request.u32(2));
    if (!numberedName) return sequence(0xF5, kBadName);
    const StoredName& name = *numberedName;
    auto program = store_.load(name);
    if (!program) return sequence(0xF5, kNotFound);
    std::string text = request.text(12, length);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();

    const uint32_t index = request.u16(6) | (static_cast<uint32_t>(request.u16(8)) << 16);
    const auto lines = splitLines(*program);
    std::vector<uint8_t> updated;
    if (index < lines.size()) {
        const Line& line = lines[index];
        updated.assign(program->begin(), program->begin() + static_cast<std::ptrdiff_t>(line.begin));
        updated.insert(updated.end(), text.begin(), text.end());
        updated.insert(updated.end(), program->begin() + static_cast<std::ptrdiff_t>(line.textEnd), program->end());
    } else if (index == lines.size()) {
        updated = *program;
        if (!updated.empty() && updated.back() != '\n') updated.insert(updated.end(), {'\r', '\n'});
        updated.insert(updated.end(), text.begin(), text.end());
        updated.insert(updated.end(), {'\r', '\n'});
    } else {
        return sequence(0xF5, kNotFound);
    }
    if (updated.size() > program->size() && updated.size() - program->size() > freeBytes())
        return sequence(0xF5, kMemoryFull);
    return sequence(0xF5, store_.save(name, updated) ? kOk : kStorage);
}

// ---- Objects ----------------------------------------------------------------------

std::optional<std::size_t> Controller::objectSize(ObjectKey key) const {
    if (key.letter != 0) return letterSize(key.letter);
    if (auto size = fixedSize(key.type)) return size;
    if (auto it = learnedSizes_.find(key.type); it != learnedSizes_.end()) return it->second;
    return std::nullopt;
}

// An object's bytes, size long: zeros where nothing was written.
std::vector<uint8_t> Controller::objectBytes(ObjectKey key, uint16_t number, std::size_t size) const {
    std::vector<uint8_t> bytes(size, 0);
    if (auto group = objects_.find(key); group != objects_.end())
        if (auto it = group->second.find(number); it != group->second.end())
            std::copy_n(it->second.begin(), std::min(size, it->second.size()), bytes.begin());
    return bytes;
}

// Items of 4 bytes: the object number most significant byte first, the object
// type, the variable letter. The data is the objects' bytes, back to back.
std::vector<uint8_t> Controller::readLadderList(Session&, const Request& request) {
    const std::size_t count = request.u8(3);
    if (!request.has(4, 4 * count)) return service(kMalformed);
    Reply reply = service(kOk);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 4 + 4 * i;
        const auto number = static_cast<uint16_t>((request.u8(at) << 8) | request.u8(at + 1));
        const ObjectKey key{request.u8(at + 2), request.u8(at + 3)};
        reply.bytes(objectBytes(key, number, letterSize(key.letter)));
    }
    if (reply.size() - 3 > kLadderReplyBytes) return service(kMalformed);
    return reply;
}

// Byte 3 holds the ladder variable letter of the letter forms, 0 otherwise. A
// type of no fixed size that nothing was written to reads as zeros.
std::vector<uint8_t> Controller::readObjects(Session&, const Request& request) {
    const ObjectKey key{request.u8(2), request.u8(3)};
    const uint16_t first = request.u16(4);
    const uint16_t count = request.u16(6);
    if (request.size() < 8 || first + static_cast<uint32_t>(count) > 0x10000) return negativeReply(kMalformed);
    const auto size = objectSize(key);
    if (!size) return Reply().u8(0x36).u8(kOk).zeros(kObjectReplyBytes);
    if (*size * count > kObjectReplyBytes) return negativeReply(kMalformed);
    Reply reply;
    reply.u8(0x36).u8(kOk);
    for (uint32_t i = 0; i < count; ++i) reply.bytes(objectBytes(key, static_cast<uint16_t>(first + i), *size));
    return reply;
}

// The data follows byte 8: the letter form counts it plus 8, the other form plus 14.
std::vector<uint8_t> Controller::writeObjects(Session&, const Request& request) {
    const ObjectKey key{request.u8(2), request.u8(3)};
    const uint16_t first = request.u16(4);
    const uint16_t count = request.u16(6);
    const std::size_t trailer = key.letter != 0 ? 8 : 14;
    if (request.size() < trailer || first + static_cast<uint32_t>(count) > 0x10000) return negativeReply(kMalformed);
    const std::size_t bytes = request.size() - trailer;
    if (count == 0) return bytes == 0 ? sequence(0x37, kOk) : negativeReply(kMalformed);
    if (bytes % count != 0) return negativeReply(kMalformed);
    const std::size_t size = bytes / count;
    const auto known = key.letter != 0 ? std::optional<std::size_t>(letterSize(key.letter)) : fixedSize(key.type);
    if (known && *known != size) return negativeReply(kMalformed);
    if (!known) learnedSizes_[key.type] = static_cast<uint16_t>(size);
    Objects& group = objects_[key];
    for (uint32_t i = 0; i < count; ++i) {
        const auto data = request.bytes(8 + i * size, size);
        group[static_cast<uint16_t>(first + i)].assign(data.begin(), data.end());
    }
    saveState();
    return sequence(0x37, kOk);
}

// ---- Download sequence ------------------------------------------------------------

// Under the open store mode the earlier program goes at once: an empty one
// takes its place, and grows with each segment.
std::vector<uint8_t> Controller::openDownload(Session& session, const Request& request) {
    Target target = opened(request);
    if (!target.name) return sequence(0x3A, target.status);
    const auto existing = store_.load(*target.name);
    const uint64_t used = store_.usedBytes();
    const uint64_t own = existing ? existing->size() : 0;
    if (storeMode_ == StoreMode::open && !store_.save(*target.name, {})) return sequence(0x3A, kStorage);
    session.download = Download{std::move(*target.name), {}, 1, 0, used > own ? used - own : 0};
    return sequence(0x3A, kOk);
}

void Controller::segmentRefused(Session& session) {
    if (storeMode_ == StoreMode::clean) session.download.reset();
}

void Controller::answeredInstead(uint32_t link, std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    if (request.empty() || request[0] != 0x3B || reply.size() < 2) return;
    // A negative reply refuses; a segment reply does unless it accepts or asks for the segment again.
    const bool refused = reply[0] == kNegativeReply || (reply[1] != kOk && reply[1] != kRepeatSegment);
    auto session = sessions_.find(link);
    if (refused && session != sessions_.end()) segmentRefused(session->second);
}

// Segments come numbered from 1; the segment just taken may come again and
// then replaces itself. The segment set to be repeated is refused with 7 the
// first time it comes. A full memory ends the download (under the open store
// mode, what was written stays); any other refusal ends it under the clean
// store mode only.
std::vector<uint8_t> Controller::downloadSegment(Session& session, const Request& request) {
    const uint16_t segment = request.u16(2);
    const std::size_t count = request.u16(4);
    auto answer = [segment](uint8_t status) { return Reply().u8(0x3B).u8(status).u16(segment).take(); };
    if (!session.download) return answer(kNotOpen);
    Download& download = *session.download;
    auto refuse = [&](uint8_t status) {
        segmentRefused(session);
        return answer(status);
    };
    const auto data = request.bytes(6, count);
    if (data.size() != count) return refuse(kMalformed);
    if (segment == download.next && segment == repeatSegment_ && !download.repeatAsked) {
        download.repeatAsked = true;
        return answer(kRepeatSegment);
    }
    if (segment + 1u == download.next && download.next > 1) {
        download.data.resize(download.data.size() - download.lastSize);
    } else if (segment != download.next) {
        return refuse(kOutOfSequence);
    } else {
        ++download.next;
    }
    if (download.otherUse + reserve_ + download.data.size() + count > memory_) {
        session.download.reset();
        return answer(kMemoryFull);
    }
    download.data.insert(download.data.end(), data.begin(), data.end());
    download.lastSize = count;
    if (storeMode_ == StoreMode::open && !store_.save(download.target, download.data)) {
        session.download.reset();
        return answer(kStorage);
    }
    return answer(kOk);
}

std::vector<uint8_t> Controller::closeDownload(Session& session, const Request&) {
    if (!session.download) return sequence(0x3C, kNotOpen);
    const Download download = std::move(*session.download);
    session.download.reset();
    return sequence(0x3C, store_.save(download.target, download.data) ? kOk : kStorage);
}

// ---- Upload sequence --------------------------------------------------------------

std::vector<uint8_t> Controller::openUpload(Session& session, const Request& request) {
    Target target = opened(request);
    if (!target.name) return sequence(0x3D, target.status);
    auto data = store_.load(*target.name);
    if (!data) return sequence(0x3D, kNotFound);
    session.upload = Upload{std::move(*data)};
    return sequence(0x3D, kOk);
}

// Segment k carries bytes 122(k-1) on, up to 122 of them; the last has status
// 15. An empty file is one empty last segment.
std::vector<uint8_t> Controller::uploadSegment(Session& session, const Request& request) {
    const uint16_t segment = request.u16(2);
    auto refuse = [segment](uint8_t status) { return Reply().u8(0x3E).u8(status).u16(segment).u16(0).take(); };
    if (!session.upload) return refuse(kNotOpen);
    const std::vector<uint8_t>& data = session.upload->data;
    const std::size_t segments = data.empty() ? 1 : (data.size() + kSegmentBytes - 1) / kSegmentBytes;
    if (segment == 0 || segment > segments) return refuse(kOutOfSequence);
    const std::size_t offset = (segment - 1u) * kSegmentBytes;
    const std::size_t count = std::min(kSegmentBytes, data.size() - offset);
    return Reply()
        .u8(0x3E)
        .u8(segment == segments ? kLastSegment : kOk)
        .u16(segment)
        .u16(static_cast<uint16_t>(count))
        .bytes(std::span(data).subspan(offset, count));
}

std::vector<uint8_t> Controller::closeUpload(Session& session, const Request&) {
    if (!session.upload) return sequence(0x3F, kNotOpen);
    session.upload.reset();
    return sequence(0x3F, kOk);
}

// ---- State kept beside the programs -------------------------------------------------

// One setting a line: "plc 1", "nc 0", "reserve N", "size TYPE N" and
// "object TYPE LETTER NUMBER BYTES", types, letters and bytes in hexadecimal.
// Lines that do not read are skipped.
void Controller::loadState() {
    const auto text = store_.loadState();
    if (!text) return;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "plc" || what == "nc") {
            int running = 0;
            if (in >> running) (what == "plc" ? plcRunning_ : ncRunning_) = running != 0;
        } else if (what == "reserve") {
            uint64_t value = 0;
            if (in >> value) reserve_ = value;
        } else if (what == "size") {
            unsigned type = 0, size = 0;
            if (in >> std::hex >> type >> std::dec >> size && type <= 0xFF && size <= kObjectReplyBytes)
                learnedSizes_[static_cast<uint8_t>(type)] = static_cast<uint16_t>(size);
        } else if (what == "object") {
            unsigned type = 0, letter = 0, number = 0;
            std::string bytes;
            if (!(in >> std::hex >> type >> letter >> std::dec >> number >> bytes)) continue;
            auto data = unhex(bytes);
            if (!data || type > 0xFF || letter > 0xFF || number > 0xFFFF) continue;
            objects_[{static_cast<uint8_t>(type), static_cast<uint8_t>(letter)}][static_cast<uint16_t>(number)] =
                std::move(*data);
        }
    }
}

// Written whole after every change; a folder that cannot be written keeps the
// state for the life of the process only.
void Controller::saveState() {
    std::ostringstream out;
    out << "plc " << (plcRunning_ ? 1 : 0) << "\nnc " << (ncRunning_ ? 1 : 0) << "\nreserve " << reserve_ << "\n";
    for (const auto& [type, size] : learnedSizes_)
        out << "size " << std::hex << unsigned{type} << std::dec << " " << size << "\n";
    for (const auto& [key, group] : objects_)
        for (const auto& [number, bytes] : group)
            out << "object " << std::hex << unsigned{key.type} << " " << unsigned{key.letter} << std::dec << " "
                << number << " " << hexText(bytes.data(), bytes.size()) << "\n";
    store_.saveState(out.str());
}

}  // namespace zelsim
