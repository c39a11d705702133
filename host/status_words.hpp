// The words for the layer's own status codes (ZH_ERR_*): one table, which
// Zel2HostStatusText reads and the command-line tool compiles, so that it can
// explain a code without loading the layer.
#pragma once

#include "zel2host.h"

namespace zel2host {

// The layer's words for code, or null when code is none of the layer's.
const char* layerCodeText(StatusCode code) noexcept;

}  // namespace zel2host
