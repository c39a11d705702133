// The library's words for a status code.
#include <memory>

#include "families.hpp"

namespace zel2cli {

void addStatusCommands(CLI::App& app, Context& c) {
    auto code = std::make_shared<uint16_t>(0);
    CLI::App* status = app.add_subcommand("status", "explain a status code, and with --sim the simulator's meaning of a controller status")->group("Status text");
    addNumber(status, "CODE", *code, 0, 0xFFFF, "the status code, 0 to 65535")->required();
    details(status, "Example: zel2 status 0x3B09");
    status->callback([&c, code] {
        sendNothing();
        const std::string text = statusText(*code);
        const std::string phase = phaseName(*code);
        // A code of 255 or less is a status byte; a larger one carries the controller's status, or is a
        // failure code of the transport, handed on unchanged.
        const unsigned carried = *code < 256 ? 0 : controllerStatus(*code);
        const std::string meaning = c.simulator ? simulatorMeaning(carried != 0 ? carried : *code) : "";
        if (c.json) {
            Json out;
            out["command"] = "status";
            out["args"] = c.args;
            out["code"] = ZEL_OK;
            out["status"] = statusText(ZEL_OK);
            out["data"]["code"] = *code;
            out["data"]["text"] = text;
            if (!phase.empty()) {
                out["data"]["phase"] = phase;
                out["data"]["step_code"] = *code & 0xFF;
            }
            if (!meaning.empty()) out["data"]["simulator_meaning"] = meaning;
            writeJson(stdout, out);
        } else {
            std::printf("%u (0x%04X): %s\n", static_cast<unsigned>(*code), static_cast<unsigned>(*code), text.c_str());
            if (!meaning.empty()) std::printf("in the simulator: %s\n", meaning.c_str());
        }
        c.exitCode = kSuccess;
    });
}

}  // namespace zel2cli
