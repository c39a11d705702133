// Counts the heap allocations that code of one loaded module makes. The
// program's malloc family and operator new are interposed; each call is
// counted, while counting is on, when its return address lies in the module.
#pragma once

#include <cstddef>

namespace test {

// The base address of the module that holds code (dladdr).
const void* moduleOf(const void* code);

// Turns counting on for the module at base, from 0; stop() turns it off and
// gives the count.
void startCounting(const void* base);
std::size_t stopCounting();

template <class Calls>
std::size_t allocationsFrom(const void* base, Calls&& calls) {
    startCounting(base);
    calls();
    return stopCounting();
}

}  // namespace test
