#pragma once
// Sets GIFLoadCorrupted for the lifetime of a test scope and restores it afterwards.

#include "gif/GifImage.h"

namespace plix::test {

class CorruptedSetting {
public:
    explicit CorruptedSetting(bool value) : saved_(GIFLoadCorrupted) { GIFLoadCorrupted = value; }
    ~CorruptedSetting() { GIFLoadCorrupted = saved_; }
    CorruptedSetting(const CorruptedSetting&) = delete;
    CorruptedSetting& operator=(const CorruptedSetting&) = delete;

private:
    bool saved_;
};

} // namespace plix::test
