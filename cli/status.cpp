// The library's words for a status code, and every way a transport failure
// code may read. The texts are compiled in: nothing is loaded.
#include <memory>

#include "families.hpp"

namespace zel2cli {

void addStatusCommands(CLI::App& app, Context& c) {
    // Shared with the callback, which runs once parsing is over and this function has returned.
    auto code = std::make_shared<uint16_t>(0);
    CLI::App* status =
        app.add_subcommand("status", "explain a status code, and with --sim the simulator's meaning of a controller "
                                     "status")
            ->group("Status text");
    addNumber(status, "CODE", *code, 0, 0xFFFF, "the status code, 0 to 65535")->required();
    details(status, "Example: zel2 status 0x3B09");
    status->callback([&c, code] {
        const std::string text = statusText(*code);
        // A transport failure code may have several readings, so no single phase is claimed for it
        // here; the readings below carry their own.
        const std::string phase = transportFailure(*code) ? std::string() : phaseName(*code);
        // A code of 255 or less is a status byte; a larger one carries the controller's status, or is a
        // failure code of the transport, handed on unchanged or with a phase mark ORed in.
        const unsigned carried = *code < 256 ? 0 : controllerStatus(*code);
        // With no status carried, the whole code is looked up: 0x20 is below 256, so carried is 0
        // and the meaning is that of 0x20 itself. Without the simulator the meaning stays empty
        // and is left out of both outputs.
        const std::string meaning = c.simulator ? simulatorMeaning(carried != 0 ? carried : *code) : "";
        // A bare number does not tell whether it came from a download or an upload, hence
        // Direction::Any.
        const std::vector<Reading> readings = readingsOf(*code, Direction::Any, true);
        const auto meaningOf = [&c](unsigned transport) { return c.simulator ? simulatorMeaning(transport) : ""; };
        if (c.json) {
            // The record's own status is ZEL_OK whatever code was asked about, since explaining it
            // succeeded. The code in question goes under data.
            Json out = recordHead(c, "status", ZEL_OK, statusText(ZEL_OK));
            out["data"]["code"] = *code;
            out["data"]["text"] = text;
            if (!phase.empty()) {
                out["data"]["phase"] = phase;
                // The phase sits in the high byte and the step's code in the low one: 0x3B09
                // masked this way gives 9.
                out["data"]["step_code"] = *code & 0xFF;
            }
            if (!meaning.empty()) out["data"]["simulator_meaning"] = meaning;
            // A single reading leaves nothing to choose between, so the list appears only from two
            // on.
            if (readings.size() > 1) {
                Json list = Json::array();
                for (const Reading& reading : readings) {
                    Json entry = Json::object();
                    // Phase 0 stands for a code handed on unmarked, so the key is omitted. The
                    // shift puts the phase back into the high byte, where it sits in a status
                    // code.
                    if (reading.phase != 0) entry["phase"] = phaseName(static_cast<StatusCode>(reading.phase << 8));
                    entry["transport_code"] = reading.transport;
                    if (const std::string m = meaningOf(reading.transport); !m.empty()) entry["simulator_meaning"] = m;
                    list.push_back(entry);
                }
                out["data"]["readings"] = list;
            }
            writeJson(stdout, out);
        } else {
            std::printf("%u (0x%04X): %s\n", static_cast<unsigned>(*code), static_cast<unsigned>(*code), text.c_str());
            if (!meaning.empty()) std::printf("in the simulator: %s\n", meaning.c_str());
            if (readings.size() > 1) {
                std::printf("a transfer step ORs its phase mark into a transport's code, which the number alone "
                            "cannot undo; it reads as:\n");
                for (const Reading& reading : readings) {
                    const std::string m = meaningOf(reading.transport);
                    const std::string in = m.empty() ? "" : " (in the simulator: " + m + ")";
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "0x%04X", reading.transport);
                    if (reading.phase == 0)
                        std::printf("  transport failure %s, handed on unchanged by a call that marks no phase%s\n", hex,
                                    in.c_str());
                    else
                        std::printf("  %s: transport failure %s%s\n",
                                    phaseName(static_cast<StatusCode>(reading.phase << 8)).c_str(), hex, in.c_str());
                }
            }
        }
        c.exitCode = kSuccess;
    });
}

}  // namespace zel2cli
