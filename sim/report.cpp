#include "report.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zelsim {

void reportLine(const std::string& line) {
    const std::string text = line + "\n";
#if defined(_WIN32)
    OutputDebugStringA(text.c_str());
    // The handle, not the runtime's descriptor 2, whose text mode may write a
    // line in parts.
    DWORD written = 0;
    (void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
    (void)!::write(2, text.data(), text.size());
#endif
}

}  // namespace zelsim
