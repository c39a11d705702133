// The library's words for a status code.
#include <memory>

#include "families.hpp"

namespace zel2cli {

void addStatusCommands(CLI::App& app, Context& c) {
    auto code = std::make_shared<uint16_t>(0);
    CLI::App* status = app.add_subcommand("status", "describe a status code (ZelStatusText)")->group("Status text");
    addNumber(status, "CODE", *code, 0, 0xFFFF, "the status code")->required();
    status->callback([&c, code] {
        sendNothing();
        const std::string text = statusText(*code);
        const std::string phase = phaseName(*code);
        if (c.json) {
            Json out;
            out["command"] = "status";
            out["code"] = ZEL_OK;
            out["status"] = statusText(ZEL_OK);
            out["data"]["code"] = *code;
            out["data"]["text"] = text;
            if (!phase.empty()) {
                out["data"]["phase"] = phase;
                out["data"]["step_code"] = *code & 0xFF;
            }
            std::printf("%s\n", out.dump().c_str());
        } else {
            std::printf("%u (0x%04X): %s\n", static_cast<unsigned>(*code), static_cast<unsigned>(*code), text.c_str());
        }
        c.exitCode = kSuccess;
    });
}

}  // namespace zel2cli
