/*
 * Searches a short constant table for a status code and returns a pointer to the matching string
 * literal, or null when no row has it, so a caller has nothing to free but must test the pointer
 * before printing it.
 */
#include "status_words.hpp"

namespace zel2host {
namespace {

struct LayerCode {
    StatusCode code;
    const char* text;
};

constexpr LayerCode kLayerCodes[] = {
    {ZH_ERR_EARLIER_UNKNOWN, "the controller's earlier copy could not be read: nothing was sent"},
    {ZH_ERR_STOPPED, "stopped on request"},
    {ZH_ERR_DIFFERS, "the transfer went through, but the target reads back differently"},
    {ZH_ERR_REENTERED, "a transfer cannot start from inside one of the layer's callbacks"},
    {ZH_ERR_STATE, "the state folder (backups, intent records) cannot be written"},
    {ZH_ERR_NOT_SETTLED, "the transfer failed and what the controller holds is not known"},
};

}  // namespace

const char* layerCodeText(StatusCode code) noexcept {
    for (const LayerCode& entry : kLayerCodes)
        if (entry.code == code) return entry.text;
    return nullptr;
}

}  // namespace zel2host
