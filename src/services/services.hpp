// The services that the transfer drivers call, as internal entry points: the
// exports wrap these, so that a driver's call stays inside the library.
#pragma once

#include <cstdint>

#include "zel2.h"

namespace zel {

// ZelDeleteFile.
StatusCode deleteProgram(LinkHandle link, uint32_t program) noexcept;

// ReadBloc; buffer holds at least 121 bytes.
StatusCode readBlock(LinkHandle link, uint32_t program, uint16_t address1, uint16_t address2, char* buffer) noexcept;

}  // namespace zel
