#pragma once
// Helpers shared by the tests of every folder.

#include "core/Exception.h"

#include <filesystem>
#include <string>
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
