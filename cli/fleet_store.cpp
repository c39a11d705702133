// The fleet's folder: masters, backup generations with their manifests, what
// the last push left, and the journal. Every file is written whole through the
// layer's atomic writer; the journal alone is appended to, a line at a time.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>

#include "../host/sha256.hpp"
#include "fleet.hpp"
#include "transfers/header_rule.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zel2cli::fleet {

// Going through u8string makes the path constructor take the bytes as UTF-8 on every platform. A
// plain std::string would be read in the system's narrow encoding, which on Windows can turn a
// non-ASCII folder name into another one. textOf is the way back.
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string textOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// On false, why holds a short reason without the path. The checks pass an error_code, so a folder
// that cannot be examined gives a false result here and not an exception. An empty file counts as
// a successful read with no bytes.
bool readFile(const std::filesystem::path& path, Bytes& bytes, std::string& why) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        why = std::filesystem::exists(path, ec) ? "not a regular file" : "no such file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot be opened for reading";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        why = "cannot be read";
        return false;
    }
    return true;
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes, std::string& why) {
    // Zeroed so that a failure that leaves the buffer alone falls back to the general text below.
    char reason[512] = {};
    const StatusCode code = host().Zel2HostWriteFile(textOf(path).c_str(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                                     static_cast<uint32_t>(bytes.size()), reason, sizeof reason);
    if (code == ZEL_OK) return true;
    why = reason[0] != '\0' ? reason : "cannot be written";
    return false;
}

std::string sha256(const Bytes& bytes) { return zel2host::sha256Hex(bytes); }

// Gives the bytes to expect from the controller once master has been sent in the given form; a
// sequence goes over unchanged. Otherwise the header rule sees the first chunk alone, and
// everything after that chunk is copied as it is. With a master of 300 bytes and a slice of 112
// bytes, the image has 112 + 178 = 290 bytes. A master of 122 bytes or fewer is all chunk, so the
// second insert adds nothing.
Bytes expectedOf(const Bytes& master, Form form) {
    if (form == Form::Sequence) return master;
    // The part-program download leaves the header line out of the first chunk of 122 bytes, and adds nothing.
    const std::size_t chunk = std::min<std::size_t>(122, master.size());
    const zel::DataSlice slice = zel::headerRule(master.data(), chunk);
    Bytes image(master.begin() + static_cast<std::ptrdiff_t>(slice.offset),
                master.begin() + static_cast<std::ptrdiff_t>(slice.offset + slice.length));
    image.insert(image.end(), master.begin() + static_cast<std::ptrdiff_t>(chunk), master.end());
    return image;
}

namespace {

// A line as a person reads it: printable bytes as they are, others escaped, cut after 60.
std::string shownLine(const Bytes& bytes, std::size_t start) {
    if (start >= bytes.size()) return "(the end)";
    std::string out = "\"";
    std::size_t count = 0;
    for (std::size_t i = start; i < bytes.size(); ++i) {
        const uint8_t byte = bytes[i];
        // The limit counts bytes of the file, not characters of the output, so a line full of
        // escapes can print much longer than 60. The test comes before the newline test: a newline
        // that is the 61st byte shows as "...".
        if (++count > 60) {
            out += "...";
            break;
        }
        // The newline is shown before the loop ends, so a last line without one can be told from a
        // line that has it.
        if (byte == '\n') {
            out += "\\n";
            break;
        }
        if (byte == '\r') out += "\\r";
        else if (byte == '\t') out += "\\t";
        else if (byte == '"' || byte == '\\') out += std::string("\\") + static_cast<char>(byte);
        else if (byte >= 0x20 && byte < 0x7F) out += static_cast<char>(byte);
        else {
            // The escape takes four characters and the closing zero, as in \x1B, since a byte has
            // at most two hexadecimal digits.
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02X", byte);
            out += text;
        }
    }
    return out + "\"";
}

}  // namespace

std::string firstDifference(const Bytes& master, const Bytes& controller) {
    // The form with both ends stops at the end of the shorter input, so a program that is merely
    // cut off or longer still counts as different. An empty result means the two are equal byte
    // for byte.
    const auto [a, b] = std::mismatch(master.begin(), master.end(), controller.begin(), controller.end());
    if (a == master.end() && b == controller.end()) return {};
    std::size_t start = static_cast<std::size_t>(a - master.begin());
    while (start > 0 && master[start - 1] != '\n') --start;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(master.begin(), master.begin() +
                                                                     static_cast<std::ptrdiff_t>(start), '\n'));
    return "line " + std::to_string(line) + ": master " + shownLine(master, start) + ", controller " +
           shownLine(controller, start);
}

// ---- Manifests ---------------------------------------------------------------------

Json manifestJson(const Manifest& manifest) {
    Json out;
    out["machine"] = manifest.machine;
    out["link"] = manifest.link;
    out["time"] = manifest.time;
    out["made_by"] = manifest.madeBy;
    out["complete"] = manifest.complete;
    out["identification_hex"] = manifest.identificationHex;
    out["identity_state"] = manifest.identityState;
    Json programs = Json::array();
    for (const Held& held : manifest.programs) {
        Json entry;
        held.target.put(entry);
        // Which keys are written carries the flag itself: readManifest takes an entry as present
        // when it has "sha256". A program that is not held must therefore go without that key, and
        // gives its reason under "missing".
        if (held.present) {
            entry["size"] = held.size;
            entry["sha256"] = held.sha256;
            entry["time"] = held.time;
        } else {
            entry["missing"] = held.missing;
        }
        programs.push_back(entry);
    }
    out["programs"] = programs;
    return out;
}

std::optional<Manifest> readManifest(const std::filesystem::path& generation, std::string& why) {
    Bytes bytes;
    if (!readFile(generation / "manifest.json", bytes, why)) return std::nullopt;
    // Parsing and every lookup stay inside the try, so broken JSON, a value of the wrong type or
    // an absent required key all end as nullopt with the parser's message. Only "programs" and
    // each entry's "target" are required; the other keys fall back to defaults, and "complete"
    // falls back to true.
    try {
        const Json in = Json::parse(bytes.begin(), bytes.end());
        Manifest manifest;
        manifest.machine = in.value("machine", "");
        manifest.link = in.value("link", 0u);
        manifest.time = in.value("time", "");
        manifest.madeBy = in.value("made_by", "");
        manifest.complete = in.value("complete", true);
        manifest.identificationHex = in.value("identification_hex", "");
        manifest.identityState = in.value("identity_state", std::vector<unsigned>{});
        for (const Json& entry : in.at("programs")) {
            // An entry whose name gives no target is passed over and the rest still load, so the
            // result can hold fewer programs than the file lists.
            const auto target = targetOfFileName(entry.at("target").get<std::string>());
            if (!target) continue;
            Held held;
            held.target = *target;
            held.present = entry.contains("sha256");
            held.sha256 = entry.value("sha256", "");
            held.size = entry.value("size", uint64_t{0});
            held.time = entry.value("time", "");
            held.missing = entry.value("missing", "");
            manifest.programs.push_back(std::move(held));
        }
        return manifest;
    } catch (const Json::exception& error) {
        why = std::string("does not read: ") + error.what();
        return std::nullopt;
    }
}

// ---- Generations ---------------------------------------------------------------------

bool generationName(const std::string& name) {
    // 20270104T013044Z, then -N from 2 on.
    if (name.size() < 16 || name[8] != 'T' || name[15] != 'Z') return false;
    // Checks the shape alone, fourteen digits around the T; it does not check that they make a
    // real date.
    for (std::size_t i = 0; i < 15; ++i)
        if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
    if (name.size() == 16) return true;
    // One to six digits without a leading zero. The bound matters to takenBefore, which hands this
    // part to std::stoul: a longer number could be out of range and throw.
    return name[16] == '-' && name.size() > 17 && name.size() < 24 && name[17] != '0' &&
           name.find_first_not_of("0123456789", 17) == std::string::npos;
}

namespace {

// Generations in the order they were taken.
bool takenBefore(const std::string& a, const std::string& b) {
    // Both names must have passed generationName. The stamp has a fixed width, so comparing it as
    // text gives the order in time. The suffix is compared as a number, since as text "-10" would
    // come before "-2"; a bare name counts as 1.
    const auto suffix = [](const std::string& name) { return name.size() > 16 ? std::stoul(name.substr(17)) : 1ul; };
    const int stamp = a.compare(0, 16, b, 0, 16);
    return stamp != 0 ? stamp < 0 : suffix(a) < suffix(b);
}

}  // namespace

// Returns an empty path when the folder cannot be listed or holds no generation. The manifest's
// content is not looked at, so a generation marked incomplete can be the latest.
std::filesystem::path latestGeneration(const std::filesystem::path& machineFolder) {
    std::error_code ec;
    std::string latest;
    for (std::filesystem::directory_iterator it(machineFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = textOf(it->path().filename());
        // Kept apart from ec, which steers the loop: a manifest that cannot be examined skips one
        // entry and does not end the search.
        std::error_code kind;
        if (!generationName(name) || !std::filesystem::is_regular_file(it->path() / "manifest.json", kind)) continue;
        if (latest.empty() || takenBefore(latest, name)) latest = name;
    }
    return latest.empty() ? std::filesystem::path() : machineFolder / pathOf(latest);
}

std::filesystem::path newGeneration(const std::filesystem::path& machineFolder, const std::string& runTime,
                                    std::string& why) {
    std::error_code ec;
    std::filesystem::create_directories(machineFolder, ec);
    if (ec) {
        why = textOf(machineFolder) + " cannot be made: " + ec.message();
        return {};
    }
    for (unsigned n = 1; n < 1000; ++n) {
        const std::filesystem::path folder = machineFolder / (runTime + (n == 1 ? "" : "-" + std::to_string(n)));
        // Creating the folder is also the claim on the name. False without an error means that it
        // exists already, so the next suffix is tried: the bare stamp, then -2, up to -999.
        // Testing for existence first would let two runs with the same stamp settle on one folder.
        if (std::filesystem::create_directory(folder, ec)) return folder;
        if (ec) {
            why = textOf(folder) + " cannot be made: " + ec.message();
            return {};
        }
    }
    why = "no free generation name for " + runTime + " in " + textOf(machineFolder);
    return {};
}

// ---- What the last push left -----------------------------------------------------------

std::optional<Pushed> readPushed(const std::filesystem::path& machineFolder) {
    Bytes bytes;
    std::string why;
    // An absent file and one that does not parse give the same nullopt, and the reason is dropped.
    if (!readFile(machineFolder / "pushed.json", bytes, why)) return std::nullopt;
    try {
        const Json in = Json::parse(bytes.begin(), bytes.end());
        Pushed pushed;
        pushed.time = in.value("time", "");
        pushed.generation = in.value("generation", "");
        // The values fill the entry by position, so their order has to follow the order of the
        // fields. Keys that writePushed left out come back as empty strings.
        for (const auto& [name, entry] : in.at("programs").items())
            pushed.programs[name] = {entry.value("sha256", ""), entry.value("master_sha256", ""),
                                     entry.value("sent_sha256", ""), entry.value("sent_master_sha256", "")};
        return pushed;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

bool writePushed(const std::filesystem::path& machineFolder, const Pushed& pushed, std::string& why) {
    Json out;
    out["time"] = pushed.time;
    out["generation"] = pushed.generation;
    out["programs"] = Json::object();
    for (const auto& [name, entry] : pushed.programs) {
        Json program = {{"sha256", entry.sha256}, {"master_sha256", entry.masterSha256}};
        // The two sent hashes are written as a pair, decided by the first alone; a master hash
        // without it is not kept.
        if (!entry.sentSha256.empty()) {
            program["sent_sha256"] = entry.sentSha256;
            program["sent_master_sha256"] = entry.sentMasterSha256;
        }
        out["programs"][name] = program;
    }
    return writeFile(machineFolder / "pushed.json", out.dump(2) + "\n", why);
}

// ---- The journal ---------------------------------------------------------------------

bool appendJournal(const std::filesystem::path& dir, const Json& line, std::string& why) {
    // One lock for all threads of this process, whichever folder they write to. It does not hold
    // back another process; there the append mode places each write at the end of the file.
    static std::mutex lock;
    // Without indentation the dump has no line breaks, and those inside strings are escaped, so
    // one record is one line. Bytes that are not valid UTF-8 are replaced; by default the dump
    // would throw.
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const std::lock_guard hold(lock);
    const std::filesystem::path path = dir / "journal.jsonl";
#if defined(_WIN32)
    // Binary mode keeps the newline as one byte, where text mode would write a carriage return
    // before it.
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
#else
    // O_NOFOLLOW makes the open fail if journal.jsonl is itself a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
#endif
    if (fd < 0) {
        why = textOf(path) + " cannot be opened for appending: " + std::strerror(errno);
        return false;
    }
    bool ok = true;
#if defined(_WIN32)
    struct _stat64 status {};
    if (_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) ok = false;
    else ok = _write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    ok = _close(fd) == 0 && ok;
#else
    struct stat status {};
    // Asks about the open descriptor, not the name, so the answer holds for the very file that is
    // written to. The line goes out in one write, and a short count is reported as a failure.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) ok = false;
    else ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first so that it runs even when ok is already false; the other way round, a
    // failed write would leak the descriptor. Its own failure counts too.
    ok = ::close(fd) == 0 && ok;
#endif
    if (!ok) why = textOf(path) + " is not a regular file or cannot be written";
    return ok;
}

// ---- Times and names ---------------------------------------------------------------------

namespace {

std::tm utc() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &now);
#else
    // Fills the caller's structure, where plain gmtime would share one buffer among the threads.
    // The Windows call takes the same arguments in reverse order.
    gmtime_r(&now, &parts);
#endif
    return parts;
}

}  // namespace

std::string utcNow() {
    const std::tm parts = utc();
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string utcStamp() {
    const std::tm parts = utc();
    char text[32];
    // The form generationName accepts: 8 digits, T, 6 digits, Z, 16 characters in all. It has no
    // colons, which Windows does not allow in file names.
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Looked up once: the machines' threads all ask, and getpwuid is not safe
// from several threads at once.
std::string userName() {
    static const std::string name = [] {
        // The first variable that is set and not empty wins. The account database is asked after
        // these, and the result is empty if that gives nothing either.
        for (const char* variable : {"USER", "USERNAME", "LOGNAME"})
            if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return std::string(value);
#if !defined(_WIN32)
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr)
            return std::string(entry->pw_name);
#endif
        return std::string();
    }();
    return name;
}

std::string hostName() {
#if defined(_WIN32)
    if (const char* value = std::getenv("COMPUTERNAME"); value != nullptr) return value;
    return "";
#else
    char name[256] = {};
    // The last byte is held back and stays zero, so the name is terminated even if the system cuts
    // it.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
#endif
}

// ---- Masters ----------------------------------------------------------------------------

Masters listMasters(const std::filesystem::path& folder) {
    // A folder that cannot be listed gives an empty result and no error, the same as an empty
    // folder.
    Masters masters;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = textOf(it->path().filename());
        // Names with a leading dot are dropped without a trace, while other unusable entries, such
        // as a subfolder, are reported in ignored.
        if (name.empty() || name[0] == '.') continue;
        std::error_code kind;
        const auto target = targetOfFileName(name);
        if (!target || !std::filesystem::is_regular_file(it->path(), kind)) {
            masters.ignored.push_back(name);
            continue;
        }
        masters.files[name] = *target;
    }
    // Directory order is unspecified; sorting gives the same list each time.
    std::sort(masters.ignored.begin(), masters.ignored.end());
    return masters;
}

}  // namespace zel2cli::fleet
