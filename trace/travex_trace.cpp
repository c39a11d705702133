// The tracing transport: a transport library of its own that loads the real
// one, forwards every call to it unchanged and writes the exchange trace of
// each call. Put in front of a real link, it shows which bytes went over it.
// Settings come from the environment at the first call:
//   ZEL2_TRACE_TARGET  the real transport: a path, or sim for the simulator in
//                      ../sim/ from this library's own folder, where the
//                      build, an install and the Windows zip keep it; on
//                      Windows the default is travex-real.dll beside this DLL
//   ZEL2_TRACE         the trace: a file (lines are appended), "-" for
//                      standard error; the default is standard error, on
//                      Windows the debug output
//   ZEL2_TRACE_TIME    1: each line begins with when its operation began
//                      and how long it took
//   ZEL2_TRACE_MAX, ZEL2_TRACE_KEEP, ZEL2_TRACE_KEEP_FAULTS
//                      bound a trace file by rotation (exchange_trace.hpp)
// The target is loaded at the first call (never while the loader holds its
// lock). When it cannot be, every call fails with kNoTarget and the reason
// is reported once.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "exchange_trace.hpp"
#include "report.hpp"
#include "travex_contract.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using namespace zelsim;

enum TracerResult : uint16_t {
    kNoTarget = 0x8100,    // the real transport is missing or unusable
    kBadSetting = 0x8101,  // a setting does not read, or the trace cannot be written
};

using Send = TravexOperation;
using SendTimeout = TravexTimedOperation;

struct Target {
    Send send = nullptr;
    Send receive = nullptr;
    SendTimeout receiveTimeout = nullptr;
    SendTimeout sendTimeout = nullptr;
    Send sendLong = nullptr;
};

struct Tracer {
    Target target;
    std::unique_ptr<ExchangeTrace> trace;
    uint16_t refusal = 0;  // every call's result when not 0
};

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

#if defined(_WIN32)
std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring converted(size > 0 ? static_cast<std::size_t>(size) : 1u, L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, converted.data(), size);
    converted.resize(converted.size() - 1);
    return converted;
}

std::string narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string converted(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, converted.data(), size, nullptr, nullptr);
    converted.resize(converted.size() - 1);
    return converted;
}

// The path of name beside this DLL, or empty when this DLL's own path is not
// to be had. Wide, so that a folder of any name and length serves.
std::wstring besideSelf(const wchar_t* name) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&travex_send), &self))
        return {};
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    return path.substr(0, slash + 1) + name;
}

template <typename Function>
Function resolve(HMODULE module, int ordinal) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

bool load(const std::wstring& path, Target& target, std::string& problem) {
    // Its own dependencies are looked for beside it, as when it stood here;
    // the system allows that for an absolute path only.
    const bool absolute = (path.size() > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
                          path.rfind(L"\\\\", 0) == 0 || path.rfind(L"//", 0) == 0;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, absolute ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (module == nullptr) {
        problem = "the real transport \"" + narrow(path) + "\" cannot be loaded (error " +
                  std::to_string(GetLastError()) + ")";
        return false;
    }
    target.send = resolve<Send>(module, TRAVEX_SEND);
    target.receive = resolve<Send>(module, TRAVEX_RECEIVE);
    target.receiveTimeout = resolve<SendTimeout>(module, TRAVEX_RECEIVE_TIMEOUT);
    target.sendTimeout = resolve<SendTimeout>(module, TRAVEX_SEND_TIMEOUT);
    target.sendLong = resolve<Send>(module, TRAVEX_SEND_LONG);
    return true;
}
#else
// A file's path from this library's own folder.
std::string besideSelf(const char* name) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&travex_send), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string self = info.dli_fname;
    const std::size_t slash = self.find_last_of('/');
    if (slash == std::string::npos) return {};
    return self.substr(0, slash + 1) + name;
}

template <typename Function>
Function resolve(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

bool load(const std::string& path, Target& target, std::string& problem) {
    // Its own calls of the five names bind inside it, not back to the tracer.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (library == nullptr) {
        const char* why = dlerror();
        problem = "the real transport \"" + path + "\" cannot be loaded: " + (why != nullptr ? why : "unknown");
        return false;
    }
    target.send = resolve<Send>(library, "travex_send");
    target.receive = resolve<Send>(library, "travex_receive");
    target.receiveTimeout = resolve<SendTimeout>(library, "travex_receive_timeout");
    target.sendTimeout = resolve<SendTimeout>(library, "travex_send_timeout");
    target.sendLong = resolve<Send>(library, "travex_send_long");
    return true;
}
#endif

Tracer start() {
    Tracer tracer;
    std::string problem;
    const char* time = setting("ZEL2_TRACE_TIME");
    if (time != nullptr && std::string(time) != "0" && std::string(time) != "1") {
        problem = std::string("ZEL2_TRACE_TIME=\"") + time + "\" does not read: 0 or 1";
        tracer.refusal = kBadSetting;
    }
    if (!tracer.refusal) {
        const char* file = setting("ZEL2_TRACE");
#if defined(_WIN32)
        const std::string sink = file != nullptr ? file : "debug";
#else
        const std::string sink = file != nullptr ? file : "-";
#endif
        tracer.trace = ExchangeTrace::open(sink, time != nullptr && time[0] == '1', problem);
        if (!tracer.trace) tracer.refusal = kBadSetting;
    }
    if (!tracer.refusal) {
        const char* named = setting("ZEL2_TRACE_TARGET");
#if defined(_WIN32)
        // Never a bare name, which the system would look for in the current
        // folder among others.
        const bool simulator = named != nullptr && std::string(named) == "sim";
        const std::wstring path = simulator         ? besideSelf(L"..\\sim\\travex.dll")
                                  : named != nullptr ? wide(named)
                                                     : besideSelf(L"travex-real.dll");
        const std::string shown = narrow(path);
        if (path.empty()) problem = "the tracer's own folder is not known, so set ZEL2_TRACE_TARGET";
#else
        const bool simulator = named != nullptr && std::string(named) == "sim";
        const std::string path = simulator ? besideSelf("../sim/libtravex.so") : named != nullptr ? named : "";
        const std::string& shown = path;
        if (named == nullptr) problem = "ZEL2_TRACE_TARGET does not name the real transport";
        else if (path.empty()) problem = "the tracer's own folder is not known, so ZEL2_TRACE_TARGET=sim finds nothing";
#endif
        Target& target = tracer.target;
        if (!path.empty() && load(path, target, problem)) {
            if (!target.send || !target.receive || !target.receiveTimeout || !target.sendTimeout || !target.sendLong)
                problem = "the real transport \"" + shown + "\" lacks some of the five operations";
            else if (target.send == &travex_send)
                problem = "ZEL2_TRACE_TARGET \"" + shown + "\" is the tracer itself";
        }
        if (!problem.empty()) tracer.refusal = kNoTarget;
    }
    if (tracer.refusal) {
        tracer.trace.reset();
        reportLine("zel2 tracer: " + problem + "; every call fails with " + std::to_string(tracer.refusal));
    }
    return tracer;
}

Tracer& tracer() {
    static Tracer tracer = start();
    return tracer;
}

template <typename Call>
uint16_t traceSend(uint32_t link, void* record, Operation operation, std::optional<uint32_t> timeout, Call call) {
    Tracer& state = tracer();
    if (state.refusal) return state.refusal;
    std::string request;
    try {
        request = requestField(record, sendRoom(operation));
    } catch (...) {
    }
    const Began began = Began::now();
    const uint16_t result = call(state.target);
    try {
        state.trace->sent(link, operation, timeout, request, result, began);
    } catch (...) {
    }
    return result;
}

template <typename Call>
uint16_t traceReceive(uint32_t link, void* record, Operation operation, std::optional<uint32_t> timeout, Call call) {
    Tracer& state = tracer();
    if (state.refusal) return state.refusal;
    const Began began = Began::now();
    const uint16_t result = call(state.target);
    try {
        state.trace->received(link, operation, timeout, record, result, began);
    } catch (...) {
    }
    return result;
}

// Nothing thrown may cross into the caller; the start alone can throw.
template <typename Call>
uint16_t guarded(Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return kNoTarget;
    }
}

}  // namespace

extern "C" uint16_t TRAVEX_CALL travex_send(uint32_t link, void* record) {
    return guarded([&] {
        return traceSend(link, record, Operation::send, std::nullopt,
                         [&](const Target& target) { return target.send(link, record); });
    });
}

extern "C" uint16_t TRAVEX_CALL travex_receive(uint32_t link, void* record) {
    return guarded([&] {
        return traceReceive(link, record, Operation::receive, std::nullopt,
                            [&](const Target& target) { return target.receive(link, record); });
    });
}

extern "C" uint16_t TRAVEX_CALL travex_receive_timeout(uint32_t link, void* record, uint32_t timeout) {
    return guarded([&] {
        return traceReceive(link, record, Operation::receiveTimeout, timeout,
                            [&](const Target& target) { return target.receiveTimeout(link, record, timeout); });
    });
}

extern "C" uint16_t TRAVEX_CALL travex_send_timeout(uint32_t link, void* record, uint32_t timeout) {
    return guarded([&] {
        return traceSend(link, record, Operation::sendTimeout, timeout,
                         [&](const Target& target) { return target.sendTimeout(link, record, timeout); });
    });
}

extern "C" uint16_t TRAVEX_CALL travex_send_long(uint32_t link, void* record) {
    return guarded([&] {
        return traceSend(link, record, Operation::sendLong, std::nullopt,
                         [&](const Target& target) { return target.sendLong(link, record); });
    });
}
