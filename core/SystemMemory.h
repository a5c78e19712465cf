#pragma once
// What the system says about its memory.

#include <cstdint>

namespace core {

// Total physical memory in bytes; 0 when the system does not say.
std::int64_t PhysicalMemoryBytes();

// Total memory and the memory still available to new work, in bytes; available is -1 when the
// system does not say.
struct MemoryStatus {
    std::int64_t total = 0;
    std::int64_t available = -1;
};
MemoryStatus ReadMemoryStatus();

} // namespace core
