// The mail text rules checked against Python's readers: quoted-printable lines decode back
// (quopri) and stay within 76 characters, encoded words decode back (email.header) and stay
// within 75 characters, on random lines and names of many lengths.
#include "net/MimeText.h"
#include "core/MemoryStream.h"
#include "tests/TestSupport.h"

#include <QProcess>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

namespace {

// Binary mode keeps every byte as written, with no newline translation.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a Python snippet with the given files as arguments.
void RunPython(const char* script, const std::vector<std::filesystem::path>& files) {
    // Under `-c`, the file paths that follow become sys.argv[1], sys.argv[2] and so on in the
    // script.
    QStringList arguments = {"-c", script};
    for (const auto& file : files) {
        arguments << QString::fromStdString(file.string());
    }
    QProcess python;
    // The interpreter is taken from the fixed path /usr/bin/python3.
    python.start("/usr/bin/python3", arguments);
    // An ASSERT here leaves only this helper. The caller goes on, and its check of the output file
    // then fails.
    ASSERT_TRUE(python.waitForFinished(30000));
    // A nonzero exit shows Python's error output in the failure message.
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

TEST(MimeText, QuotedPrintableDecodesBackAndKeepsLinesShort) {
    std::mt19937 random(11);
    core::StringList lines;
    // These are characters that need care: '=' must be escaped, space and tab may not end a line,
    // '.' is tested at the start of a line, and the last two are bytes of 0x80 and above.
    const std::string tricky = "= \t.\x80\xff";
    // 73 to 78 sit around the 76-character line limit, 150 to 152 around two lines, and 999 and
    // 3000 make many soft breaks.
    for (int length : {0, 1, 2, 73, 74, 75, 76, 77, 78, 150, 151, 152, 999, 3000}) {
        for (int variant = 0; variant < 4; ++variant) {
            std::string line;
            for (int i = 0; i < length; ++i) {
                // Mostly text, some characters that need escaping, blanks near the ends.
                const unsigned pick = random() % 10;
                line += pick < 7 ? static_cast<char>('a' + random() % 26)
                                 : tricky[random() % tricky.size()];
            }
            // Variant 1 ends in a blank and variant 2 starts with a dot. Variants 0 and 3 stay
            // random.
            if (variant == 1 && !line.empty()) {
                line.back() = ' ';
            }
            if (variant == 2 && !line.empty()) {
                line.front() = '.';
            }
            lines.Add(line);
        }
    }
    // One input line can become several encoded lines, joined by soft breaks.
    const core::StringList encoded = mime::QuotedPrintable(lines);
    std::string text;
    for (const auto& line : encoded) {
        EXPECT_LE(line.size(), 76u);
        for (const char c : line) {
            // `c` is a plain char here. The next assertion checks each byte as unsigned, so bytes
            // of 0x80 and above fail there.
            ASSERT_TRUE(c >= 33 || c == ' ' || c == '\t') << "control character on the wire";
            ASSERT_LT(static_cast<unsigned char>(c), 0x80);
        }
        EXPECT_FALSE(line.ends_with(" ") || line.ends_with("\t")) << "blank at a line end";
        // The lines are joined with CRLF, as they would go out on the wire, before Python decodes
        // them.
        text += line + "\r\n";
    }
    plix::test::TempDir dir;
    std::ofstream(dir / "qp", std::ios::binary) << text;
    // The file named in argv[1] is decoded with quopri, and the result is written raw to the file
    // named in argv[2].
    RunPython("import quopri, sys, pathlib\n"
              "pathlib.Path(sys.argv[2]).write_bytes("
              "quopri.decodestring(pathlib.Path(sys.argv[1]).read_bytes()))",
              {dir / "qp", dir / "decoded"});
    EXPECT_TRUE(ReadAll(dir / "decoded") == lines.Text());
}

TEST(MimeText, EncodedWordsDecodeBack) {
    // Characters of one to four UTF-8 bytes, so that words are cut at every kind of edge.
    const std::vector<std::string> pieces = {"a", " ", "é", "中", "文", "𝄞", "—", "?", "=", "_"};
    std::mt19937 random(5);
    std::vector<std::string> values;
    // Lengths count characters, not bytes. One to four bytes each make the byte lengths vary.
    for (int length : {1, 2, 14, 15, 16, 44, 45, 46, 100, 400}) {
        std::string value;
        for (int i = 0; i < length; ++i) {
            value += pieces[random() % pieces.size()];
        }
        values.push_back(value);
    }
    plix::test::TempDir dir;
    std::string encoded;
    std::string expected;
    for (const auto& value : values) {
        const std::string words = mime::EncodedWords(value);
        std::size_t start = 0;
        // Encoded words are folded with CRLF and a space. Each folded piece must fit in 75
        // characters.
        while (start < words.size()) {
            auto end = words.find("\r\n ", start);
            end = end == std::string::npos ? words.size() : end;
            EXPECT_LE(end - start, 75u);
            // Skipping 3 steps over the CRLF and the space that folded the line.
            start = end + 3;
        }
        EXPECT_TRUE(mime::IsAscii(words));
        // A blank line separates the values, so Python can split them apart again.
        encoded += words + "\n\n";
        expected += value + "\n";
    }
    std::ofstream(dir / "words", std::ios::binary) << encoded;
    // Python decodes each item and joins its words back together. `[:-1]` drops the empty item
    // left after the last separator.
    RunPython("import sys, pathlib\n"
              "from email.header import decode_header, make_header\n"
              "items = pathlib.Path(sys.argv[1]).read_text().split('\\n\\n')[:-1]\n"
              "out = ''.join(str(make_header(decode_header(i))) + '\\n' for i in items)\n"
              "pathlib.Path(sys.argv[2]).write_bytes(out.encode('utf-8'))",
              {dir / "words", dir / "decoded"});
    EXPECT_EQ(ReadAll(dir / "decoded"), expected);

    // An empty value gives no words. Plain ASCII subjects and entries pass unchanged. For a
    // non-ASCII name, only the name is encoded and the address is kept as written.
    EXPECT_EQ(mime::EncodedWords(""), "");
    EXPECT_EQ(mime::UnstructuredValue("Plain subject"), "Plain subject");
    EXPECT_EQ(mime::EntryValue("Name <a@b.c>"), "Name <a@b.c>");
    EXPECT_TRUE(mime::EntryValue("名 <a@b.c>").ends_with("?= <a@b.c>"));
}

TEST(MimeText, AddressLinesFoldOnlyWhenTooLong) {
    core::StringList few = {"a@example.com", "Name <b@example.com>"};
    // When the short line fits, the addresses are joined by a comma with no space.
    EXPECT_EQ(mime::AddressLine("To", few), "To: a@example.com,Name <b@example.com>");
    core::StringList many;
    // 80 addresses make the line far too long for one line.
    for (int i = 0; i < 80; ++i) {
        many.Add("recipient" + std::to_string(i) + "@example.com");
    }
    const std::string line = mime::AddressLine("To", many);
    std::size_t start = 0;
    int pieces = 0;
    while (start < line.size()) {
        auto end = line.find("\r\n ", start);
        end = end == std::string::npos ? line.size() : end;
        EXPECT_LE(end - start, mime::MaxLineOctets);
        start = end + 3;
        ++pieces;
    }
    // 80 pieces for 80 addresses means that, once the line has to fold, every address goes on its
    // own line.
    EXPECT_EQ(pieces, 80);
}

} // namespace
