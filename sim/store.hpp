// The controller's program memory, kept as plain files in one folder so that
// separate processes see the same programs: a numbered program is the file
// named by its decimal number, a generic file is "gen-HH-MM-LL" (its three
// designation values in hexadecimal) followed by "-NAME" when it has a name.
// Every name is checked before it reaches the file system, so that nothing
// leaves the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelsim {

// Highest program number: the identifier's top byte carries the request's flags.
inline constexpr uint32_t kMaxProgram = 0xFFFFFF;

class StoredName {
public:
    // The program's number, its top byte dropped.
    static StoredName program(uint32_t number);
    // Empty when the name holds anything but letters, digits and ". _ - + #",
    // holds "..", or ends with ".".
    static std::optional<StoredName> generic(uint8_t high, uint8_t middle, uint8_t low,
                                             const std::optional<std::string>& name);

    const std::string& str() const noexcept { return value_; }
    bool operator==(const StoredName&) const = default;

private:
    explicit StoredName(std::string value) : value_(std::move(value)) {}
    std::string value_;
};

struct ProgramEntry {
    uint32_t number;
    uint32_t size;
};

class ProgramStore {
public:
    explicit ProgramStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const noexcept { return folder_; }

    std::optional<std::vector<uint8_t>> load(const StoredName& name) const;
    // Replaces the file whole (written aside, then renamed); false on any failure.
    bool save(const StoredName& name, std::span<const uint8_t> bytes);

    enum class Removal { removed, missing, failed };
    Removal remove(const StoredName& name);

    // The numbered programs, by number.
    std::vector<ProgramEntry> programs() const;
    // Bytes held by all programs and generic files.
    uint64_t usedBytes() const;

    // The controller's own state (run states, objects), kept beside the programs.
    std::optional<std::string> loadState() const;
    bool saveState(const std::string& text);

private:
    bool write(const std::string& name, std::span<const uint8_t> bytes);

    std::filesystem::path folder_;
};

}  // namespace zelsim
