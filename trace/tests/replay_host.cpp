// A host for the record-and-replay round trip: one session that calls every
// family of exports on link 7, and prints each call's result and every byte
// it gets back, so that a live run and its replay can be compared line for
// line. The local files go to the folder given; the uploaded ones are printed
// too. The transport is whatever the process loads: the tracer in front of
// the simulator, which either runs its model or replays a trace.
//   replay_host FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zel2.h"

namespace {

constexpr LinkHandle kLink = 7;
std::filesystem::path folder;

std::string hex(const uint8_t* bytes, std::size_t count) {
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

void show(const char* call, StatusCode code, const std::string& data = "") {
    std::printf("%s %u%s%s\n", call, static_cast<unsigned>(code), data.empty() ? "" : " ", data.c_str());
}

std::string local(const char* name) { return (folder / name).string(); }

void write(const char* name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
}

std::string contents(const char* name) {
    std::ifstream in(folder / name, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The call first, then what it wrote: a function's arguments have no order.
#define SHOW(name, call, ...)                                  \
    do {                                                       \
        const StatusCode code_ = (call);                       \
        show(name, code_ __VA_OPT__(, ) __VA_ARGS__);          \
    } while (0)

template <typename Call>
void stepwise(const char* name, Call call) {
    uint16_t segment = 0;
    StatusCode code = call(ZEL_MODE_FIRST, &segment);
    while (code == ZEL_MORE) code = call(ZEL_MODE_CONTINUE, &segment);
    show(name, code, "segment " + std::to_string(segment));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: replay_host FOLDER\n");
        return 2;
    }
    folder = argv[1];
    std::string program = "%41\r\n";
    for (int line = 0; line < 30; ++line) program += "N" + std::to_string(line) + " G1 X" + std::to_string(line * 7) + "\r\n";
    write("program.txt", program);
    write("script-2.txt", "N900 M30\r\n");
    write("mpx.txt", "%12\r\nN1\r\n%13\r\nN2\r\n");

    // Controller commands.
    MessageRecord identity{};
    SHOW("ReadIden", ReadIden(kLink, &identity), hex(identity.message, identity.length));
    SHOW("StopPLC", StopPLC(kLink));
    SHOW("StartNC", StartNC(kLink));  // refused while the PLC is stopped
    SHOW("InitPLC", InitPLC(kLink, 1));
    SHOW("StartPLC", StartPLC(kLink));
    SHOW("StartNC", StartNC(kLink));
    SHOW("StopNC", StopNC(kLink));
    SHOW("InitNC", InitNC(kLink));
    SHOW("Restitution", Restitution(kLink));

    // Object requests, whole and in halves, and the typed accessors.
    const uint8_t values[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    SHOW("WriteVarH", WriteVarH(kLink, 10, 2, values));
    uint8_t read[256] = {};
    SHOW("ReadVarH", ReadVarH(kLink, 10, 2, read, ZEL_STEP_BOTH), hex(read, 8));
    SHOW("ReadVarH step 1", ReadVarH(kLink, 11, 1, read, ZEL_STEP_REQUEST));
    SHOW("ReadVarH step 2", ReadVarH(kLink, 11, 1, read, ZEL_STEP_REPLY), hex(read, 4));
    SHOW("WriteObjectReq", WriteObjectReq(kLink, 0x93, 12, 1, values, 4));
    MessageRecord written{};
    SHOW("WriteObjectResp", WriteObjectResp(kLink, &written), hex(written.message, written.length));
    SHOW("ReadObjectReq", ReadObjectReq(kLink, 0x93, 12, 1));
    SHOW("ReadObjectResp", ReadObjectResp(kLink, read, 4), hex(read, 4));
    const uint8_t ladder[2] = {0x34, 0x12};
    SHOW("WriteLadderVar", WriteLadderVar(kLink, 0x20 << 8 | 'A', 5, 1, ladder));
    SHOW("ReadLadderVar", ReadLadderVar(kLink, 0x20 << 8 | 'A', 5, 1, read, ZEL_STEP_BOTH), hex(read, 2));
    SHOW("ReadObjectSpecReq", ReadObjectSpecReq(kLink, 0x20, 'A', 5, 1));
    SHOW("ReadObjectResp", ReadObjectResp(kLink, read, 2), hex(read, 2));
    SHOW("ReadTool", ReadTool(kLink, 1, 1, read, ZEL_STEP_BOTH), hex(read, 28));
    SHOW("ReadProgStatus", ReadProgStatus(kLink, 1, 1, read, ZEL_STEP_BOTH), hex(read, 22));
    const uint8_t items[4] = {0x00, 0x05, 0x20, 'A'};
    SHOW("ReadLadderList", ReadLadderList(kLink, 1, items, read, ZEL_STEP_BOTH), hex(read, 2));

    // Whole-file and stepwise transfers, the sequences, the part-program downloads.
    SHOW("DownLoadFile", DownLoadFile(kLink, 41, local("program.txt").c_str()));
    SHOW("UpLoadFile", UpLoadFile(kLink, 41, local("back-41.txt").c_str()), contents("back-41.txt"));
    SHOW("UpLoadFileNumber", UpLoadFileNumber(kLink, 41, local("number-41.txt").c_str()), contents("number-41.txt"));
    SHOW("UpLoadFile missing", UpLoadFile(kLink, 99, local("back-99.txt").c_str()));
    SHOW("DownLoadGenFile", DownLoadGenFile(kLink, 0x12, 1, 7, "TOOLS.TXT", local("program.txt").c_str()));
    SHOW("UpLoadGenFile", UpLoadGenFile(kLink, 0x12, 1, 7, "TOOLS.TXT", local("back-gen.txt").c_str()),
         contents("back-gen.txt"));
    stepwise("DownLoadFileAsyn", [](TransferMode mode, uint16_t* segment) {
        return DownLoadFileAsyn(kLink, 42, local("program.txt").c_str(), mode, segment);
    });
    stepwise("UpLoadFileAsyn", [](TransferMode mode, uint16_t* segment) {
        return UpLoadFileAsyn(kLink, 42, local("back-42.txt").c_str(), mode, segment);
    });
    SHOW("back-42", 0, contents("back-42.txt"));
    stepwise("DownLoadGenFileAsynTimeOut", [](TransferMode mode, uint16_t* segment) {
        return DownLoadGenFileAsynTimeOut(kLink, 0x12, 2, 3, nullptr, local("program.txt").c_str(), mode, segment, 500);
    });
    stepwise("UpLoadGenFileAsynTimeOut", [](TransferMode mode, uint16_t* segment) {
        return UpLoadGenFileAsynTimeOut(kLink, 0x12, 2, 3, nullptr, local("back-gen2.txt").c_str(), mode, segment, 500);
    });
    stepwise("DownLoadPPPFileHSL", [](TransferMode mode, uint16_t* segment) {
        return DownLoadPPPFileHSL(kLink, 43, 0, local("program.txt").c_str(), mode, segment);
    });
    uint16_t segment = 0;
    SHOW("DownLoadPPPScript first", DownLoadPPPScript(kLink, 44, 0, nullptr, ZEL_MODE_FIRST, &segment));
    for (const char* name : {"program.txt", "script-2.txt"}) {
        SHOW("DownLoadPPPScript open", DownLoadPPPScript(kLink, 0, 0, local(name).c_str(), ZEL_MODE_OPEN, &segment));
        StatusCode code = ZEL_MORE;
        while (code == ZEL_MORE) code = DownLoadPPPScript(kLink, 0, 0, nullptr, ZEL_MODE_CONTINUE, &segment);
        SHOW("DownLoadPPPScript", code, "segment " + std::to_string(segment));
    }
    SHOW("CloseDownLoadSequenceTimeOut", CloseDownLoadSequenceTimeOut(kLink, 1000));
    SHOW("DownLoadFileMpx", DownLoadFileMpx(kLink, local("mpx.txt").c_str()));

    SHOW("OpenWriteGenFile", OpenWriteGenFile(kLink, 0x0C, 0, 1, "SEQ"));
    const uint8_t data[3] = {'N', '1', '\n'};
    SHOW("WriteDownLoadSegment", WriteDownLoadSegment(kLink, 1, 3, data));
    SHOW("WriteDownLoadSegmentLong", WriteDownLoadSegmentLong(kLink, 2, 3, data));
    SHOW("CloseDownLoadSequence", CloseDownLoadSequence(kLink));
    SHOW("OpenReadGenFileTimeOut", OpenReadGenFileTimeOut(kLink, 0x0C, 0, 1, "SEQ", 700));
    uint16_t number = 1, bytes = 0;
    SHOW("ReadUpLoadSegReq", ReadUpLoadSegReq(kLink, &number));
    SHOW("ReadUpLoadSegResp", ReadUpLoadSegResp(kLink, &number, &bytes, read), hex(read, bytes));
    SHOW("IncUINT16", IncUINT16(&number) == nullptr ? 1 : 0, std::to_string(number));
    SHOW("ReadUpLoadSegment", ReadUpLoadSegment(kLink, &number, &bytes, read), hex(read, bytes));
    SHOW("CloseUpLoadSequence", CloseUpLoadSequence(kLink));
    SHOW("OpenUpLoadSequence", OpenUpLoadSequence(kLink, 41));
    SHOW("CloseUpLoadSequence", CloseUpLoadSequence(kLink));

    // Directory, blocks, files and memory.
    DirectoryRecord directory{};
    uint16_t count = 0;
    SHOW("OpenDirectory", OpenDirectory(kLink, &directory, 0, &count),
         std::to_string(count) + " " + hex(reinterpret_cast<const uint8_t*>(&directory), sizeof directory));
    SHOW("Directory", Directory(kLink, &directory, &count), std::to_string(count));
    SHOW("CloseDirectory", CloseDirectory(kLink));
    char block[128] = {};
    SHOW("WriteBloc", WriteBloc(kLink, 41, 2, 0, "N2 G0 X0"));
    SHOW("ReadBloc", ReadBloc(kLink, 41, 2, 0, block), block);
    uint32_t free = 0;
    SHOW("ReadMemoryFree", ReadMemoryFree(kLink, &free, 0), std::to_string(free));
    SHOW("MemoryReserve", MemoryReserve(kLink, 4096, 0));
    SHOW("ReadMemoryFree", ReadMemoryFree(kLink, &free, 0), std::to_string(free));
    SHOW("MemoryReserve", MemoryReserve(kLink, 0, 0));
    SHOW("ZelDeleteFile", ZelDeleteFile(kLink, 42));
    SHOW("ZelDeleteFile", ZelDeleteFile(kLink, 42));
    SHOW("DeleteGenFile", DeleteGenFile(kLink, 0x12, 1, 7, "TOOLS.TXT"));
    // A receive with nothing sent: a transport failure, traced as it stands.
    SHOW("ReadObjectResp nothing sent", ReadObjectResp(kLink + 1, read, 4));
    char text[64];
    ZelStatusText(ZEL_ERR_REPLY, text, sizeof text);
    SHOW("ZelStatusText", 0, text);
    return 0;
}
