// Deleting programs and generic files, free memory and its reservation.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "families.hpp"

namespace zel2cli {
namespace {

// Adds the commands that delete a numbered program or a designated file, read the free program
// memory and reserve part of it. addFileCommands ties each command's options to shared storage,
// and the callback that runs after parsing makes a single call on the link and passes its Outcome
// to finish. The two deletions first go through confirmed unless --yes is given; a no there ends
// in finishDeclined, which sets the exit code itself and calls nothing on the controller.
constexpr const char* kGroup = "Files and memory";
// A generic name in the delete request: 128 bytes less the fields ahead of it and its zero.
constexpr std::size_t kDeleteNameRoom = 118;

// Asks on a terminal (standard input and standard error both one), and only there.
bool confirmed(const Context& c, const std::string& question) {
    // Without a terminal there is nobody to answer, so the deletion goes ahead as if confirmed,
    // with or without --yes.
    if (!onTerminal()) return true;
    (void)c;
    std::fprintf(stderr, "zel2: %s [y/N] ", question.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    // End of input counts as no, and only the first character is looked at: "y" and "Yes" confirm,
    // while an empty line or " yes" with a leading space declines.
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

// Takes the place of finish when the question was declined. No call was made, so the record
// carries ZEL_OK with its own text, while the exit code is that of a failed call and lets a script
// tell that nothing was deleted.
void finishDeclined(Context& c, const std::string& what) {
    std::fprintf(stderr, "zel2: %s: not confirmed; nothing deleted\n", what.c_str());
    c.exitCode = kCallFailed;
    if (c.json) {
        Json out = recordHead(c, c.command, ZEL_OK, "not confirmed; nothing sent");
        out["data"] = Json::object();
        writeJson(stdout, out);
    }
}

}  // namespace

void addFileCommands(CLI::App& app, Context& c) {
    // Held by shared_ptr because the parser fills the values in, and the callback reads them,
    // after this function has returned.
    auto program = std::make_shared<uint32_t>(0);
    auto yes = std::make_shared<bool>(false);
    CLI::App* remove = app.add_subcommand("delete", "delete program N on the controller (asks first on a terminal)")->group(kGroup);
    addProgram(remove, *program)->required();
    details(remove, "Example: zel2 delete 1234 --yes");
    remove->add_flag("-y,--yes", *yes, "do not ask first, even on a terminal");
    remove->callback([&c, program, yes] {
        const std::string what = "delete " + typed(*program);
        if (!*yes && !confirmed(c, "delete program " + std::to_string(*program) + " on the controller?"))
            return finishDeclined(c, what);
        finish(c, Outcome{what, zel().ZelDeleteFile(c.link, *program)});
    });

    auto designation = std::make_shared<Designation>();
    auto yesGeneric = std::make_shared<bool>(false);
    CLI::App* removeGeneric =
        app.add_subcommand("delete-gen", "delete a file named by its designation on the controller (asks first on a terminal)");
    removeGeneric->group(kGroup);
    addDesignation(removeGeneric, *designation, kDeleteNameRoom);
    details(removeGeneric, "Example: zel2 delete-gen 1 2 3 --name TOOLS.TXT --yes");
    removeGeneric->add_flag("-y,--yes", *yesGeneric, "do not ask first, even on a terminal");
    removeGeneric->callback([&c, designation, yesGeneric] {
        const Designation& d = *designation;
        const std::string what = "delete-gen " + d.text();
        if (!*yesGeneric && !confirmed(c, "delete file " + d.text() + " on the controller?"))
            return finishDeclined(c, what);
        finish(c, Outcome{what, zel().DeleteGenFile(c.link, d.high, d.middle, d.low, d.namePointer())});
    });

    auto parameter = std::make_shared<uint8_t>(0);
    CLI::App* memory = app.add_subcommand("memory", "show the controller's free program memory, in bytes")->group(kGroup);
    addNumber(memory, "--parameter", *parameter, 0, 255,
              "the request's parameter byte, 0 to 255; what it selects is the controller's (default 0)");
    details(memory, "The simulator's free memory is its memory (ZEL2_SIM_MEMORY) less the bytes of its programs and "
                    "files and less the reservation.\nExample: zel2 memory");
    memory->callback([&c, parameter] {
        uint32_t free = 0;
        Outcome outcome{"memory", zel().ReadMemoryFree(c.link, &free, *parameter)};
        if (outcome.code == ZEL_OK) say(c, "free memory: %" PRIu32 " bytes\n", free);
        // The JSON field is there after a failed call too; the line of text above is printed only
        // on success.
        outcome.data["free"] = free;
        finish(c, outcome);
    });

    auto values = std::make_shared<std::pair<uint32_t, uint32_t>>(0, 0);
    CLI::App* reserve = app.add_subcommand("reserve", "reserve program memory");
    reserve->group(kGroup);
    details(reserve, "What the two values mean is the controller's; the simulator keeps FIRST bytes free of "
                     "programs, and 0 ends the reservation.\nExample: zel2 reserve 4096");
    addNumber(reserve, "FIRST", values->first, 0, 0xFFFFFFFFLL, "the first reservation value, 0 to 4294967295")->required();
    addNumber(reserve, "SECOND", values->second, 0, 0xFFFFFFFFLL, "the second reservation value, 0 to 4294967295 (default 0)");
    reserve->callback([&c, values] {
        finish(c, Outcome{"reserve " + typed(values->first), zel().MemoryReserve(c.link, values->first, values->second)});
    });
}

}  // namespace zel2cli
