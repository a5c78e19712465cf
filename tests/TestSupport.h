#pragma once
// Helpers shared by the tests of every folder.

#include "core/Exception.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plix::test {

// Routes ShowMessage/ShowException into a list instead of a modal box.
void InstallMessageCapture();
// Messages shown since the last call of TakeMessages, oldest first.
std::vector<std::string> TakeMessages();

// The source tree (for fixtures) and a fresh, empty temporary folder removed on destruction.
std::filesystem::path SourceDir();

// Runs body and returns the message of the exception of type E it raised ("" when none);
// exceptions of other types pass through.
template <typename E = core::Exception, typename Body> std::string MessageOf(Body&& body) {
    try {
        body();
    } catch (const E& error) {
        return error.what();
    }
    return {};
}

// Sets environment variables (or, for a null value, removes them) for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : ScopedEnv({name}, value) {}
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv({name}, value.c_str()) {}
    ScopedEnv(std::initializer_list<const char*> names, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The descriptors this process has open.
int OpenDescriptors();

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace plix::test
