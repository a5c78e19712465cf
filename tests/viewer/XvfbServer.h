#pragma once
// A private X server for tests that need a real display: Xvfb on the first free display
// number (it picks the number itself and reports it), stopped by its process id when the
// object goes away.

#include <string>
#include <sys/types.h>

namespace plix::test {

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when the server could not be started (Error() says why).
    const std::string& Display() const { return display_; }
    const std::string& Error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

} // namespace plix::test
