#include "library.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include "bytes.hpp"
#include "travex_contract.h"

#ifndef ZEL2_BIN_TO_LIB
#define ZEL2_BIN_TO_LIB "../lib"
#endif

namespace fs = std::filesystem;

namespace zel2cli {
namespace {

#if defined(_WIN32)
constexpr const char* kTransportFile = "travex.dll";
constexpr const char* kSearch = "travex.dll from the DLL search";
constexpr const char* kLibraryFile = "zel2.dll";
constexpr const char* kHostFile = "zel2host.dll";
using Module = HMODULE;
#else
constexpr const char* kTransportFile = "libtravex.so";
constexpr const char* kSearch = "libtravex.so from the library search";
constexpr const char* kLibraryFile = "libzel2.so.0";
constexpr const char* kHostFile = "libzel2host.so.0";
using Module = void*;
#endif

constexpr const char* kFixes =
    "install the controller's transport, give --transport PATH, or try the simulator with --sim";
constexpr const char* kSimulatorFixes = "the simulator comes with the tool: reinstall it, or give --transport PATH";

bool onlyText = false;

// Where the transport comes from.
struct Source {
    enum Kind { File, Simulator, Search } kind = Search;
    fs::path path;     // File and Simulator: the file to load
    std::string from;  // what chose it: "--transport", "ZEL2_TRANSPORT", "--sim" ...
    std::string tried; // for the message
};

// A path as messages show it.
std::string shownPath(const fs::path& path) {
    try {
        return path.string();
    } catch (...) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }
}

[[noreturn]] void fail(const Source& source, const std::string& why) {
    const char* fixes = source.kind == Source::Simulator ? kSimulatorFixes : kFixes;
    throw TransportUnavailable("no transport: " + source.tried + ": " + why + "; " + fixes, source.tried);
}

[[noreturn]] void failLibrary(const std::string& why) {
    throw TransportUnavailable(std::string("the library ") + kLibraryFile + " cannot be loaded: " + why +
                                   "; reinstall zel2",
                               kLibraryFile);
}

[[noreturn]] void failHost(const std::string& why) {
    throw TransportUnavailable(std::string("the transfer layer ") + kHostFile + " cannot be loaded: " + why +
                                   "; reinstall zel2",
                               kHostFile);
}

// The tool's own file: the simulator and, on Windows, the library are found from it.
fs::path ownFile() {
#if defined(_WIN32)
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name);
        }
        name.resize(name.size() * 2);
    }
#else
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
#endif
}

// Where the simulator installed with the tool may be, the first that exists
// being the one. Installed: ${libdir}/zel2/sim from ${bindir} (Linux), or
// sim\ beside bin\ (Windows, the zip); the build tree has sim/ beside cli/.
std::vector<fs::path> simulatorPlaces() {
    const fs::path folder = ownFile().parent_path();
    if (folder.empty()) return {};
#if defined(_WIN32)
    return {(folder / ".." / "sim" / "travex.dll").lexically_normal()};
#else
    return {(folder / ZEL2_BIN_TO_LIB / "zel2" / "sim" / "libtravex.so").lexically_normal(),
            (folder / ".." / "sim" / "libtravex.so").lexically_normal()};
#endif
}

Source simulator(const std::string& from) {
    Source source{Source::Simulator, {}, from, ""};
    const std::vector<fs::path> places = simulatorPlaces();
    std::string looked;
    for (const fs::path& place : places) {
        std::error_code ec;
        if (fs::is_regular_file(place, ec)) {
            source.path = place;
            source.tried = "the simulator \"" + shownPath(place) + "\" (" + from + ")";
            return source;
        }
        looked += (looked.empty() ? "" : " or ") + ("\"" + shownPath(place) + "\"");
    }
    source.tried = "the simulator installed with the tool (" + from + ")";
    fail(source, looked.empty() ? "the tool's own folder is not known" : "it is not at " + looked);
}

Source file(const std::string& path, const std::string& from) {
    std::error_code ec;
    // Made absolute, so that a bare name is the file named, never a library search.
    const fs::path absolute = fs::absolute(fs::path(path), ec).lexically_normal();
    Source source{Source::File, ec ? fs::path(path) : absolute, from, ""};
    source.tried = "\"" + shownPath(source.path) + "\" (" + from + ")";
    return source;
}

Source chosen() {
    if (onlyText) return simulator("for a command that sends nothing");
    const TransportChoice& choice = transportChoice();
    if (choice.simulator) return simulator("--sim");
    if (!choice.path.empty()) return file(choice.path, "--transport");
    const char* variable = std::getenv("ZEL2_TRANSPORT");
    if (variable != nullptr && *variable != '\0') {
        if (std::string(variable) == "sim") return simulator("ZEL2_TRANSPORT=sim");
        return file(variable, "ZEL2_TRANSPORT");
    }
    return Source{Source::Search, {}, "", kSearch};
}

void checkFile(const Source& source) {
    if (source.kind == Source::Search) return;
    std::error_code ec;
    const fs::file_status status = fs::status(source.path, ec);
    if (!fs::exists(status)) fail(source, "there is no such file");
    if (fs::is_directory(status)) fail(source, "it is a folder, not a library");
}

// The five transport functions, from the transport contract's table. On
// Windows the transport exports them by ordinal only, as the library imports
// them.
struct Operation {
    const char* name;
    unsigned ordinal;
};
#define ZEL2_OPERATION(constant, name, ordinal) {#name, ordinal},
constexpr Operation kOperations[] = {TRAVEX_OPERATIONS(ZEL2_OPERATION)};
#undef ZEL2_OPERATION

#if defined(_WIN32)

bool named(const fs::path& path, const wchar_t* name) {
    return CompareStringOrdinal(path.filename().c_str(), -1, name, -1, TRUE) == CSTR_EQUAL;
}

// The machine a PE file is built for, or 0 when it does not read as one.
unsigned machineOf(const fs::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    const auto readAt = [handle](LONG offset, void* into, DWORD bytes) {
        DWORD got = 0;
        return SetFilePointer(handle, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
               ReadFile(handle, into, bytes, &got, nullptr) && got == bytes;
    };
    unsigned machine = 0;
    uint8_t dos[64];
    if (readAt(0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z') {
        const uint32_t at = zelsim::Request(dos).u32(60);  // e_lfanew: where the PE header begins
        uint8_t header[6];
        if (at > 0 && at < (1u << 24) && readAt(static_cast<LONG>(at), header, sizeof header) && header[0] == 'P' && header[1] == 'E' && header[2] == 0 &&
            header[3] == 0)
            machine = zelsim::Request(header).u16(4);
    }
    CloseHandle(handle);
    return machine;
}

std::string loadError(DWORD error, const Source& source) {
    constexpr unsigned kOwnMachine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    const std::string code = " (error " + std::to_string(error) + ")";
    if (error == ERROR_BAD_EXE_FORMAT && source.kind != Source::Search) {
        const unsigned machine = machineOf(source.path);
        const std::string own = sizeof(void*) == 8 ? "64-bit" : "32-bit";
        if (machine == IMAGE_FILE_MACHINE_I386 || machine == IMAGE_FILE_MACHINE_AMD64) {
            if (machine != kOwnMachine)
                return std::string("it is a ") + (machine == IMAGE_FILE_MACHINE_I386 ? "32-bit" : "64-bit") +
                       " DLL, and this zel2.exe is " + own + ": it needs the transport of its own bitness" + code;
        }
        return "it is not a Windows DLL" + code;
    }
    if (error == ERROR_BAD_EXE_FORMAT) return "the one found is not a DLL of this tool's bitness" + code;
    if (error == ERROR_MOD_NOT_FOUND)
        return std::string(source.kind == Source::Search ? "it is not found" : "a DLL it needs is not found") + code;
    return "it cannot be loaded" + code;
}

Module openTransport(const Source& source) {
    checkFile(source);
    if (source.kind != Source::Search && !named(source.path, L"travex.dll"))
        fail(source, "its file is named \"" + shownPath(source.path.filename()) +
                         "\": the library binds only to a transport named travex.dll");
    Module module = source.kind == Source::Search
                        ? LoadLibraryW(L"travex.dll")
                        : LoadLibraryExW(source.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) fail(source, loadError(GetLastError(), source));
    std::string missing;
    for (const Operation& operation : kOperations)
        if (GetProcAddress(module, MAKEINTRESOURCEA(operation.ordinal)) == nullptr)
            missing += (missing.empty() ? "" : ", ") + (std::string(operation.name) + " (ordinal " +
                                                        std::to_string(operation.ordinal) + ")");
    if (!missing.empty()) fail(source, "it lacks the transport's " + missing);
    return module;
}

Module openLibrary(Module transport) {
    const fs::path folder = ownFile().parent_path();
    if (folder.empty()) failLibrary("the tool's own folder is not known");
    const fs::path path = folder / "zel2.dll";
    Module library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr)
        failLibrary("\"" + shownPath(path) + "\" (error " + std::to_string(GetLastError()) + ")");
    if (GetModuleHandleW(L"travex.dll") != transport)
        failLibrary("it is bound to another travex.dll than the one loaded");
    return library;
}

// The layer from the library's folder; it imports zel2.dll, which the loader
// finds already loaded under that name.
Module openHost(Module library) {
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
        length = GetModuleFileNameW(library, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) failHost("the library's own folder is not known");
        if (length < name.size()) break;
        name.resize(name.size() * 2);
    }
    name.resize(length);
    const fs::path path = fs::path(name).parent_path() / kHostFile;
    Module host = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (host == nullptr) failHost("\"" + shownPath(path) + "\" (error " + std::to_string(GetLastError()) + ")");
    if (GetModuleHandleW(L"zel2.dll") != library) failHost("it is bound to another zel2.dll than the one loaded");
    return host;
}

void* symbol(Module library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}

#else

// The object's SONAME, from its dynamic section; false when it has none.
bool sonameOf(void* handle, std::string& soname) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
    uintptr_t strings = 0;
    uintptr_t offset = 0;
    bool found = false;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB) strings = entry->d_un.d_ptr;
        if (entry->d_tag == DT_SONAME) {
            offset = entry->d_un.d_val;
            found = true;
        }
    }
    if (!found || strings == 0) return false;
    // The loader moves the section's addresses to where the object lies when
    // the section is writable; where it is not, they are still relative to it.
    if (strings < map->l_addr) strings += map->l_addr;
    soname = reinterpret_cast<const char*>(strings + offset);
    return true;
}

// The loaded object that holds an address.
const link_map* objectOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (address == nullptr || dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return nullptr;
    return map;
}

const link_map* objectOfHandle(void* handle) {
    link_map* map = nullptr;
    return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// The loader's reason, without the file's name in front when the message names it already.
std::string loaderError(const std::string& name = "") {
    const char* why = dlerror();
    std::string text = why != nullptr ? why : "unknown";
    if (!name.empty() && text.rfind(name + ": ", 0) == 0) text.erase(0, name.size() + 2);
    return text;
}

Module openTransport(const Source& source) {
    checkFile(source);
    dlerror();
    const std::string target = source.kind == Source::Search ? kTransportFile : source.path.string();
    Module module = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) fail(source, loaderError(source.kind == Source::Search ? "" : target));
    // The library names libtravex.so as its need; the loader takes an object
    // already loaded for it only under that SONAME, and would search for
    // another one otherwise.
    std::string soname;
    if (!sonameOf(module, soname))
        fail(source, "it has no SONAME: the library binds only to a transport whose SONAME is libtravex.so");
    if (soname != kTransportFile)
        fail(source, "its SONAME is \"" + soname + "\": the library binds only to a transport whose SONAME is " +
                         "libtravex.so");
    const link_map* own = objectOfHandle(module);
    std::string missing;
    for (const Operation& operation : kOperations)
        if (objectOf(dlsym(module, operation.name)) != own)
            missing += (missing.empty() ? "" : ", ") + std::string(operation.name);
    if (!missing.empty()) fail(source, "it lacks the transport's " + missing);
    // The build's link-time stand-in (cmake/travex-link) has the SONAME and the
    // five operations, and every operation fails: its mark tells it apart.
    if (objectOf(dlsym(module, "zel2_link_stand_in")) == own)
        fail(source, "this is the link-time stand-in, not a transport: it only lets a host link against the "
                     "library, and every request through it fails");
    return module;
}

Module openLibrary(Module transport) {
    dlerror();
    // By its SONAME: the run path names the library's folder, or the loader's own path holds it.
    Module library = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) failLibrary(loaderError());
    const link_map* bound = objectOf(dlsym(library, "travex_send"));
    if (bound != objectOfHandle(transport))
        failLibrary("it is bound to " + (bound != nullptr ? "\"" + std::string(bound->l_name) + "\"" : "no transport") +
                    ", not to the transport loaded");
    return library;
}

// The layer from the folder the library was loaded from, by its full path;
// its need libzel2.so.0 is the library already loaded under that SONAME.
Module openHost(Module library) {
    const link_map* own = objectOfHandle(library);
    if (own == nullptr || own->l_name == nullptr || own->l_name[0] == '\0') failHost("the library's own folder is not known");
    const fs::path path = fs::path(own->l_name).parent_path() / kHostFile;
    dlerror();
    Module host = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (host == nullptr) failHost(loaderError(path.string()));
    const link_map* bound = objectOf(dlsym(host, "ReadIden"));
    if (bound != own)
        failHost("it is bound to " + (bound != nullptr ? "\"" + std::string(bound->l_name) + "\"" : "no library") +
                 ", not to the library loaded");
    return host;
}

void* symbol(Module library, const char* name) { return dlsym(library, name); }

#endif

template <typename Function>
void resolve(Module library, Function& slot, const char* name) {
    void* address = symbol(library, name);
    if (address == nullptr) failLibrary(std::string("it lacks the export ") + name);
    slot = reinterpret_cast<Function>(address);
}

struct Tables {
    Exports zel;
    HostExports host;
};

Tables load() {
    const Source source = chosen();
#if defined(_WIN32)
    // A DLL that cannot be loaded is reported here, never in a message box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
#endif
    const Module transport = openTransport(source);
    const Module library = openLibrary(transport);
    Tables tables{};
#define ZEL2_EXPORT(name) resolve(library, tables.zel.name, #name);
#include "zel2_exports.inc"
#undef ZEL2_EXPORT
    const Module layer = openHost(library);
#define ZEL2HOST_RESOLVE(name)                                                                     \
    if (void* address = symbol(layer, #name); address != nullptr)                                 \
        tables.host.name = reinterpret_cast<decltype(tables.host.name)>(address);                 \
    else                                                                                           \
        failHost("it lacks the function " #name);
    ZEL2HOST_FUNCTIONS(ZEL2HOST_RESOLVE)
#undef ZEL2HOST_RESOLVE
    // All three stay loaded until the process ends.
    return tables;
}

}  // namespace

TransportChoice& transportChoice() {
    static TransportChoice choice;
    return choice;
}

void sendNothing() { onlyText = true; }

namespace {

bool verboseCalls = false;
const Tables* loadedTables = nullptr;

// One argument as -v shows it: numbers in decimal, a text in quotes, other
// addresses as such.
template <typename T>
void showArgument(std::string& line, T value) {
    if constexpr (std::is_same_v<T, const char*>) {
        // A name or a path the call reads.
        line += value == nullptr ? std::string("null") : "\"" + std::string(value) + "\"";
    } else if constexpr (std::is_pointer_v<T>) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", static_cast<const void*>(value));
        line += value == nullptr ? "null" : text;
    } else {
        line += std::to_string(value);
    }
}

// The loaded table a stand-in calls through.
const Exports& loaded(const Exports*) { return loadedTables->zel; }
const HostExports& loaded(const HostExports*) { return loadedTables->host; }

template <typename Table, typename Function>
struct Logged;

// A stand-in for one function of a table: writes its name, arguments and result.
template <typename Table, typename Result, typename... Arguments>
struct Logged<Table, Result(ZEL_CALL*)(Arguments...)> {
    template <Result(ZEL_CALL* Table::*member)(Arguments...), const char* name>
    static Result ZEL_CALL call(Arguments... arguments) {
        std::string line = std::string("zel2: call ") + name + "(";
        bool first = true;
        ((line += first ? "" : ", ", first = false, showArgument(line, arguments)), ...);
        const Result result = (loaded(static_cast<const Table*>(nullptr)).*member)(arguments...);
        line += ") = ";
        showArgument(line, result);
        std::fprintf(stderr, "%s\n", line.c_str());
        return result;
    }
};

namespace names {
#define ZEL2_EXPORT(name) constexpr char name[] = #name;
#include "zel2_exports.inc"
#undef ZEL2_EXPORT
constexpr char Zel2HostDownload[] = "Zel2HostDownload";
constexpr char Zel2HostUpload[] = "Zel2HostUpload";
constexpr char Zel2HostRecover[] = "Zel2HostRecover";
}  // namespace names

Tables logged() {
    Tables tables = *loadedTables;
#define ZEL2_EXPORT(name) tables.zel.name = &Logged<Exports, decltype(&::name)>::call<&Exports::name, names::name>;
#include "zel2_exports.inc"
#undef ZEL2_EXPORT
    // The tool's own use of the status text is no call worth showing.
    tables.zel.ZelStatusText = loadedTables->zel.ZelStatusText;
    // The layer's transfers are; the calls it makes of the library are its own.
#define ZEL2HOST_LOGGED(name) tables.host.name = &Logged<HostExports, decltype(&::name)>::call<&HostExports::name, names::name>;
    ZEL2HOST_LOGGED(Zel2HostDownload)
    ZEL2HOST_LOGGED(Zel2HostUpload)
    ZEL2HOST_LOGGED(Zel2HostRecover)
#undef ZEL2HOST_LOGGED
    return tables;
}

const Tables& tables() {
    static const Tables table = load();
    if (!verboseCalls) return table;
    loadedTables = &table;
    static const Tables wrapped = logged();
    return wrapped;
}

}  // namespace

void setVerbose(bool verbose) { verboseCalls = verbose; }

const Exports& zel() { return tables().zel; }

const HostExports& host() { return tables().host; }

}  // namespace zel2cli
