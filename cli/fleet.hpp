// A shop's programs across its machines: zel2 backup, compare and push, over
// one link or many at once. Each machine is a controller on a link of its own,
// with the programs it covers; DIR holds, per machine, the masters it should
// run and the backup generations read from it. Every transfer goes through the
// transfer layer (zel2host), which backs up, verifies and settles; every file
// the commands write goes through its atomic writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library.hpp"

namespace zel2cli::fleet {

using Bytes = std::vector<uint8_t>;
using Json = nlohmann::ordered_json;

// ---- What a machine holds ---------------------------------------------------------

// A numbered program, or a file named by its designation.
struct Target {
    bool designated = false;
    uint32_t number = 0;
    uint32_t high = 0, middle = 0, low = 0;
    bool named = false;
    std::string name;

    static Target program(uint32_t number);
    // The file's name in a masters folder and in a generation, as the
    // simulator names its files: "1000", "gen-01-02-03-NAME".
    std::string fileName() const;
    // "program 1000", "file 1 2 3 NAME".
    std::string describe() const;
    // "1000", "1 2 3 NAME": how the lines of output name it.
    std::string label() const;
    // Its fields in a JSON record: target, and program or designation.
    void put(Json& record) const;
    const char* namePointer() const { return named ? name.c_str() : nullptr; }

    bool operator==(const Target& other) const { return fileName() == other.fileName(); }
    // Numbered programs first, by number; then designated files by name.
    bool operator<(const Target& other) const;
};

// The target a file name stands for (the inverse of fileName), or none.
std::optional<Target> targetOfFileName(const std::string& name);

// A name the designated forms carry and that stays inside a folder: letters,
// digits and ". _ - + #", no "..", no last ".", at most 115 characters.
bool safeDesignationName(const std::string& name);

// ---- Machines -----------------------------------------------------------------

// The programs a machine's commands cover: ranges of numbers and designated files.
struct Coverage {
    struct Range {
        uint32_t first = 0;
        uint32_t last = 0;
    };
    std::vector<Range> ranges;
    std::vector<Target> files;

    bool covers(const Target& target) const;
    // A range of more than one number: its programs are found in the directory.
    bool needsDirectory() const;
    // The numbers named one by one (ranges of one).
    std::vector<uint32_t> singles() const;
    std::string text() const;
};

// Where a directory entry (8 bytes) keeps the program's number and size.
struct EntryLayout {
    struct Field {
        unsigned offset = 0;
        unsigned width = 4;  // bytes: 1, 2 or 4
        bool bigEndian = false;
        uint32_t read(const uint8_t* entry) const;
    };
    Field number;
    std::optional<Field> size;
};
// "number:u32le@0 size:u32le@4"; none with problem set when it does not read.
std::optional<EntryLayout> parseEntryLayout(const std::string& text, std::string& problem);
// The simulator's layout.
EntryLayout simulatorEntries();

enum class Form { Sequence, PartProgram };

struct Machine {
    std::string name;
    uint32_t link = 0;
    Coverage programs;
    std::optional<EntryLayout> entry;  // none: the directory's layout is not known
    Form form = Form::Sequence;
    std::optional<uint32_t> timeout;   // the time-out value of the exports that take one
    std::chrono::seconds deadline{600};
    std::vector<unsigned> identityState;  // bytes of the identification that change with the machine's state
};

// A machine name: letters, digits, "-" and "_".
bool machineName(const std::string& name);

// The machines a TOML file names; problem ("FILE:LINE: reason") when it does not read.
std::vector<Machine> readMachines(const std::string& path, bool simulator, std::string& problem);
// The one machine of --link N, named link-N.
Machine linkMachine(uint32_t link, bool simulator);

// ---- The folder -----------------------------------------------------------------

// A UTF-8 path as the file system's, and back.
std::filesystem::path pathOf(const std::string& utf8);
std::string textOf(const std::filesystem::path& path);

bool readFile(const std::filesystem::path& path, Bytes& bytes, std::string& why);
// Through the layer's atomic writer.
bool writeFile(const std::filesystem::path& path, const std::string& bytes, std::string& why);

std::string sha256(const Bytes& bytes);

// What the controller should hold of a master: the bytes as they are, or for
// the part-program download the first segment's header rule applied.
Bytes expectedOf(const Bytes& master, Form form);

// "line 3: master "G1 X2\n", controller "G1 X3\n"".
std::string firstDifference(const Bytes& master, const Bytes& controller);

// One program of a manifest or a reading.
struct Held {
    Target target;
    bool present = false;
    std::string sha256;
    uint64_t size = 0;
    std::string time;     // when it was read, UTC
    std::string missing;  // why it could not be read ("" when it was or is absent)
    Bytes bytes;          // when read in this run
};

struct Manifest {
    std::string machine;
    uint32_t link = 0;
    std::string time;
    std::string madeBy;              // "backup", "push", "push --undo"
    std::string identificationHex;   // the whole identification as read
    std::vector<unsigned> identityState;
    bool complete = true;            // false: stopped before every program was read
    std::vector<Held> programs;
};

Json manifestJson(const Manifest& manifest);
std::optional<Manifest> readManifest(const std::filesystem::path& generation, std::string& why);

// A generation folder's name: the UTC time of the run, "20270104T013044Z", and "-2" on when taken.
bool generationName(const std::string& name);
// The newest generation of a machine's folder with a manifest; empty when none.
std::filesystem::path latestGeneration(const std::filesystem::path& machineFolder);
// Makes the generation folder (exclusively) for the run's time; empty with why on failure.
std::filesystem::path newGeneration(const std::filesystem::path& machineFolder, const std::string& runTime,
                                    std::string& why);

// What the last push left on a machine, per program: the SHA-256 the
// controller held and that of the master it came from. DIR/<machine>/pushed.json.
struct PushedProgram {
    std::string sha256;
    std::string masterSha256;
    // A download whose outcome stayed unknown: what it was sending, which the
    // controller may hold now without anyone having changed it at the machine.
    std::string sentSha256;
    std::string sentMasterSha256;
};
struct Pushed {
    std::string time;
    std::string generation;
    std::map<std::string, PushedProgram> programs;  // by file name
};
std::optional<Pushed> readPushed(const std::filesystem::path& machineFolder);
bool writePushed(const std::filesystem::path& machineFolder, const Pushed& pushed, std::string& why);

// The journal, DIR/journal.jsonl: one JSON line appended per program a push
// touched, never rewritten. Safe from any thread.
bool appendJournal(const std::filesystem::path& dir, const Json& line, std::string& why);

// The UTC time now: "2027-01-04T01:30:44Z", and the generation form "20270104T013044Z".
std::string utcNow();
std::string utcStamp();

// The user's name and the PC's, for the journal.
std::string userName();
std::string hostName();

// The masters of a machine: every file whose name is a target, by file name,
// with the names that are not (for a note).
struct Masters {
    std::map<std::string, Target> files;
    std::vector<std::string> ignored;
};
Masters listMasters(const std::filesystem::path& folder);

}  // namespace zel2cli::fleet
