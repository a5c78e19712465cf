// The buffered stream against a plain memory stream as the model: random mixes of reads,
// writes and seeks must leave the same bytes and positions, and the buffer's own rules
// (block writes, put-back, seek errors) hold.
#include "net/BufferStream.h"
#include "core/Exception.h"
#include "core/MemoryStream.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Records the size of every write that reaches it, and can refuse bytes past a limit.
class RecordingStream : public core::MemoryStream {
public:
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        writes.push_back(count);
        if (limit >= 0) {
            count = std::max<std::int64_t>(0, std::min(count, limit - Position()));
        }
        return core::MemoryStream::Write(buffer, count);
    }
    std::vector<std::int64_t> writes;
    std::int64_t limit = -1;
};

TEST(BufferStream, ShortWritesReachTheUnderlyingStreamInWholeBuffers) {
    RecordingStream target;
    std::string expected;
    int flushes = 0;
    {
        TS_BufferStream buffered(target);
        buffered.OnFlushBuffer = [&](TS_BufferStream* sender) {
            EXPECT_EQ(sender, &buffered);
            ++flushes;
        };
        for (int line = 0; line < 2000; ++line) {
            std::string text(60, static_cast<char>('A' + line % 26));
            text += "\r\n";
            expected += text;
            ASSERT_EQ(buffered.Write(text.data(), 62), 62);
        }
        // Seeking to the current position neither flushes nor moves anything.
        EXPECT_EQ(buffered.Seek(0, core::SeekOrigin::Current), 2000 * 62);
        EXPECT_EQ(target.writes.size(), 3u);
    } // the destructor writes the rest
    const std::vector<std::int64_t> sizes = {32768, 32768, 32768, 2000 * 62 - 3 * 32768};
    EXPECT_EQ(target.writes, sizes);
    EXPECT_EQ(flushes, 4);
    EXPECT_EQ(target.ToString(), expected);
}

TEST(BufferStream, SizeCountsPendingBytes) {
    core::MemoryStream target;
    TS_BufferStream buffered(target);
    const std::string text = "pending bytes";
    buffered.Write(text.data(), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(buffered.Size(), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(buffered.Position(), static_cast<std::int64_t>(text.size()));
    buffered.Write("!", 1);
    buffered.SetPosition(0);
    EXPECT_EQ(target.ToString(), text + "!");
}

// Mixes reads, writes and seeks of random sizes (crossing buffer edges) and compares every
// result with a plain memory stream doing the same.
TEST(BufferStream, RandomOperationsMatchAPlainStream) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        core::MemoryStream model;
        core::MemoryStream target;
        TS_BufferStream buffered(target);
        std::vector<std::uint8_t> scratch(100000);
        std::vector<std::uint8_t> fromModel(100000);
        std::vector<std::uint8_t> fromBuffered(100000);
        for (int step = 0; step < 300; ++step) {
            // Sizes around the buffer size as well as small ones.
            const std::int64_t count =
                (random() % 4 == 0) ? 30000 + random() % 40000 : random() % 100;
            switch (random() % 6) {
            case 0:
            case 1: {
                for (std::int64_t i = 0; i < count; ++i) {
                    scratch[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(random());
                }
                ASSERT_EQ(buffered.Write(scratch.data(), count),
                          model.Write(scratch.data(), count));
                break;
            }
            case 2:
            case 3: {
                const auto got = buffered.Read(fromBuffered.data(), count);
                ASSERT_EQ(got, model.Read(fromModel.data(), count)) << "step " << step;
                ASSERT_TRUE(
                    std::equal(fromBuffered.begin(), fromBuffered.begin() + got, fromModel.begin()))
                    << "step " << step;
                break;
            }
            case 4: {
                const std::int64_t size = model.Size();
                const std::int64_t target = size == 0 ? 0 : random() % (size + 1);
                ASSERT_EQ(buffered.Seek(target, core::SeekOrigin::Beginning),
                          model.Seek(target, core::SeekOrigin::Beginning));
                break;
            }
            default: {
                const std::int64_t back = std::min<std::int64_t>(model.Position(), random() % 50);
                ASSERT_EQ(buffered.Seek(-back, core::SeekOrigin::Current),
                          model.Seek(-back, core::SeekOrigin::Current));
                // A positive offset from the end counts back from the end.
                if (random() % 3 == 0) {
                    const std::int64_t fromEnd =
                        std::min<std::int64_t>(model.Size(), random() % 50);
                    ASSERT_EQ(buffered.Seek(fromEnd, core::SeekOrigin::End),
                              model.Seek(-fromEnd, core::SeekOrigin::End));
                }
                break;
            }
            }
            ASSERT_EQ(buffered.Position(), model.Position()) << "step " << step;
        }
        buffered.SetPosition(0);
        EXPECT_EQ(target.ToString(), model.ToString());
    }
}

TEST(BufferStream, PutBack) {
    core::MemoryStream target(std::vector<std::uint8_t>{'a', 'b', 'c'});
    TS_BufferStream buffered(target);
    EXPECT_THROW(buffered.PutBack('x'), core::EStreamError) << "right after construction";

    std::uint8_t byte = 0;
    ASSERT_EQ(buffered.Read(&byte, 1), 1);
    EXPECT_EQ(byte, 'a');
    buffered.PutBack('z');
    std::uint8_t two[2] = {};
    ASSERT_EQ(buffered.Read(two, 2), 2);
    EXPECT_EQ(two[0], 'z');
    EXPECT_EQ(two[1], 'b');

    buffered.Seek(0, core::SeekOrigin::Beginning);
    try {
        buffered.PutBack('x');
        FAIL() << "put-back right after a seek";
    } catch (const core::EStreamError& error) {
        EXPECT_STREQ(error.what(), "PutBack overflow");
    }
    // Put-back never overwrites bytes that are waiting to be written.
    buffered.Write("q", 1);
    EXPECT_THROW(buffered.PutBack('x'), core::EStreamError);
}

TEST(BufferStream, ErrorsOfSeekAndShortWrites) {
    RecordingStream target;
    TS_BufferStream buffered(target);
    try {
        buffered.Seek(0, static_cast<core::SeekOrigin>(7));
        FAIL();
    } catch (const core::EStreamError&) {
        FAIL() << "not a stream error";
    } catch (const core::Exception& error) {
        EXPECT_STREQ(error.what(), "Invalid seek origin = 7");
    }

    // The underlying stream takes only 10 bytes: the flush fails.
    target.limit = 10;
    std::vector<std::uint8_t> data(40000, 'x');
    EXPECT_EQ(buffered.Write(data.data(), 40000), 32768) << "stops at the failed flush";
    buffered.Write(data.data(), 5);
    try {
        buffered.Seek(0, core::SeekOrigin::Beginning);
        FAIL();
    } catch (const core::EStreamError& error) {
        EXPECT_STREQ(error.what(), "Seek error");
    }
}

TEST(BufferStream, ReadsAfterAFullFlushComeFromTheUnderlyingStream) {
    // Writing exactly one buffer flushes it; the buffer still holds those bytes, and a read
    // that followed must not return them again.
    core::MemoryStream target;
    TS_BufferStream buffered(target);
    std::vector<std::uint8_t> data(32768, 'w');
    ASSERT_EQ(buffered.Write(data.data(), 32768), 32768);
    std::uint8_t byte = 0;
    EXPECT_EQ(buffered.Read(&byte, 1), 0) << "nothing lies after the end";
    EXPECT_EQ(buffered.Position(), 32768);
    // A read that hit the end leaves the buffer able to take writes.
    EXPECT_EQ(buffered.Write("tail", 4), 4);
    buffered.SetPosition(0);
    EXPECT_EQ(target.Size(), 32772);
}

} // namespace
