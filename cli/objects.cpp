// Object requests: any run of objects by type, number and, for the ladder
// variable forms, letter; each exchange through its request and reply halves.
#include "objects.hpp"

#include <cinttypes>
#include <memory>
#include <vector>

#include "../sim/bytes.hpp"
#include "families.hpp"

namespace zel2cli {

// Turns the object commands into one request call and one reply call on the controller link, and
// shows the bytes that come back. addObjectCommands binds the arguments to a Request, and the
// parse callback hands it to readObjects or writeObjects. Both check range and size before the
// first call, so a usage error is thrown with no request made. The reply call follows only when
// the request call returned ZEL_OK, and finish receives the Outcome either way.
CLI::Validator letterByte(const std::string& what) {
    return CLI::Validator(
        [what](std::string& text) -> std::string {
            // A single character is taken as itself before a number is tried: 5 becomes 53, the
            // code of the digit, while 65 goes through readNumber and means A. The cast keeps
            // bytes above 127 from turning negative.
            if (text.size() == 1) {
                text = std::to_string(static_cast<unsigned char>(text[0]));
                return {};
            }
            int64_t value = 0;
            if (!readNumber(text, value) || value < 0 || value > 255)
                return what + " must be one character, such as A, or a number from 0 to 255: " + shown(text);
            // The text is rewritten as plain decimal, so the option's conversion to uint8_t sees
            // one spelling whatever form readNumber accepted.
            text = std::to_string(value);
            return {};
        },
        "");
}

std::string letterText(uint8_t letter) {
    // The bounds leave out the space and DEL as well as the control codes: 0x41 gives A, 0x20
    // gives 32.
    return letter > 0x20 && letter < 0x7F ? std::string(1, static_cast<char>(letter)) : std::to_string(letter);
}

// The match is on the exact byte, so a lower-case a has size 1. The result is never 0, which is
// why readObjects needs no --size once a letter is given.
uint16_t ladderSize(uint8_t letter) { return letter == 'A' ? 2 : letter == 'B' ? 4 : 1; }

void checkObjectRange(const std::string& kind, uint16_t first, uint32_t count) {
    // Compared in 64 bits, so a large count cannot wrap. From 65530 there are 6 numbers left: a
    // count of 6 passes and 7 throws, while 0 passes from anywhere.
    if (static_cast<int64_t>(count) > objectsFrom(first))
        throw CLI::ValidationError("COUNT", std::to_string(count) + " " + kind + " from " + std::to_string(first) +
                                                " run past the last object number, 65535: at most " +
                                                std::to_string(objectsFrom(first)) + " from there");
}

// Each object goes out twice, as text through say and as an entry of the JSON array. The caller
// must supply count * size readable bytes, since nothing here checks the buffer.
void showObjects(const Context& c, Json& data, const std::string& prefix, uint32_t first, uint32_t count,
                 uint16_t size, const uint8_t* bytes) {
    Json objects = Json::array();
    for (uint32_t i = 0; i < count; ++i) {
        // Widened before the multiplication, which could otherwise wrap in 32 bits.
        const uint8_t* object = bytes + static_cast<std::size_t>(i) * size;
        const uint32_t number = first + i;
        Json entry{{"number", number}};
        if (size == 4) {
            // This Request is the byte reader from zelsim, not the struct further down. The value
            // prints signed and as raw hexadecimal: four FF bytes show as -1 and 0xFFFFFFFF.
            const uint32_t value = zelsim::Request({object, 4}).u32(0);
            say(c, "%s%-5" PRIu32 " = %11" PRId32 "  (0x%08" PRIX32 ")\n", prefix.c_str(), number,
                static_cast<int32_t>(value), value);
            entry["value"] = static_cast<int32_t>(value);
        } else if (size == 2) {
            const uint16_t value = zelsim::Request({object, 2}).u16(0);
            say(c, "%s%-5" PRIu32 " = %6d  (0x%04X)\n", prefix.c_str(), number, static_cast<int16_t>(value),
                static_cast<unsigned>(value));
            entry["value"] = static_cast<int16_t>(value);
        } else if (size == 1) {
            say(c, "%s%-5" PRIu32 " = %3u  (0x%02X)\n", prefix.c_str(), number, static_cast<unsigned>(object[0]),
                static_cast<unsigned>(object[0]));
            // Single bytes stay unsigned, unlike the wider sizes: FF is 255 here, not -1.
            entry["value"] = object[0];
        } else {
            say(c, "%s%" PRIu32 ":\n", prefix.c_str(), number);
            hexDump(c, object, size);
        }
        // Set for every size, and for objects that are not 1, 2 or 4 bytes it is the only content
        // beside the number.
        entry["bytes_hex"] = hexString(object, size);
        objects.push_back(entry);
    }
    data["objects"] = objects;
}

namespace {

constexpr const char* kGroup = "Object requests";
// Also the length of the buffer in readObjects and the upper limit of --size. The error text there
// spells out 126, so the two must change together.
constexpr uint16_t kReadRoom = 126;       // reply bytes behind the code
constexpr uint16_t kWriteRoom = 122;      // data in a write request
constexpr uint16_t kWriteSpecRoom = 128;  // data in a write request with the extra byte

// Object sizes the controller fixes by type.
uint16_t knownSize(uint8_t type) {
    switch (type) {
        case 0x93: return 4;
        case 0x92: return 28;
        case 0x94: return 16;
        case 0x9D: return 44;
        case 0x99: return 22;
        // 0 means the size is not known, which makes readObjects insist on --size. The help of
        // --size lists the known types and has to follow this table.
        default: return 0;
    }
}

struct Request {
    uint8_t type = 0;
    uint16_t first = 0;
    uint16_t count = 0;
    uint8_t letter = 0;
    // Kept apart from letter because 0 is itself a letter value that can be given.
    bool lettered = false;
    // 0 means --size was not given; the option accepts nothing below 1.
    uint16_t size = 0;
    std::vector<std::string> data;
};

std::string describe(const char* verb, const Request& r) {
    std::string text = std::string("object ") + verb + " " + typed(r.type) + " " + typed(r.first) + " " + typed(r.count);
    if (r.lettered) text += " --letter " + letterText(r.letter);
    return text;
}

void readObjects(Context& c, const Request& r) {
    checkObjectRange("objects", r.first, r.count);
    uint16_t size = r.size;
    // With a letter the size follows from the letter alone, whatever the type.
    const uint16_t known = r.lettered ? ladderSize(r.letter) : knownSize(r.type);
    // The reply half does not say how many bytes came, and those missing read
    // as 0: a size other than the type's would show values that are not there.
    if (size != 0 && known != 0 && size != known)
        throw CLI::ValidationError("--size", "the controller's " +
                                                 (r.lettered ? "ladder variables of letter " + letterText(r.letter)
                                                             : "type " + typed(r.type) + " objects") +
                                                 " are " + std::to_string(known) + " bytes each, not " +
                                                 std::to_string(size) + " (leave --size out)");
    if (size == 0) size = known;
    if (size == 0)
        throw CLI::ValidationError("--size", "the controller fixes the size of type " + std::to_string(r.type) +
                                                 " objects; give it with --size");
    // At most 126 * 65535 = 8257410, which needs more than the 16 bits of either factor.
    const uint32_t bytes = static_cast<uint32_t>(size) * r.count;
    // This check keeps the reply inside destination. Four objects of type 0x92 are 4 * 28 = 112
    // bytes and pass; five are 140 and are refused.
    if (bytes > kReadRoom)
        throw CLI::ValidationError("COUNT", std::to_string(r.count) + " objects of " + std::to_string(size) +
                                                " bytes are " + std::to_string(bytes) +
                                                " bytes; a reply holds at most 126");
    Outcome outcome{describe("read", r)};
    outcome.code = r.lettered ? zel().ReadObjectSpecReq(c.link, r.type, r.letter, r.first, r.count)
                          : zel().ReadObjectReq(c.link, r.type, r.first, r.count);
    uint8_t destination[kReadRoom] = {};
    if (outcome.code == ZEL_OK) outcome.code = zel().ReadObjectResp(c.link, destination, static_cast<uint16_t>(bytes));
    if (outcome.code == ZEL_OK) showObjects(c, outcome.data, "object ", r.first, r.count, size, destination);
    finish(c, outcome);
}

void writeObjects(Context& c, const Request& r) {
    checkObjectRange("objects", r.first, r.count);
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!readHexBytes(r.data, bytes, problem)) throw CLI::ValidationError("DATA", problem);
    const uint16_t room = r.lettered ? kWriteSpecRoom : kWriteRoom;
    // Checked before the cast to 16 bits below, which therefore loses nothing.
    if (bytes.size() > room)
        throw CLI::ValidationError("DATA", std::to_string(bytes.size()) + " bytes; the request has room for " +
                                               std::to_string(room));
    Outcome outcome{describe("write", r)};
    const auto n = static_cast<uint16_t>(bytes.size());
    outcome.code = r.lettered ? zel().WriteObjectSpecReq(c.link, r.type, r.letter, r.first, r.count, bytes.data(), n)
                          : zel().WriteObjectReq(c.link, r.type, r.first, r.count, bytes.data(), n);
    if (outcome.code == ZEL_OK) {
        MessageRecord record{};
        record.capacity = sizeof record.message + 2;
        outcome.code = zel().WriteObjectResp(c.link, &record);
        // The export hands the reply over: a negative one carries the controller's reason in its byte 1.
        if (outcome.code == ZEL_ERR_NEGATIVE && record.length >= 2) outcome.reason = record.message[1];
    }
    outcome.refused = "the write";
    // Counts the bytes given on the command line, and is set even when the write failed.
    outcome.data["bytes"] = n;
    finish(c, outcome);
}

// The options keep references to r, so it must outlive the parse; both callers hold it in a
// shared_ptr that the callback captures.
void addRequest(CLI::App* sub, Request& r, bool reading) {
    addNumber(sub, "TYPE", r.type, 0, 255, "the object type, 0 to 255 (0x93 H variables, 0x92 tools, 0x20 ladder variables ...)")->required();
    addNumber(sub, "FIRST", r.first, 0, 0xFFFF, "the first object's number, 0 to 65535")->required();
    addNumber(sub, "COUNT", r.count, reading ? 1 : 0, 0xFFFF, "the number of objects")->required();
    // The transform runs on the text before it is converted, and the each hook runs only when the
    // option is present, so --letter 0 still counts as lettered.
    sub->add_option("--letter", r.letter, "the extra addressing byte, a ladder variable's letter: one character, or 0 to 255")
        ->transform(letterByte("the letter"))
        ->type_name("LETTER")
        ->each([&r](const std::string&) { r.lettered = true; });
}

}  // namespace

void addObjectCommands(CLI::App& app, Context& c) {
    CLI::App* object = app.add_subcommand("object", "read or write any of the controller's objects by type and number")
                           ->group(kGroup)
                           ->require_subcommand(1);

    auto reading = std::make_shared<Request>();
    CLI::App* read = object->add_subcommand(
        "read", "read COUNT objects of TYPE from object FIRST on");
    details(read, "Example: zel2 object read 0x93 10 2 (H variables 10 and 11)");
    addRequest(read, *reading, true);
    addNumber(read, "--size", reading->size, 1, kReadRoom,
              "bytes per object (known for types 0x92, 0x93, 0x94, 0x99, 0x9D and for letters)");
    read->callback([&c, reading] { readObjects(c, *reading); });

    auto writing = std::make_shared<Request>();
    CLI::App* write = object->add_subcommand(
        "write", "write COUNT objects of TYPE from object FIRST on with the bytes DATA");
    details(write, "Example: zel2 object write 0x93 10 1 2A000000 (H10 = 42)");
    addRequest(write, *writing, false);
    // Added after TYPE, FIRST and COUNT because positionals fill in the order they are added, and
    // this one takes the remaining words.
    write->add_option("DATA", writing->data, "the objects' bytes in hexadecimal, such as 0A000000")->required();
    write->callback([&c, writing] { writeObjects(c, *writing); });
}

}  // namespace zel2cli
