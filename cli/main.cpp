// zel2: the command-line tool. Each subcommand makes the library calls that
// its name says over one link and prints the outcome in the library's words.
// Exit codes: 0 success, 1 a call failed, 2 the command line is wrong.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "zel2.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kCallFailed = 1;
constexpr int kUsage = 2;

// A command line that does not say what to do.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Args = std::span<const std::string>;

struct Context {
    LinkHandle link = 0;
};

std::string statusText(StatusCode code) {
    std::string text(ZelStatusText(code, nullptr, 0), '\0');
    ZelStatusText(code, text.data(), static_cast<uint16_t>(text.size() + 1));
    return text;
}

// Prints the outcome of a call and gives the exit code for it.
int report(const std::string& what, StatusCode code) {
    if (code == ZEL_OK) {
        std::printf("%s: %s\n", what.c_str(), statusText(code).c_str());
        return kSuccess;
    }
    std::fprintf(stderr, "zel2: %s: %s (code %u, 0x%04X)\n", what.c_str(), statusText(code).c_str(),
                 static_cast<unsigned>(code), static_cast<unsigned>(code));
    return kCallFailed;
}

// Decimal, or hexadecimal after 0x; at most max.
uint64_t parseUnsigned(const std::string& text, uint64_t max, const char* what) {
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hexadecimal ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hexadecimal ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos)
        throw UsageError(std::string(what) + " must be a number: " + text);
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hexadecimal ? 16 : 10);
    if (errno == ERANGE || value > max)
        throw UsageError(std::string(what) + " must be at most " + std::to_string(max) + ": " + text);
    return value;
}

// An H variable's value: a signed 32-bit decimal, or 32 bits in hexadecimal.
uint32_t parseValue(const std::string& text) {
    if (!text.empty() && text[0] == '-') {
        const uint64_t magnitude = parseUnsigned(text.substr(1), 0x80000000u, "a value");
        return static_cast<uint32_t>(-static_cast<int64_t>(magnitude));
    }
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return static_cast<uint32_t>(parseUnsigned(text, hexadecimal ? 0xFFFFFFFFu : 0x7FFFFFFFu, "a value"));
}

uint32_t le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void hexDump(const uint8_t* bytes, std::size_t count) {
    for (std::size_t row = 0; row < count; row += 16) {
        std::printf("  ");
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < count) std::printf("%02X ", bytes[i]);
            else std::printf("   ");
        }
        std::printf(" |");
        for (std::size_t i = row; i < row + 16 && i < count; ++i)
            std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
        std::printf("|\n");
    }
}

// ---- Subcommands ------------------------------------------------------------------

int iden(Context& c, Args) {
    MessageRecord record{};
    const StatusCode code = ReadIden(c.link, &record);
    if (code == ZEL_OK) {
        const std::size_t stored = record.length < 24 ? record.length : 24;
        std::printf("identification, %zu bytes:\n", stored);
        hexDump(record.message, stored);
    }
    return report("iden", code);
}

int plc(Context& c, Args args) {
    const std::string& action = args[0];
    if (action == "init") {
        const auto parameter = args.size() > 1 ? parseUnsigned(args[1], 0xFF, "the init parameter") : 0;
        return report("plc init", InitPLC(c.link, static_cast<uint8_t>(parameter)));
    }
    if (args.size() > 1) throw UsageError("plc " + action + " takes no parameter");
    if (action == "stop") return report("plc stop", StopPLC(c.link));
    if (action == "start") return report("plc start", StartPLC(c.link));
    throw UsageError("plc: init, stop or start, not " + action);
}

int nc(Context& c, Args args) {
    const std::string& action = args[0];
    if (action == "init") return report("nc init", InitNC(c.link));
    if (action == "stop") return report("nc stop", StopNC(c.link));
    if (action == "start") return report("nc start", StartNC(c.link));
    throw UsageError("nc: init, stop or start, not " + action);
}

int restitution(Context& c, Args) { return report("restitution", Restitution(c.link)); }

// A listing that never ends is cut after enough batches for every 16-bit program number.
constexpr int kMostBatches = 65536 / 15 + 1;

// Entries as the simulator lays them out: program number and size, 32 bits
// each; --raw shows the bytes as they came for a controller that differs.
int dir(Context& c, Args args) {
    bool raw = false;
    uint32_t from = 0;
    for (const std::string& arg : args) {
        if (arg == "--raw") raw = true;
        else from = static_cast<uint32_t>(parseUnsigned(arg, 0xFFFFFFFFu, "the first program number"));
    }
    DirectoryRecord record{};
    uint16_t count = 0;
    StatusCode code = OpenDirectory(c.link, &record, from, &count);
    std::size_t listed = 0;
    if (!raw) std::printf("%10s %10s\n", "program", "bytes");
    for (int batch = 0; code == ZEL_OK; ++batch) {
        for (uint16_t k = 0; k < count; ++k, ++listed) {
            const uint8_t* entry = record.entries + 8 * k;
            if (raw) hexDump(entry, 8);
            else std::printf("%10" PRIu32 " %10" PRIu32 "\n", le32(entry), le32(entry + 4));
        }
        if (count < 15 || batch >= kMostBatches) break;  // a short batch ends the listing
        code = Directory(c.link, &record, &count);
    }
    const StatusCode closed = CloseDirectory(c.link);
    if (code != ZEL_OK) return report("dir", code);
    std::printf("%zu entr%s\n", listed, listed == 1 ? "y" : "ies");
    return report("dir", closed);
}

int remove(Context& c, Args args) {
    const auto program = static_cast<uint32_t>(parseUnsigned(args[0], 0xFFFFFFFFu, "the program number"));
    return report("delete " + args[0], ZelDeleteFile(c.link, program));
}

int memory(Context& c, Args) {
    uint32_t free = 0;
    const StatusCode code = ReadMemoryFree(c.link, &free, 0);
    if (code == ZEL_OK) std::printf("free memory: %" PRIu32 " bytes\n", free);
    return report("memory", code);
}

int download(Context& c, Args args) {
    const auto program = static_cast<uint32_t>(parseUnsigned(args[0], 0xFFFFFFFFu, "the program number"));
    return report("download " + args[0], DownLoadFile(c.link, program, args[1].c_str()));
}

int upload(Context& c, Args args) {
    const auto program = static_cast<uint32_t>(parseUnsigned(args[0], 0xFFFFFFFFu, "the program number"));
    return report("upload " + args[0], UpLoadFile(c.link, program, args[1].c_str()));
}

int downloadMpx(Context& c, Args args) { return report("download-mpx", DownLoadFileMpx(c.link, args[0].c_str())); }

int block(Context& c, Args args) {
    const auto program = static_cast<uint32_t>(parseUnsigned(args[0], 0xFFFFFFFFu, "the program number"));
    char text[ZEL_REPLY_ROOM] = {};
    const StatusCode code = ReadBloc(c.link, program, 0, 0, text);
    if (code == ZEL_OK) {
        const std::size_t n = std::strlen(text);
        if (n == 0) std::printf("(empty block)\n");
        else std::printf("%s%s", text, text[n - 1] == '\n' ? "" : "\n");
    }
    return report("block " + args[0], code);
}

// H variables are 32-bit integers; the library moves at most 4 per call.
int readH(Context& c, Args args) {
    const auto first = parseUnsigned(args[0], 0xFFFF, "the first variable");
    const auto count = parseUnsigned(args[1], 0x10000 - first, "the count");
    for (uint64_t done = 0; done < count;) {
        const auto n = static_cast<uint16_t>(count - done < 4 ? count - done : 4);
        uint8_t data[16] = {};
        const StatusCode code = ReadVarH(c.link, static_cast<uint16_t>(first + done), n, data, ZEL_STEP_BOTH);
        if (code != ZEL_OK) return report("read-h", code);
        for (uint16_t i = 0; i < n; ++i) {
            const uint32_t value = le32(data + 4 * i);
            std::printf("H%-5" PRIu64 " = %11" PRId32 "  (0x%08" PRIX32 ")\n", first + done + i,
                        static_cast<int32_t>(value), value);
        }
        done += n;
    }
    return report("read-h", ZEL_OK);
}

int writeH(Context& c, Args args) {
    const auto first = parseUnsigned(args[0], 0xFFFF, "the first variable");
    std::vector<uint32_t> values;
    for (const std::string& arg : args.subspan(1)) values.push_back(parseValue(arg));
    if (first + values.size() > 0x10000) throw UsageError("write-h: variables beyond 65535");
    for (std::size_t done = 0; done < values.size();) {
        const auto n = static_cast<uint16_t>(values.size() - done < 4 ? values.size() - done : 4);
        uint8_t data[16] = {};
        for (uint16_t i = 0; i < n; ++i)
            for (int b = 0; b < 4; ++b) data[4 * i + b] = static_cast<uint8_t>(values[done + i] >> (8 * b));
        const StatusCode code = WriteVarH(c.link, static_cast<uint16_t>(first + done), n, data);
        if (code != ZEL_OK) return report("write-h", code);
        done += n;
    }
    return report("write-h", ZEL_OK);
}

int status(Context&, Args args) {
    const auto code = static_cast<StatusCode>(parseUnsigned(args[0], 0xFFFF, "the status code"));
    std::printf("%u (0x%04X): %s\n", static_cast<unsigned>(code), static_cast<unsigned>(code),
                statusText(code).c_str());
    return kSuccess;
}

int help(Context&, Args);

struct Command {
    const char* name;
    const char* arguments;
    std::size_t least;  // arguments
    std::size_t most;
    int (*run)(Context&, Args);
    const char* summary;
};

constexpr std::size_t kMany = SIZE_MAX;

constexpr Command kCommands[] = {
    {"iden", "", 0, 0, iden, "read the controller's identification"},
    {"plc", "init [P]|stop|start", 1, 2, plc, "init (parameter P, default 0), stop or start the PLC"},
    {"nc", "init|stop|start", 1, 1, nc, "init, stop or start the NC"},
    {"restitution", "", 0, 0, restitution, "send the restitution command"},
    {"dir", "[FROM] [--raw]", 0, 2, dir, "list the programs (from number FROM on)"},
    {"delete", "N", 1, 1, remove, "delete program N"},
    {"memory", "", 0, 0, memory, "read the free memory"},
    {"download", "N FILE", 2, 2, download, "download the local FILE as program N"},
    {"upload", "N FILE", 2, 2, upload, "upload program N into the local FILE"},
    {"download-mpx", "FILE", 1, 1, downloadMpx, "download every program of a multi-program FILE"},
    {"block", "N", 1, 1, block, "read the first block (line) of program N"},
    {"read-h", "FIRST COUNT", 2, 2, readH, "read COUNT H variables from FIRST on"},
    {"write-h", "FIRST V...", 2, kMany, writeH, "write the values V to the H variables from FIRST on"},
    {"status", "CODE", 1, 1, status, "describe a status code"},
    {"help", "", 0, 0, help, "show this help"},
};

int help(Context&, Args) {
    std::printf(
        "usage: zel2 [--link N] COMMAND [ARGUMENTS]\n"
        "\n"
        "Talks to the controller through the transport library (travex.dll on Windows,\n"
        "libtravex.so elsewhere); built in the source tree, that is the controller\n"
        "simulator.\n"
        "\n"
        "commands:\n");
    for (const Command& command : kCommands) {
        const std::string call = std::string(command.name) + " " + command.arguments;
        std::printf("  %-28s %s\n", call.c_str(), command.summary);
    }
    std::printf(
        "\n"
        "options:\n"
        "  --link N                     the link to use (default 0)\n"
        "\n"
        "Numbers are decimal or hexadecimal after 0x. Exit code: 0 success, 1 the call\n"
        "failed, 2 the command line is wrong.\n");
    return kSuccess;
}

int run(std::vector<std::string> args) {
    Context context;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--link" || args[i].rfind("--link=", 0) == 0) {
            std::string value;
            if (args[i] == "--link") {
                if (++i == args.size()) throw UsageError("--link needs a link number");
                value = args[i];
            } else {
                value = args[i].substr(7);
            }
            context.link = static_cast<LinkHandle>(parseUnsigned(value, 0xFFFFFFFFu, "the link"));
        } else if (args[i] == "--help" || args[i] == "-h") {
            rest.insert(rest.begin(), "help");
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.empty()) throw UsageError("no command given");
    for (const Command& command : kCommands) {
        if (rest[0] != command.name) continue;
        const Args arguments = Args(rest).subspan(1);
        if (arguments.size() < command.least || arguments.size() > command.most)
            throw UsageError(std::string(command.name) + ": arguments: " + command.arguments);
        return command.run(context, arguments);
    }
    throw UsageError("unknown command: " + rest[0]);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "zel2: %s\n(zel2 help lists the commands)\n", error.what());
        return kUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zel2: %s\n", error.what());
        return kCallFailed;
    }
}
