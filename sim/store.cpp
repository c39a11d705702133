/*
 * Keeps programs, generic files and the controller's state as files in one folder, reading the
 * folder afresh at each call, so that changes by another process show. Program and generic names
 * come in as StoredName, built only from a number or a checked name. save and saveState share
 * write, which fills a side file and renames it into place. Side files and the state file begin
 * with a dot, which keeps them out of programs and usedBytes.
 */
#include "store.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zelsim {
namespace {

// No StoredName can collide with it, as those begin with a digit or "gen-".
constexpr const char* kStateFile = ".controller-state";

bool allowedInName(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+' || c == '#';
}

std::string hex2(uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// A file name made of decimal digits with no leading zero, within kMaxProgram.
std::optional<uint32_t> programNumber(const std::string& name) {
    // Eight digits hold 16777215 and cannot overflow value; refusing "007" leaves each number one
    // file name.
    if (name.empty() || name.size() > 8 || (name.size() > 1 && name[0] == '0')) return std::nullopt;
    uint32_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > kMaxProgram) return std::nullopt;
    return value;
}

bool isStoredFile(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    const std::string name = entry.path().filename().string();
    return entry.is_regular_file(ec) && !name.empty() && name[0] != '.';
}

}  // namespace

// 0x12000005 becomes "5"; a caller that must tell 16777221 from 5 has to check the number before
// this.
StoredName StoredName::program(uint32_t number) { return StoredName(std::to_string(number & kMaxProgram)); }

std::optional<StoredName> StoredName::generic(uint8_t high, uint8_t middle, uint8_t low,
                                              const std::optional<std::string>& name) {
    // 0x12, 1 and 7 with "ABC" give "gen-12-01-07-ABC"; an empty name still adds its hyphen and so
    // differs from no name.
    std::string value = "gen-" + hex2(high) + "-" + hex2(middle) + "-" + hex2(low);
    if (name) {
        // Windows drops a last "." from a file name, which would make it
        // another name's file.
        if (name->find("..") != std::string::npos || (!name->empty() && name->back() == '.')) return std::nullopt;
        for (char c : *name)
            if (!allowedInName(c)) return std::nullopt;
        value += "-" + *name;
    }
    return StoredName(std::move(value));
}

std::optional<std::vector<uint8_t>> ProgramStore::load(const StoredName& name) const {
    std::ifstream in(folder_ / name.str(), std::ios::binary);
    // A file that does not open gives nullopt, while an empty file gives an empty vector.
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool ProgramStore::write(const std::string& name, std::span<const uint8_t> bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return false;
    const std::filesystem::path aside = folder_ / ("." + name + ".part");
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes, so a full disk shows in the stream's state before the rename; a failed
        // open is caught by the same check.
        out.close();
        if (!out) {
            std::filesystem::remove(aside, ec);
            return false;
        }
    }
    std::filesystem::rename(aside, folder_ / name, ec);
    if (ec) std::filesystem::remove(aside, ec);
    return !ec;
}

bool ProgramStore::save(const StoredName& name, std::span<const uint8_t> bytes) { return write(name.str(), bytes); }

ProgramStore::Removal ProgramStore::remove(const StoredName& name) {
    std::error_code ec;
    const std::filesystem::path path = folder_ / name.str();
    // A directory of that name, or a path that cannot be examined, counts as missing too.
    if (!std::filesystem::is_regular_file(path, ec)) return Removal::missing;
    return std::filesystem::remove(path, ec) && !ec ? Removal::removed : Removal::failed;
}

std::vector<ProgramEntry> ProgramStore::programs() const {
    std::vector<ProgramEntry> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isStoredFile(*it)) continue;
        const auto number = programNumber(it->path().filename().string());
        if (!number) continue;
        // An error of its own, since ec ends the loop: a file deleted meanwhile is skipped and the
        // listing goes on.
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        if (sizeError) continue;
        found.push_back({*number, static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size)});
    }
    // The directory gives its entries in no set order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    return found;
}

uint64_t ProgramStore::usedBytes() const {
    uint64_t used = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        // Unlike programs, this counts generic files and names such as "007" too.
        if (!isStoredFile(*it)) continue;
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        if (!sizeError) used += size;
    }
    return used;
}

std::optional<std::string> ProgramStore::loadState() const {
    std::ifstream in(folder_ / kStateFile, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool ProgramStore::saveState(const std::string& text) {
    return write(kStateFile, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace zelsim
