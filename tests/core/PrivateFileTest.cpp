// The library's private files: the directory they go to, and the reason a failed read or
// write leaves behind.

#include "core/PrivateFile.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using plix::test::OpenDescriptors;
using plix::test::ScopedEnv;

} // namespace

TEST(PrivateFile, SwapDirectoryComesFromTheEnvironment) {
    struct Case {
        const char* name;
        const char* swapDir;
        const char* tmpDir;
        const char* expected;
    };
    // A nullptr unsets the variable. The expected column shows the lookup order: the swap
    // variable, then TMPDIR, then /var/tmp. Trailing slashes are stripped unless the path is the
    // root alone.
    const Case cases[] = {
        {"QUORDA_SWAP_DIR first", "/srv/swap", "/scratch", "/srv/swap"},
        {"then TMPDIR", nullptr, "/scratch", "/scratch"},
        {"empty values count as unset", "", "", "/var/tmp"},
        {"else /var/tmp, on disk", nullptr, nullptr, "/var/tmp"},
        {"trailing slashes dropped", "/srv/swap//", nullptr, "/srv/swap"},
        {"the root stays", "/", nullptr, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv swapDir("QUORDA_SWAP_DIR", c.swapDir);
        const ScopedEnv tmpDir("TMPDIR", c.tmpDir);
        EXPECT_EQ(core::PrivateFile::TemporaryDirectory(), c.expected);
    }
}

// One descriptor per file; a read past the end and a write the system refuses leave their
// reason.
TEST(PrivateFile, OneDescriptorAndTheReasonOfAFailure) {
    plix::test::TempDir folder;
    const std::string name = (folder / "file").string();
    // Counting open descriptors before and after shows that the file holds exactly one while it is
    // open and none once it is destroyed.
    const int before = OpenDescriptors();
    auto file = core::PrivateFile::CreateExclusive(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    EXPECT_EQ(core::PrivateFile::CreateExclusive(name), nullptr); // never an existing file
    EXPECT_EQ(file->LastError(), 0);

    std::array<char, 64> bytes{};
    ASSERT_EQ(file->Write(bytes.data(), 16), 16);
    file->SetPosition(0);
    // Only 16 bytes were written, so asking for 64 returns 16 and records EIO as the reason for
    // the short read.
    EXPECT_EQ(file->Read(bytes.data(), 64), 16);
    EXPECT_EQ(file->LastError(), EIO);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the file size limit raises SIGXFSZ, whose default action ends the process; with
    // the signal ignored, the write fails with EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // With the limit at 32 bytes and the write starting at offset 16, only 32 - 16 = 16 of the 64
    // bytes fit.
    limited.rlim_cur = 32;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    file->SetPosition(16);
    const std::int64_t written = file->Write(bytes.data(), 64);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(written, 16);
    EXPECT_EQ(file->LastError(), EFBIG);

    file.reset();
    EXPECT_EQ(OpenDescriptors(), before);
    // The file does not outlive its object: after the reset it can no longer be found by name.
    EXPECT_FALSE(core::PrivateFile::Exists(name));
}
