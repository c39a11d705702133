// Reading and writing one program block.
#include <cstring>
#include <memory>

#include "families.hpp"

namespace zel2cli {
namespace {

// Registers two commands, one that shows a program block and one that replaces it. Both address a
// block by program number and two address words, and each callback shares an Address with the
// options that fill it. After a successful write, the same address is read back and compared with
// the text sent, and the result goes into the outcome as confirmed or as a warning.
constexpr const char* kGroup = "Program blocks";
// The write request's room for text, its zero aside.
constexpr std::size_t kTextRoom = 118;

// The zero defaults let "block 1234" work without address words and show the program's first line.
// Only write-block uses text.
struct Address {
    uint32_t program = 0;
    uint16_t first = 0;
    uint16_t second = 0;
    std::string text;
};

void addAddress(CLI::App* sub, Address& a, bool required) {
    addProgram(sub, a.program)->required();
    // The controller takes a block's address as two 16-bit words; the simulator's is the line number.
    const std::string fallback = required ? "" : " (default 0)";
    auto* first = addNumber(sub, "ADDRESS1", a.first, 0, 0xFFFF,
                            "the block's address, its low 16 bits, 0 to 65535: the simulator numbers the program's "
                            "lines from 0, so with ADDRESS2 0 it is the line's number" + fallback);
    auto* second = addNumber(sub, "ADDRESS2", a.second, 0, 0xFFFF,
                             "the block's address, its high 16 bits, 0 to 65535: lines from 65536 on" + fallback);
    if (required) {
        first->required();
        second->required();
    }
}

std::string name(const char* command, const Address& a) {
    return std::string(command) + " " + typed(a.program) + " " + typed(a.first) + " " + typed(a.second);
}

}  // namespace

void addBlockCommands(CLI::App& app, Context& c) {
    auto read = std::make_shared<Address>();
    CLI::App* block = app.add_subcommand("block", "show one block (line) of program N on the controller");
    block->group(kGroup);
    addAddress(block, *read, false);
    details(block, "Example: zel2 block 1234 1 0 (the second line)");
    block->callback([&c, read] {
        char text[ZEL_REPLY_ROOM] = {};
        Outcome outcome{read->first == 0 && read->second == 0 ? "block " + typed(read->program)
                                                               : name("block", *read)};
        outcome.code = zel().ReadBloc(c.link, read->program, read->first, read->second, text);
        if (outcome.code == ZEL_OK) {
            const std::size_t n = std::strlen(text);
            // The reply says nothing more: an empty text may be an empty block or none at all.
            // So no success is claimed: the line says just that, --quiet or not.
            if (n == 0) {
                outcome.status = "empty or missing block";
                outcome.doubtful = true;
            } else {
                say(c, "%s%s", text, text[n - 1] == '\n' ? "" : "\n");
            }
            outcome.data["text"] = std::string(text, n);
        }
        finish(c, outcome);
    });

    auto write = std::make_shared<Address>();
    CLI::App* writeBlock =
        app.add_subcommand("write-block", "replace one block (line) of program N with TEXT, and read it back");
    writeBlock->group(kGroup);
    addAddress(writeBlock, *write, true);
    details(writeBlock, "Example: zel2 write-block 1234 1 0 \"N20 G1 X10\"");
    writeBlock->add_option("TEXT", write->text, "the block's text, at most 118 characters, without its line end")
        ->required()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                if (text.size() > kTextRoom)
                    return "the text has " + std::to_string(text.size()) + " characters; the request has room for 118";
                return {};
            },
            "TEXT"));
    writeBlock->callback([&c, write] {
        Outcome outcome{name("write-block", *write),
                        zel().WriteBloc(c.link, write->program, write->first, write->second, write->text.c_str())};
        if (outcome.code == ZEL_OK) {
            // The write's reply does not tell whether a block was written: it is read back.
            char text[ZEL_REPLY_ROOM] = {};
            const StatusCode read = zel().ReadBloc(c.link, write->program, write->first, write->second, text);
            std::string back(text, std::strlen(text));
            while (!back.empty() && (back.back() == '\n' || back.back() == '\r')) back.pop_back();
            const bool confirmed = read == ZEL_OK && back == write->text;
            outcome.data["confirmed"] = confirmed;
            outcome.data["read_back"] = back;
            // A block that does not read back as written is no success (exit 1).
            if (confirmed) {
                outcome.status = "written and read back";
            } else if (read != ZEL_OK) {
                outcome.code = read;
                outcome.status = "not confirmed: reading the block back failed: " + statusText(read);
            } else {
                outcome.code = ZH_ERR_DIFFERS;
                outcome.status = "not confirmed: block " + typed(write->program) + " " + typed(write->first) + " " +
                                 typed(write->second) + " reads back as " + shown(back);
            }
        }
        finish(c, outcome);
    });
}

}  // namespace zel2cli
