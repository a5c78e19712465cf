// Encodes 64 MiB of random data with TSkUUProcessor (base64) into a TS_BufferStream over a
// memory stream, and the same data with coreutils `base64` in the same run; prints MB/s of
// both and the ratio ours/coreutils (higher is better; the goal is at least 1.0).
//
// Speeds are given per CPU second (this process's CPU time for ours, the child's user and
// system time for coreutils), which stays comparable on a busy machine, and per wall-clock
// second. The memory stream is measured two ways: one that already has room for the output
// (the encoder and the buffer alone), and a fresh one that grows while it is written (adding
// the allocator's page faults and copies).
//
// Usage: bench_encode [MiB]   (default 64)
#include "core/MemoryStream.h"
#include "net/BufferStream.h"
#include "net/UUProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Timing {
    double wall = 1e9;
    double cpu = 1e9;
    void Keep(double wallSeconds, double cpuSeconds) {
        wall = std::min(wall, wallSeconds);
        cpu = std::min(cpu, cpuSeconds);
    }
};

double WallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ProcessCpuNow() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ChildrenCpuNow() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void EncodeOurs(const std::vector<std::uint8_t>& data, core::MemoryStream& target, Timing& timing) {
    core::MemoryStream input(data);
    target.SetSize(0);
    const double wall = WallNow();
    const double cpu = ProcessCpuNow();
    {
        TS_BufferStream buffered(target);
        TSkUUProcessor encoder;
        encoder.InputStream = &input;
        encoder.OutputStream = &buffered;
        encoder.Encode();
    }
    timing.Keep(WallNow() - wall, ProcessCpuNow() - cpu);
}

// coreutils base64 on the file, its output to /dev/null, without a shell in between.
void EncodeCoreutils(const std::filesystem::path& file, Timing& timing) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = "base64";
    std::string path = file.string();
    char* arguments[] = {program.data(), path.data(), nullptr};
    const double wall = WallNow();
    const double cpu = ChildrenCpuNow();
    pid_t child = 0;
    int status = 0;
    if (posix_spawnp(&child, "base64", &actions, nullptr, arguments, environ) != 0 ||
        waitpid(child, &status, 0) != child || status != 0) {
        std::fprintf(stderr, "coreutils base64 failed\n");
        std::exit(1);
    }
    timing.Keep(WallNow() - wall, ChildrenCpuNow() - cpu);
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::size_t size = mebibytes << 20;
    std::vector<std::uint8_t> data(size);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto value = random();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&value), 8, data.data() + i);
    }
    const auto file = std::filesystem::temp_directory_path() /
                      ("plix-bench-encode-" + std::to_string(getpid()) + ".bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));

    // One warm-up of each, then the best of five rounds, alternating.
    Timing warmUp;
    core::MemoryStream reused;
    EncodeOurs(data, reused, warmUp);
    EncodeCoreutils(file, warmUp);
    Timing ours;
    Timing fresh;
    Timing theirs;
    for (int round = 0; round < 5; ++round) {
        core::MemoryStream target;
        EncodeOurs(data, target, fresh);
        EncodeOurs(data, reused, ours);
        EncodeCoreutils(file, theirs);
    }
    std::filesystem::remove(file);

    const double megabytes = static_cast<double>(size) / 1e6;
    std::printf("input %zu MiB, base64 output %lld bytes\n", mebibytes,
                static_cast<long long>(reused.Size()));
    std::printf("%-44s %10s %10s\n", "MB/s", "per CPU s", "per wall s");
    const auto row = [&](const char* name, const Timing& timing) {
        std::printf("%-44s %10.1f %10.1f\n", name, megabytes / timing.cpu, megabytes / timing.wall);
    };
    row("TSkUUProcessor, stream with room", ours);
    row("TSkUUProcessor, fresh growing stream", fresh);
    row("coreutils base64 > /dev/null", theirs);
    std::printf("ratio ours/coreutils, stream with room: %.2f per CPU s, %.2f per wall s "
                "(goal >= 1.0)\n",
                theirs.cpu / ours.cpu, theirs.wall / ours.wall);
    std::printf("ratio ours/coreutils, fresh stream:     %.2f per CPU s, %.2f per wall s\n",
                theirs.cpu / fresh.cpu, theirs.wall / fresh.wall);
    return 0;
}
