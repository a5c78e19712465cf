/*
 * Reads the system's memory figures: total physical memory from sysconf page counts, and total and
 * available memory from /proc/meminfo.
 */
#include "core/SystemMemory.h"

#include <unistd.h>

#include <fstream>
#include <string>

namespace core {

std::int64_t PhysicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // If either query fails, the result is 0.
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return std::int64_t{pages} * pageSize;
}

MemoryStatus ReadMemoryStatus() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::int64_t value = 0;
    std::string unit;
    MemoryStatus status;
    // Each line is read as key, number and rest, with getline discarding the unit. The values are
    // in kB, hence the factor of 1024. An unreadable file leaves the defaults.
    while (meminfo >> key >> value) {
        std::getline(meminfo, unit);
        if (key == "MemTotal:") {
            status.total = value * 1024;
        } else if (key == "MemAvailable:") {
            status.available = value * 1024;
        }
    }
    return status;
}

} // namespace core
