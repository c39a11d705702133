// One line to whoever watches the process: standard error in one write, so
// that lines of several threads never interleave, and on Windows the debug
// output too, for hosts without a console.
#pragma once

#include <string>

namespace zelsim {

void reportLine(const std::string& line);

}  // namespace zelsim
