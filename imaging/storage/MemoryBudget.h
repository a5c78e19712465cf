#pragma once
// The memory figures the tile cache of the union bitmap is bounded by.

#include <cstdint>
#include <optional>
#include <string_view>

namespace memory_budget {

// Bytes in a budget text: a decimal number with an optional K, M or G suffix (powers of
// 1024, either case). Nothing for anything else, zero, or a value beyond 2^62.
std::optional<std::int64_t> ParseBytes(std::string_view text);

// The memory the tile budgets are computed from: QUORDA_MEMORY_BUDGET when it is set and
// valid, otherwise the machine's total physical memory.
std::int64_t BudgetBase();

// True when the memory still available to the system is below a quarter of its total. The
// answer is re-read at most every quarter second.
bool SystemMemoryLow();

} // namespace memory_budget
