// The file designation lives in the core now; this name stays for the
// transfer drivers until they include it from there.
#pragma once

#include "core/designation.hpp"
