// The trace commands' pieces that other files share: trace replay and trace
// status (trace_replay.cpp), and the replay guard of the tool's own run.
#pragma once

#include "common.hpp"

namespace zel2cli {

void addTraceReplayCommands(CLI::App& trace, Context& c);

// A trace command's one record, as every command's (docs/zel2-record.schema.json):
// the head alone, or written to standard output with its data.
Json traceRecordHead(const Context& c, const std::string& command, unsigned code, const std::string& detail);
void record(const Context& c, const std::string& command, unsigned code, const std::string& detail, const Json& data);
// trace cut and trace redact (trace_edit.cpp).
void addTraceEditCommands(CLI::App& trace, Context& c);
// trace timeline (trace_timeline.cpp).
void addTraceTimelineCommand(CLI::App& trace, Context& c);

// Under a replay (ZEL2_SIM_REPLAY) without a position file, the tool keeps
// one of its own, so that at its end it can tell the lines left unreplayed:
// replayBegin before the first call, replayEnd with the exit code at the end
// (4 when lines are left and the command itself succeeded).
void replayBegin(bool simulator);
int replayEnd(int exitCode);

}  // namespace zel2cli
