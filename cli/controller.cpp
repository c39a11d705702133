// Identification and the PLC and NC commands.
#include <algorithm>
#include <memory>

#include "families.hpp"

namespace zel2cli {
namespace {

constexpr const char* kGroup = "Controller";

// Fills the data only on success, so a failed call reports an empty data object. The printed lines
// vanish in JSON mode, which is why the same bytes also go into the outcome as hex and as text.
void iden(Context& c) {
    MessageRecord record{};
    Outcome outcome{"iden"};
    outcome.code = zel().ReadIden(c.link, &record);
    if (outcome.code == ZEL_OK) {
        // Caps the reported length at 24, so that neither the dump nor the loop below reads
        // further into the message.
        const std::size_t stored = std::min<std::size_t>(record.length, 24);
        say(c, "identification, %zu bytes:\n", stored);
        hexDump(c, record.message, stored);
        std::string text;
        for (std::size_t i = 0; i < stored; ++i)
            text += record.message[i] >= 0x20 && record.message[i] < 0x7F ? static_cast<char>(record.message[i]) : '.';
        outcome.data["bytes"] = stored;
        outcome.data["bytes_hex"] = hexString(record.message, stored);
        outcome.data["text"] = text;
    }
    finish(c, outcome);
}

// A command that takes no argument beyond the link.
void addPlain(CLI::App* parent, Context& c, const char* name, const char* description, const char* what,
              decltype(Exports::StopPLC) Exports::*call) {
    // The member pointer is applied only when the command runs, so registering commands does not
    // touch the library. The lambda keeps what as a bare pointer, so callers must pass text that
    // lasts, such as a literal.
    parent->add_subcommand(name, description)->callback([&c, what, call] {
        finish(c, Outcome{what, (zel().*call)(c.link)});
    });
}

}  // namespace

void addControllerCommands(CLI::App& app, Context& c) {
    app.add_subcommand("iden", "show the controller's identification: its bytes and their text")
        ->group(kGroup)
        ->callback([&c] { iden(c); });

    // Exactly one subcommand is required, so "plc" alone is a usage error rather than a command
    // that does nothing.
    CLI::App* plc = app.add_subcommand("plc", "initialise, stop or start the PLC")->group(kGroup)->require_subcommand(1);
    details(plc, "Example: zel2 plc stop");
    // Parsing writes here after this function has returned; the callback's copy of the shared
    // pointer keeps the byte alive until then.
    auto parameter = std::make_shared<uint8_t>(0);
    CLI::App* init = plc->add_subcommand("init", "initialise the PLC");
    addNumber(init, "P", *parameter, 0, 255, "the initialisation parameter, 0 to 255; what it selects is the controller's (default 0)");
    init->callback([&c, parameter] { finish(c, Outcome{"plc init", zel().InitPLC(c.link, *parameter)}); });
    addPlain(plc, c, "stop", "stop the PLC, and the NC with it", "plc stop", &Exports::StopPLC);
    addPlain(plc, c, "start", "start the PLC", "plc start", &Exports::StartPLC);

    CLI::App* nc = app.add_subcommand("nc", "initialise, stop or start the NC")->group(kGroup)->require_subcommand(1);
    details(nc, "Example: zel2 nc start");
    addPlain(nc, c, "init", "initialise the NC", "nc init", &Exports::InitNC);
    addPlain(nc, c, "stop", "stop the NC", "nc stop", &Exports::StopNC);
    addPlain(nc, c, "start", "start the NC", "nc start", &Exports::StartNC);

    CLI::App* restitution = app.add_subcommand("restitution", "send the restitution command");
    restitution->group(kGroup)->callback([&c] { finish(c, Outcome{"restitution", zel().Restitution(c.link)}); });
}

}  // namespace zel2cli
