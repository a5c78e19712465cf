#pragma once
// The scheduling priority of the calling thread, as a niceness: -20 is the most favoured, 19
// the least. Each thread has its own niceness here; a new thread starts with its creator's.

namespace core {

inline constexpr int kHighestNiceness = -20;
inline constexpr int kLowestNiceness = 19;

int CurrentThreadNiceness();

// Sets the calling thread's niceness, clamped to -20..19. Lowering the priority is always
// allowed; raising it needs the right to do so (CAP_SYS_NICE, or a high enough RLIMIT_NICE).
// Without that right the niceness stays as it is and the result is false.
bool SetCurrentThreadNiceness(int niceness);

} // namespace core
