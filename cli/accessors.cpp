// The typed accessors: H variables, tools, the interpolation state, end-of-block
// dimensions, program status, groups of 36-, 4- and 2-byte objects of a type
// the user names, and ladder variables. One table row per group, one path.
#include <memory>
#include <vector>

#include "families.hpp"
#include "objects.hpp"

namespace zel2cli {
namespace {

constexpr const char* kGroup = "Variables and objects, one kind per command";

using ReadCall = StatusCode (*)(LinkHandle, uint8_t type, uint16_t first, uint16_t count, uint8_t* destination);
using WriteCall = StatusCode (*)(LinkHandle, uint8_t type, uint16_t first, uint16_t count, const uint8_t* data);

// Which positional arguments a command takes, in order: Fixed has FIRST, HostType TYPE and FIRST,
// FirstObjectOnly TYPE alone, Ladder TYPE, LETTER and FIRST. describe, example and writeExample
// depend on it too, so a new enumerator needs handling there as well.
enum class Addressing { Fixed, HostType, FirstObjectOnly, Ladder };

// A row holds what differs between the commands; parsing, checks and reporting are shared. A row
// with a writeName needs a write call unless it is a Ladder row, and mostRead times size must fit
// the 128-byte buffer in readGroup.
struct Group {
    const char* command;
    const char* objects;      // in messages: "tools"
    const char* about;        // the help's paragraph: what the values are
    const char* prefix;       // before each object's number in the listing
    const char* readName;     // the exports, for the help
    const char* writeName;    // null: no write accessor
    Addressing addressing;
    uint16_t size;            // bytes per object; 0: by the ladder letter
    uint16_t mostRead;        // objects per call (0: by the ladder letter)
    uint16_t mostWrite;
    bool numbers;             // writes take numbers rather than bytes
    // The lambdas in the table capture nothing, which is what lets them convert to these plain
    // function pointers.
    ReadCall read;
    WriteCall write;
};

// The reply room of a read is 126 bytes and a write's data room 128 (with the
// letter); a ladder variable's size comes from its letter.
uint16_t ladderMost(uint8_t letter, uint16_t room) { return static_cast<uint16_t>(room / ladderSize(letter)); }

// The command callbacks keep references to these rows and run after addGroup has returned, so the
// table needs static storage. The read limits follow from the 126-byte room: 4 tools of 28 bytes
// are 112, 7 states of 16 are 112, 2 records of 44 are 88, 5 of 22 are 110, 3 of 36 are 108 and 31
// values of 4 are 124, while a fifth tool would make 140.
const Group kGroups[] = {
    {"tool", "tools",
     "Tool data records of 28 bytes each (object type 0x92), read and written as their bytes in hexadecimal; what "
     "the fields hold is the controller's. 4 per call.",
     "tool ", "ReadTool", "WriteTool", Addressing::Fixed, 28, 4, 4, false,
     [](LinkHandle l, uint8_t, uint16_t f, uint16_t n, uint8_t* d) { return zel().ReadTool(l, f, n, d, ZEL_STEP_BOTH); },
     [](LinkHandle l, uint8_t, uint16_t f, uint16_t n, const uint8_t* d) { return zel().WriteTool(l, f, n, d); }},
    {"interpo", "interpolation states",
     "Interpolation state records of 16 bytes each (object type 0x94), shown as their bytes; what the fields hold is "
     "the controller's. 7 per call.",
     "state ", "InterpoState", nullptr, Addressing::Fixed, 16, 7, 0, false,
     [](LinkHandle l, uint8_t, uint16_t f, uint16_t n, uint8_t* d) { return zel().InterpoState(l, f, n, d, ZEL_STEP_BOTH); },
     nullptr},
    {"end-block-dims", "end-of-block dimensions",
     "End-of-block dimension records of 44 bytes each (object type 0x9D), shown as their bytes; what the fields hold "
     "is the controller's. 2 per call.",
     "dimensions ", "ReadEndBlocDim", nullptr, Addressing::Fixed, 44, 2,
     0, false,
     [](LinkHandle l, uint8_t, uint16_t f, uint16_t n, uint8_t* d) { return zel().ReadEndBlocDim(l, f, n, d, ZEL_STEP_BOTH); },
     nullptr},
    {"prog-status", "program statuses",
     "Program status records of 22 bytes each (object type 0x99), shown as their bytes; what the fields hold is the "
     "controller's. 5 per call.",
     "status ", "ReadProgStatus", nullptr, Addressing::Fixed, 22, 5, 0, false,
     [](LinkHandle l, uint8_t, uint16_t f, uint16_t n, uint8_t* d) { return zel().ReadProgStatus(l, f, n, d, ZEL_STEP_BOTH); },
     nullptr},
    {"gr36", "36-byte objects",
     "Records of 36 bytes each of the object type TYPE (a number the controller gives each kind of object), read "
     "and written as their bytes in hexadecimal; what the fields hold is the controller's. 3 per call.",
     "object ", "ReadObjectGr36", "WriteObjectGr36", Addressing::HostType, 36, 3, 3, false,
     [](LinkHandle l, uint8_t t, uint16_t f, uint16_t n, uint8_t* d) {
         return zel().ReadObjectGr36(l, t, f, n, d, ZEL_STEP_BOTH);
     },
     [](LinkHandle l, uint8_t t, uint16_t f, uint16_t n, const uint8_t* d) { return zel().WriteObjectGr36(l, t, f, n, d); }},
    {"various4", "4-byte objects",
     "32-bit values of the object type TYPE (a number the controller gives each kind of object), numbered from "
     "FIRST, read and written as numbers. 31 per read, 30 per write.",
     "object ", "ReadObjectVarious4", "WriteObjectVarious4", Addressing::HostType, 4, 31,
     30, true,
     [](LinkHandle l, uint8_t t, uint16_t f, uint16_t n, uint8_t* d) {
         return zel().ReadObjectVarious4(l, t, f, n, d, ZEL_STEP_BOTH);
     },
     [](LinkHandle l, uint8_t t, uint16_t f, uint16_t n, const uint8_t* d) {
         return zel().WriteObjectVarious4(l, t, f, n, d);
     }},
    {"axis4", "4-byte axis objects",
     "32-bit values of an axis object type TYPE (a number the controller gives each kind of object), numbered "
     "from FIRST, read and written as numbers; the same requests as various4 under the name the controller's "
     "documentation gives axis objects. 31 per read, 30 per write.",
     "object ", "ReadObjectAxis4", "WriteObjectAxis4", Addressing::HostType, 4, 31, 30,
     true,
     [](LinkHandle l, uint8_t t, uint16_t f, uint16_t n, uint8_t* d) {
         return zel().ReadObjectAxis4(l, t, f, n, d, ZEL_STEP_BOTH);
     },
     [](LinkHandle l, uint8_t t, uint16_t f, uint16_t n, const uint8_t* d) { return zel().WriteObjectAxis4(l, t, f, n, d); }},
    {"various2", "2-byte objects",
     "One 16-bit value, object 0 of the object type TYPE (a number the controller gives each kind of object), read "
     "and written as a number.",
     "object ", "ReadObjectVarious2", "WriteObjectVarious2", Addressing::FirstObjectOnly,
     2, 1, 1, true,
     [](LinkHandle l, uint8_t t, uint16_t, uint16_t, uint8_t* d) { return zel().ReadObjectVarious2(l, t, d, ZEL_STEP_BOTH); },
     [](LinkHandle l, uint8_t t, uint16_t, uint16_t, const uint8_t* d) { return zel().WriteObjectVarious2(l, t, d); }},
    {"ladder", "ladder variables",
     "PLC ladder variables of one kind: the object type TYPE and the LETTER, which gives their size (A 2 bytes, B 4 "
     "bytes, any other 1 byte), numbered from FIRST, read and written as numbers.",
     "", "ReadLadderVar", "WriteLadderVar", Addressing::Ladder, 0, 0, 0, true, nullptr,
     nullptr},
};

// The options write into this while parsing, and the callback reads it afterwards. Members without
// an option keep their defaults: various2 has neither FIRST nor COUNT and so uses object 0, once.
struct Arguments {
    uint8_t type = 0;
    uint8_t letter = 0;
    uint16_t first = 0;
    // 32 bits wide because read-h accepts 65536, one more than 16 bits hold. COUNT is optional for
    // the table's reads, where 1 then stands.
    uint32_t count = 1;
    std::vector<std::string> values;
};

uint16_t sizeOf(const Group& g, const Arguments& a) { return g.size != 0 ? g.size : ladderSize(a.letter); }

// A value of an object of size bytes: signed or unsigned within its width
// (-128 to 255 for 8 bits), decimal or hexadecimal; the bits are the same.
uint32_t readValue(const std::string& text, uint16_t size) {
    int64_t value = 0;
    if (!readNumber(text, value))
        throw CLI::ValidationError("V", "a value must be a number (decimal, or hexadecimal after 0x): " + shown(text));
    // From the signed minimum to the unsigned maximum: one byte takes -128 to 255, four bytes
    // -2147483648 to 4294967295. The shift by 32 at size 4 needs the 64-bit type.
    const int64_t least = -(int64_t{1} << (8 * size - 1));
    const int64_t most = (int64_t{1} << (8 * size)) - 1;
    const std::string bits = "a value of " + std::to_string(8 * size) + " bits";
    if (value < least || value > most)
        throw CLI::ValidationError("V", bits + " must be from " + std::to_string(least) + " to " +
                                            std::to_string(most) + " (signed or unsigned): " + text);
    // A negative value becomes its two's complement: -2 turns into 0xFFFFFFFE, of which putValue
    // stores the low bytes, FE FF for a 2-byte object.
    return static_cast<uint32_t>(value);
}

// Stores the low size bytes, least significant first: 100 in two bytes gives 64 00. size must be
// at most 4, since shifting a 32-bit value by 32 or more is undefined.
void putValue(uint8_t* bytes, uint32_t value, uint16_t size) {
    for (uint16_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Rebuilds the command as entered, such as gr36 read 0x50 4, for the messages. typed finds the
// entered text by the address of the field, so a must be the object the options were bound to; a
// copy would give decimal numbers instead.
std::string describe(const Group& g, const char* verb, const Arguments& a) {
    std::string text = std::string(g.command) + " " + verb;
    if (g.addressing == Addressing::HostType || g.addressing == Addressing::FirstObjectOnly ||
        g.addressing == Addressing::Ladder)
        text += " " + typed(a.type);
    if (g.addressing == Addressing::Ladder) text += " " + letterText(a.letter);
    if (g.addressing != Addressing::FirstObjectOnly) text += " " + typed(a.first);
    return text;
}

// Runs before the call, so a refused count sends nothing. For ladder variables most is the room
// divided by the letter's size: letter B allows 126 / 4 = 31 per read and 128 / 4 = 32 per write.
void checkCount(const Group& g, const Arguments& a, uint16_t most, const char* exportName) {
    if (a.count > most)
        throw CLI::ValidationError("COUNT", "at most " + std::to_string(most) + " " + g.objects + " per call (" +
                                                exportName + "'s room): " + std::to_string(a.count));
    checkObjectRange(g.objects, a.first, a.count);
}

// The ladder export takes type and letter as one 16-bit kind with the type in the high byte: type
// 0x20 gives 0x2000 plus the letter's byte. The count fits 16 bits because readGroup has checked
// it first.
StatusCode readLadder(LinkHandle link, const Arguments& a, uint8_t* destination) {
    const uint16_t kind = static_cast<uint16_t>(a.type << 8 | a.letter);
    return zel().ReadLadderVar(link, kind, a.first, static_cast<uint16_t>(a.count), destination, ZEL_STEP_BOTH);
}

// The callback of a read command. Once the count has passed, finish is reached for success and
// failure alike, to report the result and set the exit code. A refused count leaves by exception
// instead.
void readGroup(Context& c, const Group& g, const Arguments& a) {
    const uint16_t size = sizeOf(g, a);
    checkCount(g, a, g.mostRead != 0 ? g.mostRead : ladderMost(a.letter, 126), g.readName);
    // Must hold the largest reply a row allows, which is 126 bytes, for ladder variables.
    uint8_t destination[128] = {};
    Outcome outcome{describe(g, "read", a)};
    // A group without a write accessor has no read subcommand, so its name drops that word:
    // interpo 0, not interpo read 0.
    if (g.addressing == Addressing::FirstObjectOnly) outcome.what = std::string(g.command) + " read " + typed(a.type);
    else if (g.writeName == nullptr) outcome.what = std::string(g.command) + " " + typed(a.first);
    const auto count = static_cast<uint16_t>(a.count);
    // The ladder row has null function pointers, so it must branch off before g.read is called.
    outcome.code = g.addressing == Addressing::Ladder ? readLadder(c.link, a, destination)
                                                      : g.read(c.link, a.type, a.first, count, destination);
    // After a failed call the buffer may still hold its initial zeros, which must not be presented
    // as values read.
    if (outcome.code == ZEL_OK) showObjects(c, outcome.data, g.prefix, a.first, a.count, size, destination);
    finish(c, outcome);
}

// Turns the arguments into bytes, derives the number of objects from their length, then checks and
// sends them in one call. Conversion errors are thrown before that call, so a bad last value does
// not leave the earlier ones written.
void writeGroup(Context& c, const Group& g, const Arguments& a) {
    const uint16_t size = sizeOf(g, a);
    std::vector<uint8_t> bytes;
    if (g.numbers) {
        // The buffer gets its full length first, so that object i can be placed at i * size. For
        // letter A the values 100 -2 become 64 00 FE FF.
        bytes.resize(a.values.size() * size);
        for (std::size_t i = 0; i < a.values.size(); ++i) putValue(&bytes[i * size], readValue(a.values[i], size), size);
    } else {
        std::string problem;
        if (!readHexBytes(a.values, bytes, problem)) throw CLI::ValidationError("DATA", problem);
        // Whole objects are required: for tools, 56 bytes are two records and 57 are refused.
        // Emptiness needs its own test because 0 % size is 0, and DATA made up of separators gets
        // here with no bytes.
        if (bytes.empty() || bytes.size() % size != 0)
            throw CLI::ValidationError("DATA", "each of the " + std::string(g.objects) + " is " + std::to_string(size) +
                                                   " bytes: " + std::to_string(bytes.size()) + " bytes given");
    }
    // The derived count goes into a copy for checkCount, while describe still gets a, whose field
    // addresses typed knows.
    Arguments counted = a;
    counted.count = static_cast<uint32_t>(bytes.size() / size);
    checkCount(g, counted, g.mostWrite != 0 ? g.mostWrite : ladderMost(a.letter, 128), g.writeName);
    Outcome outcome{describe(g, "write", a)};
    const auto count = static_cast<uint16_t>(counted.count);
    if (g.addressing == Addressing::Ladder)
        outcome.code = zel().WriteLadderVar(c.link, static_cast<uint16_t>(a.type << 8 | a.letter), a.first, count, bytes.data());
    else outcome.code = g.write(c.link, a.type, a.first, count, bytes.data());
    outcome.data["written"] = counted.count;
    outcome.data["bytes"] = bytes.size();
    finish(c, outcome);
}

// Positional arguments are filled in the order they are added, so this is the order on the command
// line; writes add V or DATA after it. describe, example and writeExample follow the same order
// and must change with it.
void addAddressing(CLI::App* sub, const Group& g, Arguments& a, bool reading) {
    if (g.addressing != Addressing::Fixed)
        addNumber(sub, "TYPE", a.type, 0, 255, "the object type, 0 to 255")->required();
    if (g.addressing == Addressing::Ladder)
        sub->add_option("LETTER", a.letter, "the variable's letter: A 2 bytes, B 4 bytes, any other 1 byte")
            ->transform(letterByte("the letter"))
            ->type_name("LETTER")
            ->required();
    if (g.addressing != Addressing::FirstObjectOnly)
        addNumber(sub, "FIRST", a.first, 0, 0xFFFF, "the first object's number, 0 to 65535")->required();
    // A write has no COUNT, because its data tell the number of objects. The letter is unknown
    // while options are being added, so the ladder limit here is that of 1-byte variables, 126;
    // readGroup narrows it to 63 or 31 after parsing.
    if (reading && g.addressing != Addressing::FirstObjectOnly) {
        // The range is the call's room, the same figure the tool checks.
        const uint16_t most = g.addressing == Addressing::Ladder ? ladderMost(1, 126) : g.mostRead;
        const std::string why = g.addressing == Addressing::Ladder
                                    ? "at most 126 ladder variables per call: 63 of letter A, 31 of letter B"
                                    : "at most " + std::to_string(most) + " " + g.objects + " per call";
        addNumber(sub, "COUNT", a.count, 1, most,
                  g.addressing == Addressing::Ladder
                      ? "the number of variables: 1 to 126 of 1 byte, 63 of letter A, 31 of letter B (default 1)"
                      : "the number of " + std::string(g.objects) + ", 1 to " + std::to_string(most) + " (default 1)",
                  why);
    }
}

// The addressing arguments of an example read.
std::string example(const Group& g) {
    switch (g.addressing) {
        case Addressing::Fixed: return "0 2";
        case Addressing::HostType: return "0x50 0 2";
        case Addressing::FirstObjectOnly: return "0x51";
        case Addressing::Ladder: return "0x20 A 5 2";
    }
    return {};
}

// The arguments of an example write: the addressing, then values or one object's bytes.
std::string writeExample(const Group& g) {
    std::string address;
    switch (g.addressing) {
        case Addressing::Fixed: address = "3"; break;
        case Addressing::HostType: address = "0x50 4"; break;
        case Addressing::FirstObjectOnly: address = "0x51"; break;
        case Addressing::Ladder: address = "0x20 A 5"; break;
    }
    if (g.numbers) return address + (g.addressing == Addressing::FirstObjectOnly ? " 7" : " 100 -2");
    // One whole object: the byte 01 and then size - 1 zero bytes, so a tool's 28 bytes give 56
    // digits. size must be above 0, which holds because the row with size 0 takes numbers and has
    // returned above.
    return address + " 01" + std::string(2 * (g.size - 1), '0');
}

// Registers one row: a single reading command if there is no write accessor, else a parent with
// read and write below it. The arguments live in shared pointers held by the callbacks, because
// the options refer to them and parsing happens after this function has returned. g and c are
// captured by reference and must outlive the parse.
void addGroup(CLI::App& app, Context& c, const Group& g) {
    const std::string objects = g.objects;
    if (g.writeName == nullptr) {
        auto a = std::make_shared<Arguments>();
        CLI::App* sub = app.add_subcommand(g.command, "read " + objects)->group(kGroup);
        details(sub, std::string(g.about) + "\nExample: zel2 " + g.command + " " + example(g));
        addAddressing(sub, g, *a, true);
        sub->callback([&c, &g, a] { readGroup(c, g, *a); });
        return;
    }
    CLI::App* parent = app.add_subcommand(g.command, "read or write " + objects)->group(kGroup)->require_subcommand(1);
    // Read and write have separate Arguments, so values and typed texts of one do not show up in
    // the other.
    auto r = std::make_shared<Arguments>();
    CLI::App* read = parent->add_subcommand("read", "read " + objects);
    details(read, std::string(g.about) + "\nExample: zel2 " + g.command + " read " + example(g));
    addAddressing(read, g, *r, true);
    read->callback([&c, &g, r] { readGroup(c, g, *r); });

    auto w = std::make_shared<Arguments>();
    CLI::App* write = parent->add_subcommand("write", "write " + objects);
    details(write, std::string(g.about) + "\nExample: zel2 " + g.command + " write " + writeExample(g));
    addAddressing(write, g, *w, false);
    if (g.numbers)
        write->add_option("V", w->values, "the values, from the first object on: signed or unsigned within the "
                                          "object's bits, decimal or 0x hexadecimal")
            ->required();
    else
        write->add_option("DATA", w->values, "the objects' bytes in hexadecimal, " + std::to_string(g.size) +
                                                 " per object")
            ->required();
    write->callback([&c, &g, w] { writeGroup(c, g, *w); });
    // Set once both are made, so that neither takes it over as its own.
    details(parent, g.about);
}

// H variables are 32-bit integers; the library moves at most 4 per call, so
// longer runs take several calls.
constexpr uint16_t kHPerCall = 4;

// Reads a long run in calls of at most 4. For read-h 10 6 the first call asks for 4 from H10 and
// the second for 2 from H14. The first failing call ends the run, and its code becomes the
// command's result.
void readH(Context& c, const Arguments& a) {
    // COUNT's own limit of 65536 suits only FIRST 0, so the two are checked together here, before
    // the first call.
    if (a.count > objectsFrom(a.first))
        throw CLI::ValidationError("COUNT", "H variables end at 65535, so " + std::to_string(objectsFrom(a.first)) +
                                                " at most can be read from H" + std::to_string(a.first) + ": " +
                                                std::to_string(a.count));
    Outcome outcome{"read-h"};
    Json values = Json::array();
    for (uint32_t done = 0; done < a.count && outcome.code == ZEL_OK;) {
        const auto n = static_cast<uint16_t>(a.count - done < kHPerCall ? a.count - done : kHPerCall);
        uint8_t data[4 * kHPerCall] = {};
        outcome.code = zel().ReadVarH(c.link, static_cast<uint16_t>(a.first + done), n, data, ZEL_STEP_BOTH);
        if (outcome.code != ZEL_OK) break;
        // The objects of one call go into a part of their own and are then appended to values, so
        // the result has one array however many calls were made.
        Json part;
        showObjects(c, part, "H", a.first + done, n, 4, data);
        for (auto& object : part["objects"]) values.push_back(object);
        done += n;
    }
    // Set after a failure as well, so objects from the calls before it stay in the result.
    outcome.data["objects"] = values;
    finish(c, outcome);
}

// Converts the whole list before the first call, so a value out of range stops the command with
// nothing sent. A failure during the calls is different: if the second one fails, the first 4
// values have already gone out.
void writeH(Context& c, const Arguments& a) {
    if (a.values.size() > static_cast<std::size_t>(objectsFrom(a.first)))
        throw CLI::ValidationError("V", "H variables end at 65535, so " + std::to_string(objectsFrom(a.first)) +
                                            " at most can be written from H" + std::to_string(a.first) + ": " +
                                            std::to_string(a.values.size()) + " values given");
    std::vector<uint8_t> bytes(a.values.size() * 4);
    for (std::size_t i = 0; i < a.values.size(); ++i) put32(&bytes[4 * i], readValue(a.values[i], 4));
    Outcome outcome{"write-h"};
    for (std::size_t done = 0; done < a.values.size() && outcome.code == ZEL_OK;) {
        const auto n = static_cast<uint16_t>(a.values.size() - done < kHPerCall ? a.values.size() - done : kHPerCall);
        // Variable number and byte offset advance together: after 4 values the next call starts at
        // FIRST + 4 and at byte 16.
        outcome.code = zel().WriteVarH(c.link, static_cast<uint16_t>(a.first + done), n, &bytes[4 * done]);
        done += n;
    }
    outcome.data["written"] = a.values.size();
    outcome.data["bytes"] = bytes.size();
    finish(c, outcome);
}

}  // namespace

// Adds read-h and write-h, then one command per table row. c must outlive the parse, as the
// callbacks refer to it.
void addAccessorCommands(CLI::App& app, Context& c) {
    auto r = std::make_shared<Arguments>();
    CLI::App* readHCommand =
        app.add_subcommand("read-h", "read COUNT H variables from H FIRST on")->group(kGroup);
    addNumber(readHCommand, "FIRST", r->first, 0, 0xFFFF, "the first variable, 0 to 65535")->required();
    addNumber(readHCommand, "COUNT", r->count, 1, 0x10000, "the number of variables, 1 to 65536 less FIRST")->required();
    details(readHCommand, "H variables are 32-bit integers; a longer run takes several calls of 4.\n"
                          "Example: zel2 read-h 10 6");
    readHCommand->callback([&c, r] { readH(c, *r); });

    auto w = std::make_shared<Arguments>();
    CLI::App* writeHCommand =
        app.add_subcommand("write-h", "write H variables from H FIRST on")
            ->group(kGroup);
    addNumber(writeHCommand, "FIRST", w->first, 0, 0xFFFF, "the first variable, 0 to 65535")->required();
    writeHCommand->add_option("V", w->values, "32-bit values, -2147483648 to 4294967295, decimal or 0x hexadecimal")
        ->required();
    details(writeHCommand, "The values V go to H variables FIRST, FIRST + 1 and so on, 4 per call.\n"
                           "Example: zel2 write-h 10 1 -2 0x7FFFFFFF");
    writeHCommand->callback([&c, w] { writeH(c, *w); });

    // The loop must bind to the rows themselves: the callbacks keep the reference, and a copy
    // would be gone when they run.
    for (const Group& g : kGroups) addGroup(app, c, g);
}

}  // namespace zel2cli
