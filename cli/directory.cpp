// The directory listing.
#include <cinttypes>
#include <memory>

#include "../sim/bytes.hpp"
#include "families.hpp"

namespace zel2cli {
namespace {

// A listing that never ends is cut after enough batches for every 16-bit program number.
constexpr int kMostBatches = 65536 / 15 + 1;
constexpr uint16_t kBatch = 15;

struct Options {
    uint32_t from = 0;
    bool raw = false;
};

// Entries as the simulator lays them out: program number and size, 32 bits
// each; --raw shows the bytes as they came for a controller that differs.
void dir(Context& c, const Options& o) {
    Outcome outcome{"dir"};
    Json entries = Json::array();
    DirectoryRecord record{};
    uint16_t count = 0;
    StatusCode code = zel().OpenDirectory(c.link, &record, o.from, &count);
    if (code == ZEL_OK && !o.raw) say(c, "%10s %10s\n", "program", "bytes");
    for (int batch = 0; code == ZEL_OK; ++batch) {
        for (uint16_t k = 0; k < count; ++k) {
            const uint8_t* entry = record.entries + 8 * k;
            if (o.raw) {
                hexDump(c, entry, 8);
                entries.push_back({{"entry_hex", hexString(entry, 8)}});
            } else {
                say(c, "%10" PRIu32 " %10" PRIu32 "\n", zelsim::Request({entry, 4}).u32(0), zelsim::Request({entry + 4, 4}).u32(0));
                Json decoded{{"entry_hex", hexString(entry, 8)}};
                // The entry's layout is the controller's: only the simulator's is known.
                if (c.simulator) {
                    decoded["simulator_program"] = zelsim::Request({entry, 4}).u32(0);
                    decoded["simulator_bytes"] = zelsim::Request({entry + 4, 4}).u32(0);
                }
                entries.push_back(decoded);
            }
        }
        if (count < kBatch || batch >= kMostBatches) break;  // a short batch ends the listing
        code = zel().Directory(c.link, &record, &count);
    }
    const StatusCode closed = zel().CloseDirectory(c.link);
    outcome.code = code != ZEL_OK ? code : closed;
    if (code == ZEL_OK) note(c, "%zu entr%s\n", entries.size(), entries.size() == 1 ? "y" : "ies");
    outcome.data["entries"] = entries;
    finish(c, outcome);
}

}  // namespace

void addDirectoryCommands(CLI::App& app, Context& c) {
    auto o = std::make_shared<Options>();
    CLI::App* sub = app.add_subcommand("dir", "list the programs stored on the controller");
    sub->group("Directory");
    details(sub, "Each entry is shown as the simulator lays it out, program number and size; --raw shows its 8 "
                 "bytes for a controller that lays them out otherwise.\nExample: zel2 dir 1000");
    addNumber(sub, "FROM", o->from, 0, 0xFFFFFFFFLL, "list from this program number on, 0 to 4294967295 (default 0)");
    sub->add_flag("--raw", o->raw, "show each entry's 8 bytes as they came");
    sub->callback([&c, o] { dir(c, *o); });
}

}  // namespace zel2cli
