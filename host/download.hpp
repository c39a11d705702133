// The layer's downloads and the recovery of transfers a process left behind.
#pragma once

#include "session.hpp"

namespace zel2host {

StatusCode download(LinkHandle link, const Zel2HostTransfer& transfer, Session& session);
StatusCode recover(LinkHandle link, Session& session);
StatusCode upload(LinkHandle link, const Zel2HostTransfer& transfer, Session& session);

// The transfer the host gave, as much of it as its size says, over the defaults.
Zel2HostTransfer takeTransfer(const Zel2HostTransfer* given);

}  // namespace zel2host
