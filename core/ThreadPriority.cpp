#include "core/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace core {

// With PRIO_PROCESS and 0, the calls name the calling thread, not its whole process: the
// niceness is kept per thread.

int CurrentThreadNiceness() {
    errno = 0;
    const int niceness = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? niceness : 0;
}

bool SetCurrentThreadNiceness(int niceness) {
    return setpriority(PRIO_PROCESS, 0, std::clamp(niceness, kHighestNiceness, kLowestNiceness)) ==
           0;
}

} // namespace core
