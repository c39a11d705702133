// Identification and the PLC and NC commands.
#include <algorithm>
#include <memory>

#include "families.hpp"

namespace zel2cli {
namespace {

// Adds the commands that identify the controller and initialise, stop or start its PLC and NC,
// plus restitution. addControllerCommands only registers them with CLI11; each callback runs
// later, makes one call through zel() on the link in the shared Context, puts the status code in
// an Outcome and hands it to finish. iden does more than the others, since it checks the reply
// itself and prints its bytes before finishing.
constexpr const char* kGroup = "Controller";
constexpr uint8_t kNegativeReply = 0xFD;  // a negative reply's code byte

void iden(Context& c) {
    MessageRecord record{};
    Outcome outcome{"iden"};
    outcome.code = zel().ReadIden(c.link, &record);
    // The export hands the reply over whatever it is: a negative one is a
    // refusal, with the controller's reason in its next byte.
    if (outcome.code == ZEL_OK && record.length >= 1 && record.message[0] == kNegativeReply) {
        // The call itself succeeded, so the refusal has to be turned into an error code here; that
        // also skips the printing below, which runs for ZEL_OK alone. A reply of one byte is
        // refused without a reason.
        outcome.code = ZEL_ERR_NEGATIVE;
        outcome.refused = "the identification request";
        if (record.length >= 2) outcome.reason = record.message[1];
    }
    if (outcome.code == ZEL_OK) {
        // At most 24 bytes are shown, whatever length the record gives; a 10-byte reply gives 10
        // in the dump and the JSON alike.
        const std::size_t stored = std::min<std::size_t>(record.length, 24);
        say(c, "identification, %zu bytes:\n", stored);
        hexDump(c, record.message, stored);
        // Bytes outside 20 to 7E hexadecimal become a dot, so the text keeps one character per
        // byte: 5A 45 4C 00 reads as "ZEL.".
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
    CLI::App* sub = parent->add_subcommand(name, description);
    details(sub, std::string("Example: zel2 ") + what);
    // The callback runs after this function has returned, so it copies the pointers, which must
    // name strings that live until then, as literals do; the Context is held by reference.
    sub->callback([&c, what, call, description] {
        Outcome outcome{what, (zel().*call)(c.link)};
        outcome.refused = std::string("to ") + description;
        finish(c, outcome);
    });
}

}  // namespace

void addControllerCommands(CLI::App& app, Context& c) {
    CLI::App* identification =
        app.add_subcommand("iden", "show the controller's identification: its bytes and their text")->group(kGroup);
    details(identification, "The identification is the controller's own record of up to 24 bytes, shown in "
                            "hexadecimal and as text; the simulator's names it and holds its PLC and NC states in "
                            "bytes 20 and 21.\nExample: zel2 iden");
    identification->callback([&c] { iden(c); });

    CLI::App* plc = app.add_subcommand("plc", "initialise, stop or start the PLC")->group(kGroup)->require_subcommand(1);
    // Shared with the callback, so the value CLI11 fills in while parsing outlives this function;
    // left out, P stays 0.
    auto parameter = std::make_shared<uint8_t>(0);
    CLI::App* init = plc->add_subcommand("init", "initialise the PLC");
    addNumber(init, "P", *parameter, 0, 255,
              "the initialisation parameter, 0 to 255; what it selects is the controller's (default 0)");
    details(init, "Example: zel2 plc init 0");
    init->callback([&c, parameter] {
        Outcome outcome{"plc init " + typed(*parameter), zel().InitPLC(c.link, *parameter)};
        outcome.refused = "to initialise the PLC";
        finish(c, outcome);
    });
    addPlain(plc, c, "stop", "stop the PLC, and the NC with it", "plc stop", &Exports::StopPLC);
    addPlain(plc, c, "start", "start the PLC", "plc start", &Exports::StartPLC);

    CLI::App* nc = app.add_subcommand("nc", "initialise, stop or start the NC")->group(kGroup)->require_subcommand(1);
    addPlain(nc, c, "init", "initialise the NC", "nc init", &Exports::InitNC);
    addPlain(nc, c, "stop", "stop the NC", "nc stop", &Exports::StopNC);
    addPlain(nc, c, "start", "start the NC", "nc start", &Exports::StartNC);

    CLI::App* restitution = app.add_subcommand("restitution", "send the restitution command");
    details(restitution, "What the command does is the controller's; the simulator answers it and changes "
                         "nothing.\nExample: zel2 restitution");
    restitution->group(kGroup)->callback([&c] { finish(c, Outcome{"restitution", zel().Restitution(c.link)}); });
}

}  // namespace zel2cli
