// The C interface: every export catches what the layer throws and reports it
// as a code, and none runs from inside one of the layer's callbacks.
#include <cstring>
#include <exception>
#include <new>

#include "download.hpp"
#include "files.hpp"
#include "session.hpp"
#include "status_words.hpp"
#include "zel2host.h"

using namespace zel2host;

namespace {

// Each transfer export hands its work to guarded, which refuses calls from inside a callback,
// builds the Session, runs the body and delivers the session's outcome to the caller along with
// the returned code. The bodies only check that a transfer was given and copy it through
// takeTransfer before the layer sees it. The remaining exports need no session: they prepare the
// caller's structures, raise the cancel token, look up texts or write a file. The structures carry
// their own size, which is read before anything behind it is used.
constexpr const char* kTokens[] = {
    "",         "verified", "unverified",   "unchanged", "nothing_stored", "stored_despite_error", "stored_differs",
    "restored", "deleted",  "partial_kept", "unknown"};
// The table is indexed by the holds value, so a new value needs its word at the same position.
// This checks only the number of words, not their order.
static_assert(std::size(kTokens) == ZH_HOLDS_UNKNOWN + 1);

// Runs one call of the layer: refused from inside a callback, and nothing
// thrown gets out.
template <class Body>
StatusCode guarded(const Zel2HostOptions* options, Zel2HostOutcome* outcome, Body body) {
    if (inCallback()) {
        // An outcome whose size covers no more than the size field has no room for a message. The
        // session is made without the caller's options, and the body never runs.
        if (outcome != nullptr && outcome->size > sizeof(uint32_t)) {
            Session session(nullptr);
            setText(session.outcome.message, "a transfer cannot start from inside one of the layer's callbacks");
            session.deliver(ZH_ERR_REENTERED, outcome);
        }
        return ZH_ERR_REENTERED;
    }
    // The outer try covers what the inner one cannot: the making of the session, the delivery, a
    // throw while the failure message is built, and anything not derived from std::exception.
    try {
        Session session(options);
        StatusCode result = 0;
        try {
            result = body(session);
        } catch (const std::exception& error) {
            // Once the stage is past the backup, data may have reached the controller, so the
            // result says unsettled and the holdings become unknown. Up to then it counts as a
            // local failure.
            const bool sent = session.outcome.stage > ZH_STAGE_BACKUP;
            result = sent ? ZH_ERR_NOT_SETTLED : ZEL_ERR_LOCAL_FILE;
            if (sent) session.outcome.holds = ZH_HOLDS_UNKNOWN;
            setText(session.outcome.message, std::string("the layer failed: ") + error.what());
        }
        session.deliver(result, outcome);
        return result;
    } catch (...) {
        return ZEL_ERR_LOCAL_FILE;
    }
}

}  // namespace

extern "C" {

// Clears the whole structure, so it has to run before the caller sets fields of its own.
ZEL2HOST_API void ZEL_CALL Zel2HostOptionsInit(Zel2HostOptions* options) {
    if (options == nullptr) return;
    std::memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    options->absentStatus = 0x20;
    options->keepBackups = 10;
}

ZEL2HOST_API void ZEL_CALL Zel2HostTransferInit(Zel2HostTransfer* transfer) {
    if (transfer == nullptr) return;
    std::memset(transfer, 0, sizeof *transfer);
    transfer->size = sizeof *transfer;
}

ZEL2HOST_API StatusCode ZEL_CALL Zel2HostDownload(LinkHandle link, const Zel2HostTransfer* transfer,
                                                  const Zel2HostOptions* options, Zel2HostOutcome* outcome) {
    return guarded(options, outcome, [&](Session& session) -> StatusCode {
        // The size must cover its own field and at least four bytes more. The null test comes
        // first because the size is read through the pointer.
        if (transfer == nullptr || transfer->size < sizeof(uint32_t) * 2) {
            setText(session.outcome.message, "no transfer given");
            return ZEL_ERR_ARGUMENT;
        }
        return download(link, takeTransfer(transfer), session);
    });
}

ZEL2HOST_API StatusCode ZEL_CALL Zel2HostUpload(LinkHandle link, const Zel2HostTransfer* transfer,
                                                const Zel2HostOptions* options, Zel2HostOutcome* outcome) {
    return guarded(options, outcome, [&](Session& session) -> StatusCode {
        if (transfer == nullptr || transfer->size < sizeof(uint32_t) * 2) {
            setText(session.outcome.message, "no transfer given");
            return ZEL_ERR_ARGUMENT;
        }
        return upload(link, takeTransfer(transfer), session);
    });
}

ZEL2HOST_API StatusCode ZEL_CALL Zel2HostRecover(LinkHandle link, const Zel2HostOptions* options,
                                                 Zel2HostOutcome* outcome) {
    // No transfer is needed here: what to settle comes from the records that earlier downloads
    // left behind.
    return guarded(options, outcome, [&](Session& session) { return recover(link, session); });
}

ZEL2HOST_API void ZEL_CALL Zel2HostCancel(Zel2HostCancelToken* token, int32_t level) {
    if (token == nullptr) return;
    // 0 makes the token ready for the next transfer; otherwise a stop only
    // grows, so that a milder request does not undo a stronger one.
    // The token is the caller's plain memory, shared by the threads that
    // stop and the one that transfers: every access to it is atomic.
    if (level <= 0) {
        __atomic_store_n(&token->level, 0, __ATOMIC_SEQ_CST);
        return;
    }
    int32_t now = __atomic_load_n(&token->level, __ATOMIC_SEQ_CST);
    // A failed exchange reloads now, so the test is made again against what another thread stored.
    // With 1 stored, a request for 2 wins; a late request for 1 then finds 2 and stops.
    while (level > now &&
           !__atomic_compare_exchange_n(&token->level, &now, level, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
}

ZEL2HOST_API const char* ZEL_CALL Zel2HostHoldsToken(uint32_t holds) {
    // The words are literals that the caller must not free. A value beyond the table gives an
    // empty string.
    return holds < std::size(kTokens) ? kTokens[holds] : "";
}

ZEL2HOST_API uint16_t ZEL_CALL Zel2HostStatusText(StatusCode code, char* text, uint16_t size) {
    if (const char* words = layerCodeText(code)) {
        const std::size_t length = std::strlen(words);
        if (text != nullptr && size > 0) {
            // Cuts the text to leave room for the final 0, yet the full length is returned: a 10
            // byte text and a size of 8 copy 7 bytes and return 10. A null text just asks for the
            // length.
            const std::size_t take = length < size ? length : size - 1u;
            std::memcpy(text, words, take);
            text[take] = 0;
        }
        return static_cast<uint16_t>(length);
    }
    return ZelStatusText(code, text, size);
}

ZEL2HOST_API StatusCode ZEL_CALL Zel2HostWriteFile(const char* path, const uint8_t* data, uint32_t size, char* why,
                                                   uint32_t whySize) {
    try {
        std::string reason;
        StatusCode result = 0;
        // Null data is accepted with size 0, which writes an empty file.
        if (path == nullptr || (data == nullptr && size != 0)) {
            reason = "no path or no data";
            result = ZEL_ERR_LOCAL_FILE;
        } else if (!writeAtomically(path, std::span<const uint8_t>(data, size), reason)) {
            result = ZEL_ERR_LOCAL_FILE;
        }
        // Success empties the reason, so a text from an earlier call does not linger.
        if (why != nullptr && whySize > 0) setText(why, whySize, result == 0 ? std::string() : reason);
        return result;
    } catch (...) {
        if (why != nullptr && whySize > 0) setText(why, whySize, "out of memory");
        return ZEL_ERR_LOCAL_FILE;
    }
}

ZEL2HOST_API uint32_t ZEL_CALL Zel2HostVersion(void) {
    // One byte each for minor and patch, so 1.2.3 becomes 0x010203. A minor or patch above 255
    // would run into the field above it.
    return static_cast<uint32_t>(ZEL2_VERSION_MAJOR) << 16 | ZEL2_VERSION_MINOR << 8 | ZEL2_VERSION_PATCH;
}

}  // extern "C"
