/*
 * Runs a private Xvfb as a child process and learns its display by reading what Xvfb writes to a
 * pipe named by -displayfd. The constructor's outcome is either display_ set or error_ set. The
 * destructor terminates and reaps the child whenever a process id was obtained, including after a
 * timeout.
 */
#include "tests/viewer/XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace plix::test {

XvfbServer::XvfbServer() {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) {
        error_ = "cannot make a pipe";
        return;
    }
    // The write end's descriptor number goes to Xvfb as text. pipe() sets no close-on-exec flag,
    // so the child inherits this descriptor under the same number.
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> words = {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                      "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps only the write end. Its stdout and stderr go to /dev/null so Xvfb output
    // stays out of the test log.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end; otherwise, if Xvfb exits, read() would never see end
    // of file and the loop would wait for the full deadline.
    close(fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(fds[0]);
        error_ = "cannot start Xvfb (is the xvfb package installed?)";
        return;
    }
    // Xvfb writes the display number and a newline once it accepts connections.
    std::string number;
    // The 20-second budget is checked in 200 ms poll slices, so a silent Xvfb costs at most about
    // 20.2 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fds[0], POLLIN, 0};
        if (poll(&wait, 1, 200) <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t got = read(fds[0], &c, 1);
        if (got <= 0) {
            break; // Xvfb ended
        }
        if (c == '\n') {
            display_ = ":" + number;
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (display_.empty()) {
        error_ = "Xvfb did not report a display";
    }
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Retrying on EINTR makes sure the child is actually reaped and not left as a zombie.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace plix::test
