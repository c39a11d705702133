#include "report.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zelsim {

void reportLine(const std::string& line) {
    const std::string text = line + "\n";
#if defined(_WIN32)
    OutputDebugStringA(text.c_str());
    (void)!_write(2, text.data(), static_cast<unsigned>(text.size()));
#else
    (void)!::write(2, text.data(), text.size());
#endif
}

}  // namespace zelsim
