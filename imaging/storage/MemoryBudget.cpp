/*
 * Turns budget text into bytes, picks the base the tile budgets come from (the environment setting
 * when it parses, else physical memory, else 1 GiB), and says whether the system is low on memory
 * from a reading kept in function statics and refreshed once 250 ms have passed.
 */
#include "imaging/storage/MemoryBudget.h"

#include "core/SystemMemory.h"

#include <charconv>
#include <chrono>
#include <cstdlib>

namespace memory_budget {

std::optional<std::int64_t> ParseBytes(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    int shift = 0;
    switch (text.back()) {
    case 'k':
    case 'K':
        shift = 10;
        break;
    case 'm':
    case 'M':
        shift = 20;
        break;
    case 'g':
    case 'G':
        shift = 30;
        break;
    default:
        break;
    }
    // The suffix is removed before parsing, so "K" alone leaves nothing and from_chars fails.
    if (shift != 0) {
        text.remove_suffix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The bound keeps value << shift at most 2^62: "4G" gives 4 << 30, "1.5G" stops at the dot and
    // fails, and "-3" is rejected as not positive.
    if (error != std::errc{} || end != text.data() + text.size() || value <= 0 ||
        value > (std::int64_t{1} << (62 - shift))) {
        return std::nullopt;
    }
    return value << shift;
}

std::int64_t BudgetBase() {
    if (const char* value = std::getenv("QUORDA_MEMORY_BUDGET"); value != nullptr) {
        if (const auto bytes = ParseBytes(value)) {
            return *bytes;
        }
    }
    const std::int64_t physical = core::PhysicalMemoryBytes();
    // A modest machine when the system does not say.
    return physical > 0 ? physical : std::int64_t{1} << 30;
}

namespace {

bool ReadMemoryLow() {
    const core::MemoryStatus status = core::ReadMemoryStatus();
    // A total of 16 GiB with 3 GiB available is low, since 12 < 16; an unknown total is never low.
    return status.total > 0 && status.available >= 0 && status.available * 4 < status.total;
}

} // namespace

bool SystemMemoryLow() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastRead{};
    static bool low = false;
    const Clock::time_point now = Clock::now();
    // A zero time point means never read, so the first call always reads.
    if (lastRead == Clock::time_point{} || now - lastRead > std::chrono::milliseconds(250)) {
        low = ReadMemoryLow();
        lastRead = now;
    }
    return low;
}

} // namespace memory_budget
