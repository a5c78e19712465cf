#pragma once
// Encoder of attachment data into lines of base64 (MIME) or UU text.
//
// Each line carries at most 45 input bytes (60 characters) and ends with CR LF. Neither method
// writes "begin"/"end" lines; UU output closes with a line holding only the back-quote.

#include "core/Component.h"
#include "core/Events.h"

#include <array>
#include <string>

namespace core {
class Stream;
}

enum class UUMethods { uuMime, uuCode };

class TSkUUProcessor : public core::Component {
public:
    explicit TSkUUProcessor(QObject* owner = nullptr);

    // Encodes all of InputStream (from its start) into OutputStream. On every exit, also after
    // a stream error, the output is rewound and OnEndEncode fires.
    void Encode();
    // Copies the current method's 64 output characters into the alphabet.
    void LoadAlphabet();

    UUMethods Method() const { return method_; }
    void SetMethod(UUMethods method) { method_ = method; }

    core::Stream* InputStream = nullptr;  // not owned
    core::Stream* OutputStream = nullptr; // not owned

    core::NotifyEvent OnBeginEncode;
    core::NotifyEvent OnEndEncode;
    core::NotifyEvent OnBeginDecode; // kept for completeness; nothing decodes here
    core::NotifyEvent OnEndDecode;

    // The bytes of one input piece and the characters of one output line.
    static constexpr int BytesPerLine = 45;
    // Length character, 60 characters, CR LF.
    static constexpr int MaxLineLength = 1 + BytesPerLine / 3 * 4 + 2;

private:
    void EncodeAll();

    UUMethods method_ = UUMethods::uuMime;
    std::array<char, 64> alphabet_{};
    // Two output characters for every 12-bit value, built from the alphabet.
    std::array<char, 2 * 4096> pairs_{};
    std::string line_;
};
