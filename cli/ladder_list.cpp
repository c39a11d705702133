// The ladder list: several ladder variables, each named by its number, type
// and letter, in one exchange.
#include <memory>
#include <vector>

#include "families.hpp"
#include "objects.hpp"

namespace zel2cli {
namespace {

constexpr std::size_t kMostItems = 20;   // the request's room
constexpr std::size_t kDataRoom = 125;   // the reply's room for data

// One parsed item; its fields are already range-checked and go into the request as four bytes.
struct Item {
    uint16_t number;
    uint8_t type;
    uint8_t letter;
};

// NUMBER:TYPE:LETTER, such as 5:0x20:A.
Item readItem(const std::string& text) {
    // Only the first two colons split the text; a further one stays in the letter part and is
    // judged there.
    const auto first = text.find(':');
    const auto second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    const std::string form = "an item is NUMBER:TYPE:LETTER, such as 5:0x20:A";
    if (second == std::string::npos) throw CLI::ValidationError("ITEM", form + ": " + text);
    int64_t number = 0;
    int64_t type = 0;
    // The range is checked on the wide integer, before the narrowing below: 65536 would otherwise
    // wrap to 0.
    if (!readNumber(text.substr(0, first), number) || number < 0 || number > 0xFFFF)
        throw CLI::ValidationError("ITEM", "the number must be from 0 to 65535 (" + form + "): " + text);
    if (!readNumber(text.substr(first + 1, second - first - 1), type) || type < 0 || type > 255)
        throw CLI::ValidationError("ITEM", "the type must be from 0 to 255 (" + form + "): " + text);
    // Not const, because the check may rewrite it in place: stoi below needs digits, so a letter
    // such as A has to have become 65 by then.
    std::string letter = text.substr(second + 1);
    const std::string problem = letterByte("the letter")(letter);
    if (!problem.empty()) throw CLI::ValidationError("ITEM", problem + " (" + form + ")");
    return {static_cast<uint16_t>(number), static_cast<uint8_t>(type), static_cast<uint8_t>(std::stoi(letter))};
}

// Parses and measures every item before the one call, so a bad item or a too large reply throws
// with nothing sent.
void ladderList(Context& c, const std::vector<std::string>& texts) {
    if (texts.size() > kMostItems)
        throw CLI::ValidationError("ITEM", "at most 20 items fit one request: " + std::to_string(texts.size()) + " given");
    std::vector<Item> items;
    std::vector<uint8_t> bytes;
    std::size_t expected = 0;
    for (const std::string& text : texts) {
        const Item item = readItem(text);
        items.push_back(item);
        // Low byte of the number first: 5:0x20:A becomes 05 00 20 41.
        bytes.push_back(static_cast<uint8_t>(item.number));
        bytes.push_back(static_cast<uint8_t>(item.number >> 8));
        bytes.push_back(item.type);
        bytes.push_back(item.letter);
        expected += ladderSize(item.letter);
    }
    // Keeps the offsets used below within destination, as both sums come from ladderSize.
    if (expected > kDataRoom)
        throw CLI::ValidationError("ITEM", "the variables are " + std::to_string(expected) +
                                               " bytes; a reply holds at most 125");
    uint8_t destination[kDataRoom] = {};
    Outcome outcome{"ladder-list"};
    outcome.code = zel().ReadLadderList(c.link, static_cast<uint16_t>(items.size()), bytes.data(), destination, ZEL_STEP_BOTH);
    // On any other code no objects are added, but finish still gets the outcome.
    if (outcome.code == ZEL_OK) {
        Json values = Json::array();
        // The values lie back to back in request order, without padding: after sizes 1 and 2 the
        // third value starts at 3.
        std::size_t at = 0;
        for (const Item& item : items) {
            const uint16_t size = ladderSize(item.letter);
            Json one;
            // Space and bytes outside printable ASCII are shown as numbers, so 5:0x20:A gets the
            // prefix "32:A:" and letter 7 gives "32:7:".
            const bool printable = item.letter > 0x20 && item.letter < 0x7F;
            const std::string letter =
                printable ? std::string(1, static_cast<char>(item.letter)) : std::to_string(item.letter);
            const std::string prefix = std::to_string(item.type) + ":" + letter + ":";
            showObjects(c, one, prefix, item.number, 1, size, destination + at);
            // Each item has its own scratch object and a count of 1, so its entry is at index 0.
            Json entry = one["objects"][0];
            entry["type"] = item.type;
            entry["letter"] = item.letter;
            values.push_back(entry);
            at += size;
        }
        outcome.data["objects"] = values;
    }
    finish(c, outcome);
}

}  // namespace

void addLadderListCommands(CLI::App& app, Context& c) {
    // Shared with the callback, which runs after this function has returned; a local vector would
    // be gone by then. The context is captured by reference and must outlive the parse.
    auto items = std::make_shared<std::vector<std::string>>();
    CLI::App* sub = app.add_subcommand("ladder-list", "read up to 20 ladder variables of any types and letters at once");
    sub->group("Ladder list");
    details(sub, "Example: zel2 ladder-list 5:0x20:A 0:0x20:B");
    sub->add_option("ITEM", *items, "NUMBER:TYPE:LETTER, such as 5:0x20:A; at most 20")->required();
    sub->callback([&c, items] { ladderList(c, *items); });
}

}  // namespace zel2cli
