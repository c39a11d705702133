// The machines: what each one covers, how its directory lays out its
// entries, and the machines file that names them (TOML, read by toml++,
// header-only, so the Windows builds need nothing of their own).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "fleet.hpp"

// Both macros have to stand before the include, because toml++ reads them while its header is
// processed. The formatters stay out since the machines file is only parsed here, never written.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace zel2cli::fleet {
namespace {

constexpr uint32_t kLastProgram = 0xFFFFFF;  // program numbers travel in 24 bits
constexpr std::size_t kNameRoom = 115;  // the open request's room for a designation's name

// The fixed width matters: targetOfFileName finds the three values by position, so 10 has to come
// out as "0A" and not "A". The mask keeps the result at two digits, whatever the value.
std::string hex2(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Decimal digits only, at most most.
std::optional<uint32_t> decimal(const std::string& text, uint32_t most) {
    // The limit of 10 digits keeps std::stoull from ever throwing: 9999999999 fits 64 bits, and
    // the comparison with most comes afterwards. Signs, blanks and an empty text are refused;
    // leading zeros pass, so "007" is 7.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value > most) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Splits at white space. A run of blanks separates only once, and an empty text gives an empty
// list.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

}  // namespace

// ---- Targets ---------------------------------------------------------------------

Target Target::program(uint32_t number) {
    Target target;
    target.number = number;
    return target;
}

// The exact inverse of targetOfFileName, so a change to one needs the same change in the other.
// Program 9000 becomes "9000"; HIGH 1, MIDDLE 2, LOW 171 with the name tools.tab becomes
// "gen-01-02-AB-tools.tab".
std::string Target::fileName() const {
    if (!designated) return std::to_string(number);
    return "gen-" + hex2(high) + "-" + hex2(middle) + "-" + hex2(low) + (named ? "-" + name : "");
}

// The form for people: the values are decimal here, "1 2 171 tools.tab", in the order the programs
// setting takes them after the word file, whereas fileName writes them in hexadecimal.
std::string Target::label() const {
    if (!designated) return std::to_string(number);
    return std::to_string(high) + " " + std::to_string(middle) + " " + std::to_string(low) + (named ? " " + name : "");
}

std::string Target::describe() const { return (designated ? "file " : "program ") + label(); }

// A record carries either "program" or "designation", never both, while "target" is there for
// either kind. The name is left out when the target has none, so a nameless file can be told from
// a named one.
void Target::put(Json& record) const {
    record["target"] = fileName();
    if (!designated) {
        record["program"] = number;
        return;
    }
    Json designation{{"high", high}, {"middle", middle}, {"low", low}};
    if (named) designation["name"] = name;
    record["designation"] = designation;
}

// Programs come before designated files and sort by number, so 900 stands before 1000, which a
// comparison of their texts would turn round. Designated files can be compared as text because
// their hexadecimal values have a fixed width and upper-case digits, which sort in numeric order.
bool Target::operator<(const Target& other) const {
    if (designated != other.designated) return !designated;
    if (!designated) return number < other.number;
    return fileName() < other.fileName();
}

// An accepted name becomes the tail of a file name in Target::fileName, hence no path separators,
// no blanks and no "..". A closing dot is refused because Windows drops it from file names. The
// test for an empty name has to come before back(), which needs at least one character.
bool safeDesignationName(const std::string& name) {
    if (name.empty() || name.size() > kNameRoom || name.find("..") != std::string::npos || name.back() == '.')
        return false;
    // The cast is needed because std::isalnum is undefined for a negative value, which a plain
    // char above 127 can be.
    return std::all_of(name.begin(), name.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '.' || ch == '_' || ch == '-' || ch == '+' ||
               ch == '#';
    });
}

// Takes only the names that Target::fileName writes and answers nullopt for anything else, so
// other files in a folder are passed over. "9000" is a program, "0" too, but "0009" is refused.
// "16777216" is past the last program number, falls through to the gen- form and fails there on
// its length.
std::optional<Target> targetOfFileName(const std::string& name) {
    if (const auto number = decimal(name, kLastProgram)) {
        if (name.size() > 1 && name[0] == '0') return std::nullopt;  // one name per program
        return Target::program(*number);
    }
    // gen-HH-MM-LL or gen-HH-MM-LL-NAME, the values in upper-case hexadecimal.
    if (name.size() < 12 || name.compare(0, 4, "gen-") != 0 || name[6] != '-' || name[9] != '-') return std::nullopt;
    Target target;
    target.designated = true;
    uint32_t* values[] = {&target.high, &target.middle, &target.low};
    for (int i = 0; i < 3; ++i) {
        // The values stand at positions 4, 7 and 10, and the length of at least 12 tested above
        // keeps all three within the name. Lower-case digits are refused so that one target has
        // one spelling; the same test means std::stoul only ever sees hexadecimal digits.
        const std::string digits = name.substr(4 + 3 * static_cast<std::size_t>(i), 2);
        if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
        *values[i] = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    }
    // Twelve characters are exactly "gen-HH-MM-LL", a file without a name. Anything longer needs a
    // dash and an acceptable name after it, so a trailing dash alone is refused.
    if (name.size() == 12) return target;
    if (name[12] != '-' || !safeDesignationName(name.substr(13))) return std::nullopt;
    target.named = true;
    target.name = name.substr(13);
    return target;
}

// ---- Coverage --------------------------------------------------------------------

bool Coverage::covers(const Target& target) const {
    // A designated file is covered only when it is itself listed; no range takes one in, not even
    // the full range of programs. Ranges include both of their ends.
    if (target.designated) return std::find(files.begin(), files.end(), target) != files.end();
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& r) { return target.number >= r.first && target.number <= r.last; });
}

// A range of a single number can be asked for outright, and singles() hands those out. A wider
// one, such as the default 0 to 16777215, makes this true.
bool Coverage::needsDirectory() const {
    return std::any_of(ranges.begin(), ranges.end(), [](const Range& r) { return r.last > r.first; });
}

// The programs named one by one, in ascending order. "9000" and "9000-9000" are stored alike, and
// ranges keeps whatever was listed twice, so duplicates are taken out here. Wider ranges
// contribute nothing.
std::vector<uint32_t> Coverage::singles() const {
    std::vector<uint32_t> numbers;
    for (const Range& r : ranges)
        if (r.first == r.last) numbers.push_back(r.first);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// Joins everything covered in the order it was listed, ranges first: "1000-7999, 9000, file 1 2 3
// tools.tab".
std::string Coverage::text() const {
    std::string out;
    for (const Range& r : ranges)
        out += (out.empty() ? "" : ", ") + std::to_string(r.first) + (r.last > r.first ? "-" + std::to_string(r.last) : "");
    for (const Target& t : files) out += (out.empty() ? "" : ", ") + t.describe();
    return out;
}

namespace {

// One item of a programs setting: "1000-7999", "9000", or "file H M L [NAME]".
bool readCoverageItem(const std::string& item, Coverage& coverage, std::string& problem) {
    // The item is split at blanks only to recognise the designated form. A name with a blank in it
    // would make a sixth part and is refused by the count below.
    const std::vector<std::string> parts = words(item);
    if (!parts.empty() && parts[0] == "file") {
        if (parts.size() < 4 || parts.size() > 5) {
            problem = "\"" + item + "\": a designated file is \"file HIGH MIDDLE LOW [NAME]\"";
            return false;
        }
        Target target;
        target.designated = true;
        uint32_t* values[] = {&target.high, &target.middle, &target.low};
        for (int i = 0; i < 3; ++i) {
            // The limit of 255 matches the two hexadecimal digits that each value gets in the file
            // name; a larger one would be cut by hex2 and collide with another target.
            const auto value = decimal(parts[1 + static_cast<std::size_t>(i)], 255);
            if (!value) {
                problem = "\"" + item + "\": HIGH, MIDDLE and LOW are 0 to 255";
                return false;
            }
            *values[i] = *value;
        }
        if (parts.size() == 5) {
            if (!safeDesignationName(parts[4])) {
                problem = "\"" + item + "\": a name of letters, digits and . _ - + #, at most 115, no \"..\" and no "
                          "last \".\"";
                return false;
            }
            target.named = true;
            target.name = parts[4];
        }
        // Listing the same file twice is no error; it is kept once.
        if (!coverage.covers(target)) coverage.files.push_back(target);
        return true;
    }
    // Without a dash, find gives npos, the first substr takes the whole item and last equals
    // first, so "9000" becomes the range 9000 to 9000. "7999-1000" fails on its order and "-5" on
    // its empty first number. "1000 - 7999" fails too, because decimal takes no blanks.
    const auto dash = item.find('-');
    const auto first = decimal(item.substr(0, dash), kLastProgram);
    const auto last = dash == std::string::npos ? first : decimal(item.substr(dash + 1), kLastProgram);
    if (!first || !last || *last < *first) {
        problem = "\"" + item + "\": a program number (0 to 16777215), a range FIRST-LAST, or \"file HIGH MIDDLE "
                  "LOW [NAME]\"";
        return false;
    }
    coverage.ranges.push_back({*first, *last});
    return true;
}

}  // namespace

// ---- Directory entries ------------------------------------------------------------

uint32_t EntryLayout::Field::read(const uint8_t* entry) const {
    // Builds the value from its most significant byte down, so only the order of the indexes
    // depends on the byte order. For u16le at offset 2 the bytes are entry[3], then entry[2]: 34
    // 12 in the entry reads as 0x1234. The caller must give the start of a whole entry of 8 bytes.
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned at = bigEndian ? offset + i : offset + width - 1 - i;
        value = value << 8 | entry[at];
    }
    return value;
}

// Reads a layout such as "number:u32le@0 size:u32le@4", the fields in either order. The number
// field is required and size may be missing, in which case layout.size stays as EntryLayout makes
// it. On nullopt, problem says why.
std::optional<EntryLayout> parseEntryLayout(const std::string& text, std::string& problem) {
    static const struct {
        const char* name;
        unsigned width;
        bool big;
    } kTypes[] = {{"u8", 1, false},    {"u16le", 2, false}, {"u16be", 2, true},
                  {"u32le", 4, false}, {"u32be", 4, true}};
    EntryLayout layout;
    bool number = false;
    bool size = false;
    for (const std::string& part : words(text)) {
        const auto colon = part.find(':');
        const auto at = part.find('@');
        const std::string field = part.substr(0, colon);
        // For "size:u32le@4" the colon is at 4 and the @ at 10, so the type is the 5 characters
        // between them. A field without a colon gets an empty type, which matches nothing in the
        // table.
        const std::string type = colon == std::string::npos ? "" : part.substr(colon + 1, at - colon - 1);
        // An offset of 8 stands for missing or unreadable: even the one-byte type then ends past
        // the entry, so the check below refuses it without a case of its own.
        const uint32_t offset = at == std::string::npos ? 8 : decimal(part.substr(at + 1), 7).value_or(8);
        const auto known = std::find_if(std::begin(kTypes), std::end(kTypes),
                                        [&](const auto& t) { return type == t.name; });
        // The test against the table's end has to come before known->width is read. u32le@4 ends
        // at 8 and passes; u32le@5 ends at 9 and is refused. The last condition catches a field
        // given twice.
        if ((field != "number" && field != "size") || known == std::end(kTypes) || offset + known->width > 8 || (field == "number" ? number : size)) {
            problem = "\"" + part + "\": each field is number:TYPE@OFFSET or size:TYPE@OFFSET, once each, TYPE u8, "
                      "u16le, u16be, u32le or u32be, within the entry's 8 bytes";
            return std::nullopt;
        }
        EntryLayout::Field read{offset, known->width, known->big};
        if (field == "number") {
            layout.number = read;
            number = true;
        } else {
            layout.size = read;
            size = true;
        }
    }
    // An empty text arrives here as well, since the loop had nothing to look at.
    if (!number) {
        problem = "\"" + text + "\" names no number field (number:u32le@0, for example)";
        return std::nullopt;
    }
    return layout;
}

// The same layout that "number:u32le@0 size:u32le@4" describes, built directly so that it cannot
// fail.
EntryLayout simulatorEntries() {
    EntryLayout layout;
    layout.number = {0, 4, false};
    layout.size = EntryLayout::Field{4, 4, false};
    return layout;
}

// ---- Machines --------------------------------------------------------------------

bool machineName(const std::string& name) {
    // runFleet uses the name as a folder under its directory, so dots and path separators are left
    // out and the name stays a single path component.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == '_';
    });
}

namespace {

// The simulator's identification: bytes 20 and 21 are its PLC and NC states.
std::vector<unsigned> defaultIdentityState(bool simulator) {
    return simulator ? std::vector<unsigned>{20, 21} : std::vector<unsigned>{};
}

// The start for every machine, whether it comes from the file or from a bare link: all programs
// covered. Only the simulator gets a directory layout here; for others the entry setting has to
// supply one before Controller::directory may be called.
Machine defaultMachine(bool simulator) {
    Machine machine;
    machine.programs.ranges.push_back({0, kLastProgram});
    if (simulator) machine.entry = simulatorEntries();
    machine.identityState = defaultIdentityState(simulator);
    return machine;
}

// "600", "90s", "10m", "1h": a deadline.
std::optional<std::chrono::seconds> duration(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char unit = text.back();
    // A scale of 0 marks a text without a unit, which counts as seconds. "10m" gives 10 times 60,
    // 600 seconds. The limit of 1000000 applies to the number before it is scaled; zero is
    // refused, and so is a unit alone, which leaves no digits.
    const unsigned scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
    const auto value = decimal(scale == 0 ? text : text.substr(0, text.size() - 1), 1000000);
    if (!value || *value == 0) return std::nullopt;
    return std::chrono::seconds(static_cast<uint64_t>(*value) * (scale == 0 ? 1 : scale));
}

// Meant for one read: read() goes through the tables in file order, readMachine lays each table's
// settings over the defaults, and linkLine_ carries the line of the link back to read(). The first
// problem ends the reading.
class FileReader {
public:
    FileReader(std::string path, bool simulator) : path_(std::move(path)), simulator_(simulator) {}

    // An empty list means failure, and problem then holds the reason, led by the path and, where
    // one is known, the line. There is no partial result: one bad machine refuses the whole file.
    std::vector<Machine> read(std::string& problem) {
        std::string text;
        Bytes bytes;
        std::string why;
        if (!readFile(pathOf(path_), bytes, why)) {
            problem = path_ + ": " + why;
            return {};
        }
        text.assign(bytes.begin(), bytes.end());
        toml::table root;
        try {
            root = toml::parse(text, path_);
        } catch (const toml::parse_error& error) {
            problem = at(error.source().begin.line) + std::string(error.description());
            return {};
        }
        std::vector<Machine> machines;
        std::map<uint32_t, std::pair<std::string, uint32_t>> links;  // link: machine, line
        std::map<std::string, std::string> folded;  // names in lower case: as written
        // Going by file order gives the machines back as they are written and makes a clash point
        // at the later of two entries, with the earlier one named in the message.
        for (const auto& [line, name, node] : inFileOrder(root)) {
            const toml::table* table = node->as_table();
            if (table == nullptr) {
                problem = at(line) + name + ": a machine is a table of its own, [" + name + "] with its link under it";
                return {};
            }
            if (!machineName(name)) {
                problem = at(line) + "[" + name + "]: a machine name has letters, digits, - and _ only (at most 64)";
                return {};
            }
            // TOML itself refuses a table defined twice, so what is found here differs in letter
            // case alone, such as [Mill-1] after [mill-1].
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
            if (const auto seen = folded.find(lower); seen != folded.end()) {
                problem = at(line) + "[" + name + "]: the same name as [" + seen->second +
                          "] but for the letter case, which one folder on Windows would hold";
                return {};
            }
            folded[lower] = name;
            Machine machine = defaultMachine(simulator_);
            machine.name = name;
            if (!readMachine(*table, line, machine, problem)) return {};
            // This can only be asked after readMachine, which sets both machine.link and
            // linkLine_.
            if (const auto other = links.find(machine.link); other != links.end()) {
                problem = at(linkLine_) + "[" + name + "] link " + std::to_string(machine.link) + ": the link of [" +
                          other->second.first + "] already (line " + std::to_string(other->second.second) +
                          "); each machine has a link of its own";
                return {};
            }
            links[machine.link] = {name, linkLine_};
            machines.push_back(std::move(machine));
        }
        if (machines.empty()) problem = path_ + ": names no machine; each is a table such as [mill-1] with link = 3";
        return machines;
    }

private:
    // The node is borrowed from the parsed table and valid only while that table lives; the key is
    // a copy.
    struct Entry {
        uint32_t line;
        std::string key;
        const toml::node* node;
    };
    // A table's keys as the file gives them, not in the parser's order.
    static std::vector<Entry> inFileOrder(const toml::table& table) {
        std::vector<Entry> entries;
        for (auto&& [key, node] : table) entries.push_back({key.source().begin.line, std::string(key.str()), &node});
        // The stable sort keeps the parser's order for keys that share a line, as in an inline
        // table, so messages come out the same from run to run.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
        return entries;
    }

    std::string at(uint32_t line) const { return path_ + ":" + std::to_string(line) + ": "; }

    // Changes only what the table names and leaves the rest at the defaults already in machine. On
    // false, problem is set and machine may be half filled, so the caller has to drop it.
    bool readMachine(const toml::table& table, uint32_t tableLine, Machine& machine, std::string& problem) {
        // A flag of its own is needed because 0 is a valid link and cannot stand for a missing
        // one.
        bool linked = false;
        const std::string head = "[" + machine.name + "] ";
        for (const Entry& item : inFileOrder(table)) {
            const uint32_t line = item.line;
            const std::string& setting = item.key;
            const toml::node& node = *item.node;
            // Returns false in every case, so a setting can report and leave in one statement.
            const auto refuse = [&](const std::string& why) {
                problem = at(line) + head + setting + ": " + why;
                return false;
            };
            if (setting == "link") {
                const auto value = node.value<int64_t>();
                // is_integer is asked as well because value<> in toml++ converts between types, so
                // a boolean could otherwise pass as a number.
                if (!node.is_integer() || !value || *value < 0 || *value > 0xFFFFFFFFLL)
                    return refuse("a number from 0 to 4294967295");
                machine.link = static_cast<uint32_t>(*value);
                linkLine_ = line;
                linked = true;
            } else if (setting == "programs") {
                const toml::array* items = node.as_array();
                if (items == nullptr || items->empty())
                    return refuse("a list such as [\"1000-7999\", \"9000\", \"file 1 2 3 tools.tab\"]");
                // The list replaces the default range of all programs; without this line every
                // item would only be added to a coverage that already has everything.
                machine.programs = {};
                for (const toml::node& item : *items) {
                    std::string text;
                    // A bare integer takes the same way as a quoted one, so the limits are checked
                    // in one place: -5 becomes "-5" and is refused there.
                    if (item.is_integer()) text = std::to_string(*item.value<int64_t>());
                    else if (item.is_string()) text = *item.value<std::string>();
                    else return refuse("each item is a program number, a range or a designated file, in quotes");
                    std::string why;
                    if (!readCoverageItem(text, machine.programs, why)) return refuse(why);
                }
            } else if (setting == "entry") {
                if (!node.is_string()) return refuse("the directory entry's layout in quotes, such as "
                                                     "\"number:u32le@0 size:u32le@4\"");
                std::string why;
                machine.entry = parseEntryLayout(*node.value<std::string>(), why);
                if (!machine.entry) return refuse(why);
            } else if (setting == "form") {
                const auto value = node.value<std::string>();
                // is_string comes first, so value is not dereferenced when the node holds
                // something other than a string.
                if (!node.is_string() || (*value != "sequence" && *value != "ppp"))
                    return refuse("\"sequence\" (the download sequence, bytes as they are) or \"ppp\" (the "
                                  "part-program download)");
                machine.form = *value == "ppp" ? Form::PartProgram : Form::Sequence;
            } else if (setting == "timeout") {
                const auto value = node.value<int64_t>();
                if (!node.is_integer() || !value || *value < 0 || *value > 0xFFFFFFFFLL)
                    return refuse("a time-out value from 0 to 4294967295, in the transport's unit");
                // Zero is a setting too: transfer() asks whether a time-out is there, not whether
                // it is above zero.
                machine.timeout = static_cast<uint32_t>(*value);
            } else if (setting == "deadline") {
                // Stays empty for a wrong type, a number out of range and an unreadable text
                // alike, so one message serves them all.
                std::optional<std::chrono::seconds> value;
                if (node.is_integer() && *node.value<int64_t>() > 0 && *node.value<int64_t>() <= 1000000)
                    value = std::chrono::seconds(*node.value<int64_t>());
                else if (node.is_string()) value = duration(*node.value<std::string>());
                if (!value) return refuse("seconds (600), or \"90s\", \"10m\", \"1h\"");
                machine.deadline = *value;
            } else if (setting == "identity_state") {
                const toml::array* items = node.as_array();
                if (items == nullptr) return refuse("a list of the identification's byte offsets, such as [20, 21]");
                // The list replaces the defaults, and unlike programs it may be empty: [] leaves
                // even the simulator without state bytes.
                machine.identityState.clear();
                for (const toml::node& item : *items) {
                    const auto value = item.value<int64_t>();
                    if (!item.is_integer() || !value || *value < 0 || *value > 255)
                        return refuse("each item a byte offset of the identification, 0 to 255");
                    machine.identityState.push_back(static_cast<unsigned>(*value));
                }
            } else {
                // An unknown key is an error, so that a misspelled setting does not quietly leave
                // its default in force.
                return refuse("not a setting; a machine has link, programs, entry, form, timeout, deadline and "
                              "identity_state");
            }
        }
        if (!linked) {
            problem = at(tableLine) + head + "has no link: give link = N under it";
            return false;
        }
        return true;
    }

    std::string path_;
    bool simulator_;
    // The line of the link read last. It belongs to the current machine only because readMachine
    // fails when a table has no link.
    uint32_t linkLine_ = 0;
};

}  // namespace

std::vector<Machine> readMachines(const std::string& path, bool simulator, std::string& problem) {
    return FileReader(path, simulator).read(problem);
}

// A machine given by its link alone, without a file. Link 3 is named "link-3", which satisfies
// machineName and so can serve as its folder.
Machine linkMachine(uint32_t link, bool simulator) {
    Machine machine = defaultMachine(simulator);
    machine.name = "link-" + std::to_string(link);
    machine.link = link;
    return machine;
}

}  // namespace zel2cli::fleet
