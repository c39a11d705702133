// The command families: each adds its subcommands to the application, under
// its own group in the help.
#pragma once

#include <CLI/CLI.hpp>

#include "common.hpp"

namespace zel2cli {

void addControllerCommands(CLI::App& app, Context& c);  // iden, plc, nc, restitution
void addObjectCommands(CLI::App& app, Context& c);      // object read, object write
void addAccessorCommands(CLI::App& app, Context& c);    // the typed accessors
void addLadderListCommands(CLI::App& app, Context& c);  // ladder-list
void addDirectoryCommands(CLI::App& app, Context& c);   // dir
void addFileCommands(CLI::App& app, Context& c);        // delete, delete-gen, memory, reserve
void addBlockCommands(CLI::App& app, Context& c);       // block, write-block
void addTransferCommands(CLI::App& app, Context& c);    // download, upload and their generic forms
void addPartProgramCommands(CLI::App& app, Context& c); // download-ppp, download-script, download-mpx
void addSequenceCommands(CLI::App& app, Context& c);    // sequence download|download-gen|upload|upload-gen
void addStatusCommands(CLI::App& app, Context& c);      // status
void addTraceCommands(CLI::App& app, Context& c);       // trace show, trace diff
void addFleetCommands(CLI::App& app, Context& c);       // backup, compare, push: a shop's machines

}  // namespace zel2cli
