// The simulated controller: one machine with its PLC and NC run states, its
// numbered objects and its program memory, reached over any number of links.
// Each link has its own download, upload and directory listing in progress.
// A request goes in as its message bytes and the reply comes out the same way;
// the request table in controller.cpp names every request the machine knows.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "store.hpp"

namespace zelsim {

// The controller's status bytes: 0 accepts, 15 marks the last upload segment.
enum Status : uint8_t {
    kOk = 0x00,
    kRepeatSegment = 0x07,  // send that download segment again
    kLastSegment = 0x0F,
    kNotFound = 0x20,       // no such program, file or block
    kBadName = 0x21,        // a name the controller does not accept
    kNotOpen = 0x22,        // no sequence or listing open on this link
    kMemoryFull = 0x23,     // the program memory cannot take it
    kOutOfSequence = 0x24,  // a segment number other than the one expected
    kMalformed = 0x25,      // a request whose fields contradict its length
    kStorage = 0x26,        // the program memory could not be written
    kRefused = 0x27,        // the machine's state forbids it
    kUnknown = 0x2F,        // a request the controller does not know
};

inline constexpr uint8_t kNegativeReply = 0xFD;
inline constexpr std::size_t kSegmentBytes = 122;    // data bytes of an upload segment
inline constexpr std::size_t kObjectReplyBytes = 126; // data bytes of an object read reply
inline constexpr std::size_t kLadderReplyBytes = 125; // data bytes of a ladder list reply
inline constexpr std::size_t kBlockTextBytes = 120;   // text bytes of a block read reply
inline constexpr std::size_t kDirectoryBatch = 15;    // entries of one listing reply
inline constexpr uint64_t kDefaultMemory = 1u << 20;

inline constexpr uint8_t kIdentityVersionMajor = 1;
inline constexpr uint8_t kIdentityVersionMinor = 0;
inline constexpr const char* kIdentityName = "ZEL2 SIMULATOR";

// FD, then the reason twice, so that every result rule that reads a status byte sees it.
std::vector<uint8_t> negativeReply(uint8_t reason);

// When a download becomes the program, as controllers differ in it.
enum class StoreMode : uint8_t {
    close,  // what arrived is stored by the close, also after a refused segment
    clean,  // stored by a close only when no segment was refused: a refused segment drops the download
    open,   // the open replaces the program, and each segment is written as it arrives
};

struct Settings {
    std::filesystem::path folder;
    uint64_t memory = kDefaultMemory;
    // Download segment that the controller asks for again, once per download
    // (0: none), so that a host's resending can be tried out.
    uint16_t repeatSegment = 0;
    StoreMode store = StoreMode::close;
};

class Controller {
public:
    // identity: the name the identification gives, at most 15 characters; empty: kIdentityName.
    explicit Controller(Settings settings, std::string identity = {});

    // The reply to one request that arrived on link.
    std::vector<uint8_t> handle(uint32_t link, std::span<const uint8_t> request);
    // The reply that refuses request with status, as the controller words its
    // own refusals of that request, without acting on it.
    static std::vector<uint8_t> refusal(std::span<const uint8_t> request, uint8_t status);
    // A reply that link got for request in place of the controller's own (a
    // fault plan's), the request not acted on: a download segment it refuses
    // counts as refused, for the store mode that drops a download then.
    void answeredInstead(uint32_t link, std::span<const uint8_t> request, std::span<const uint8_t> reply);

    bool plcRunning() const noexcept { return plcRunning_; }
    bool ncRunning() const noexcept { return ncRunning_; }
    const ProgramStore& store() const noexcept { return store_; }

private:
    struct Download {
        StoredName target;
        std::vector<uint8_t> data;
        uint16_t next = 1;          // segment number expected
        std::size_t lastSize = 0;   // bytes of the segment last taken, for a resend
        uint64_t otherUse = 0;      // memory held by every file but the target
        bool repeatAsked = false;
    };
    struct Upload {
        std::vector<uint8_t> data;
    };
    struct Listing {
        std::vector<ProgramEntry> entries;
        std::size_t next = 0;
    };
    struct Session {
        uint32_t link = 0;
        std::optional<Download> download;
        std::optional<Upload> upload;
        std::optional<Listing> listing;
    };

    struct ObjectKey {
        uint8_t type;
        uint8_t letter;  // the ladder variable letter; 0 for the other objects
        auto operator<=>(const ObjectKey&) const = default;
    };
    using Objects = std::map<uint16_t, std::vector<uint8_t>>;

    using Handler = std::vector<uint8_t> (Controller::*)(Session&, const Request&);
    static constexpr int16_t kAny = -1;
    struct Route {
        uint8_t code;
        int16_t byte1;  // kAny, or the value request byte 1 must hold
        int16_t byte2;
        Handler handler;
    };
    static const Route kRoutes[];

    // Requests.
    std::vector<uint8_t> identification(Session&, const Request&);
    std::vector<uint8_t> initPlc(Session&, const Request&);
    std::vector<uint8_t> stopPlc(Session&, const Request&);
    std::vector<uint8_t> startPlc(Session&, const Request&);
    std::vector<uint8_t> restitution(Session&, const Request&);
    std::vector<uint8_t> initNc(Session&, const Request&);
    std::vector<uint8_t> stopNc(Session&, const Request&);
    std::vector<uint8_t> startNc(Session&, const Request&);
    std::vector<uint8_t> openDirectory(Session&, const Request&);
    std::vector<uint8_t> nextDirectory(Session&, const Request&);
    std::vector<uint8_t> closeDirectory(Session&, const Request&);
    std::vector<uint8_t> deleteFile(Session&, const Request&);
    std::vector<uint8_t> freeMemory(Session&, const Request&);
    std::vector<uint8_t> reserveMemory(Session&, const Request&);
    std::vector<uint8_t> readBlock(Session&, const Request&);
    std::vector<uint8_t> writeBlock(Session&, const Request&);
    std::vector<uint8_t> readLadderList(Session&, const Request&);
    std::vector<uint8_t> readObjects(Session&, const Request&);
    std::vector<uint8_t> writeObjects(Session&, const Request&);
    std::vector<uint8_t> openDownload(Session&, const Request&);
    std::vector<uint8_t> downloadSegment(Session&, const Request&);
    std::vector<uint8_t> closeDownload(Session&, const Request&);
    std::vector<uint8_t> openUpload(Session&, const Request&);
    std::vector<uint8_t> uploadSegment(Session&, const Request&);
    std::vector<uint8_t> closeUpload(Session&, const Request&);

    // A refused segment: the download dropped where the store mode asks for it.
    void segmentRefused(Session& session);
    std::vector<uint8_t> listingBatch(Listing& listing);
    std::optional<std::size_t> objectSize(ObjectKey key) const;
    std::vector<uint8_t> objectBytes(ObjectKey key, uint16_t number, std::size_t size) const;
    uint64_t freeBytes() const;

    void loadState();
    void saveState();

    ProgramStore store_;
    uint64_t memory_;
    uint16_t repeatSegment_;
    StoreMode storeMode_;
    std::string identity_;
    uint64_t reserve_ = 0;
    bool plcRunning_ = true;
    bool ncRunning_ = false;
    std::map<ObjectKey, Objects> objects_;
    std::map<uint8_t, uint16_t> learnedSizes_;  // object sizes that writes have taught
    std::map<uint32_t, Session> sessions_;
};

}  // namespace zelsim
