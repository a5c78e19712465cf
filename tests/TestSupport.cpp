/*
 * Helpers the tests share, each kept separate from the others. One collects every message the
 * application would show into a list guarded by a mutex, which TakeMessages drains. Another finds
 * the source tree through an environment variable, with a built-in fallback. The rest create a
 * randomly named temporary folder, override environment variables and put them back, and count the
 * process's open descriptors. Nothing is captured until InstallMessageCapture has installed the
 * sink.
 */
#include "tests/TestSupport.h"

#include "core/Application.h"

#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>

namespace plix::test {
namespace {
// The lock lets the sink and TakeMessages run on different threads without racing on the shared
// list.
std::mutex captureMutex;
std::vector<std::string> captured;
} // namespace

void InstallMessageCapture() {
    core::Application::SetMessageSink([](const std::string& text) {
        const std::lock_guard lock(captureMutex);
        captured.push_back(text);
    });
}

std::vector<std::string> TakeMessages() {
    const std::lock_guard lock(captureMutex);
    // std::exchange hands back the collected list and leaves an empty one in its place, so each
    // message is returned by exactly one call.
    return std::exchange(captured, {});
}

std::filesystem::path SourceDir() {
    // When set, the environment variable takes precedence over the compiled-in fallback path.
    if (const char* dir = std::getenv("PLIX_SOURCE_DIR")) {
        return dir;
    }
    return PLIX_SOURCE_DIR_FALLBACK;
}

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto base = std::filesystem::temp_directory_path();
    // The name is random, so a clash is unlikely. create_directory returns false when the name
    // already exists, and the loop then tries a new number. If 100 tries in a row fail, the
    // constructor throws and no TempDir exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("plix-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing. A folder that cannot be removed
    // is left behind silently.
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::initializer_list<const char*> names, const char* value) {
    for (const char* name : names) {
        const char* old = std::getenv(name);
        // The old value, or nullopt when the variable was unset, is saved before it is changed.
        // This lets the destructor tell "was unset" apart from "was empty".
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
}

ScopedEnv::~ScopedEnv() {
    // Restoring in reverse order lets a name listed twice end with its original value. With names
    // {A, A}, the first entry saves the original value and the second saves the new one. Going in
    // reverse sets the new value first and then the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

int OpenDescriptors() {
    int count = 0;
    // Each entry of /proc/self/fd is one open descriptor, so this works on Linux only.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

} // namespace plix::test
