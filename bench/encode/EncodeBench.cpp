// Encodes 64 MiB of random data with TSkUUProcessor (base64) into a TS_BufferStream over a
// memory stream, and the same data with coreutils `base64` in the same run; prints MB/s of
// both and the ratio ours/coreutils (higher is better; the goal is at least 1.0).
//
// Usage: bench_encode [MiB]   (default 64)
#include "core/MemoryStream.h"
#include "net/BufferStream.h"
#include "net/UUProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// target is either a fresh memory stream (it grows while the encoder writes, paying the
// allocator's page faults and copies) or one that has held the output before (cleared,
// keeping its capacity), which measures the encoder and the buffer alone.
double EncodeOurs(const std::vector<std::uint8_t>& data, core::MemoryStream& target,
                  std::int64_t& outputSize) {
    core::MemoryStream input(data);
    target.SetSize(0);
    const auto start = Clock::now();
    {
        TS_BufferStream buffered(target);
        TSkUUProcessor encoder;
        encoder.InputStream = &input;
        encoder.OutputStream = &buffered;
        encoder.Encode();
    }
    const double seconds = Seconds(Clock::now() - start);
    outputSize = target.Size();
    return seconds;
}

double EncodeCoreutils(const std::filesystem::path& file) {
    const std::string command = "base64 '" + file.string() + "' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "coreutils base64 failed\n");
        std::exit(1);
    }
    return Seconds(Clock::now() - start);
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

    // Best of three for each, alternating, after one warm-up of each.
    std::int64_t outputSize = 0;
    core::MemoryStream reused;
    EncodeOurs(data, reused, outputSize);
    EncodeCoreutils(file);
    double fresh = 1e9;
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        core::MemoryStream target;
        fresh = std::min(fresh, EncodeOurs(data, target, outputSize));
        ours = std::min(ours, EncodeOurs(data, reused, outputSize));
        theirs = std::min(theirs, EncodeCoreutils(file));
    }
    std::filesystem::remove(file);

    const double megabytes = static_cast<double>(size) / 1e6;
    std::printf("input %zu MiB, base64 output %lld bytes\n", mebibytes,
                static_cast<long long>(outputSize));
    std::printf("TSkUUProcessor -> TS_BufferStream -> memory stream\n");
    std::printf("  memory stream with room:      %8.1f MB/s\n", megabytes / ours);
    std::printf("  fresh, growing memory stream: %8.1f MB/s\n", megabytes / fresh);
    std::printf("coreutils base64 > /dev/null:   %8.1f MB/s\n", megabytes / theirs);
    std::printf("ratio ours/coreutils (stream with room): %.2f (goal >= 1.0)\n", theirs / ours);
    std::printf("ratio ours/coreutils (fresh stream):     %.2f\n", theirs / fresh);
    return 0;
}
