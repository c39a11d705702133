// The library as the tool loads it at run time: first the transport the user
// chose, then the library installed with the tool, which binds to the
// transport already loaded, then the transfer layer from the library's
// folder, which binds to the library already loaded. Every export is reached
// through one table made from the header's own prototypes:
// zel().ReadIden(link, &record), host().Zel2HostDownload(...).
#pragma once

#include <stdexcept>
#include <string>

#include "zel2.h"
#include "zel2host.h"

namespace zel2cli {

// One member per export, of the type the header declares; the names come from
// the export lists (zel2_exports.inc, made at configure time).
struct Exports {
#define ZEL2_EXPORT(name) decltype(&::name) name;
#include "zel2_exports.inc"
#undef ZEL2_EXPORT
};

// The transfer layer's functions (zel2host.h), one member each.
#define ZEL2HOST_FUNCTIONS(X)                                                                                  \
    X(Zel2HostOptionsInit) X(Zel2HostTransferInit) X(Zel2HostDownload) X(Zel2HostUpload) X(Zel2HostRecover)    \
    X(Zel2HostCancel) X(Zel2HostHoldsToken) X(Zel2HostStatusText) X(Zel2HostWriteFile) X(Zel2HostVersion)
struct HostExports {
#define ZEL2HOST_MEMBER(name) decltype(&::name) name;
    ZEL2HOST_FUNCTIONS(ZEL2HOST_MEMBER)
#undef ZEL2HOST_MEMBER
};

// The transport named on the command line. Neither set: ZEL2_TRANSPORT, a
// path or the word sim; without it the platform's library search.
struct TransportChoice {
    std::string path;        // --transport PATH
    bool simulator = false;  // --sim
};
TransportChoice& transportChoice();

// For a command that sends nothing (status): the library is loaded against
// the simulator installed with the tool, whatever transport is chosen. Called
// before the first zel().
void sendNothing();

// With verbose set before the first zel(), every call is written to standard
// error with its arguments and its result (-v).
void setVerbose(bool verbose);

// The exports, loaded at the first call. Throws TransportUnavailable when the
// transport or the library cannot be loaded; once loaded it never throws.
const Exports& zel();
// The transfer layer's functions, loaded with the library (the same rules as zel()).
const HostExports& host();

// Why nothing can be loaded: what() is the whole message for standard error
// (without the "zel2: " in front), tried what was tried.
class TransportUnavailable : public std::runtime_error {
public:
    TransportUnavailable(const std::string& message, std::string tried)
        : std::runtime_error(message), tried_(std::move(tried)) {}
    const std::string& tried() const { return tried_; }

private:
    std::string tried_;
};

}  // namespace zel2cli
