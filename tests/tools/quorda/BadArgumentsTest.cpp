// Every command's wrong command lines and failed jobs in one table: one line on stderr that
// begins "quorda: ", nothing on stdout, the exit code of the row, and no output file left.
// The help text lists every command of the table.

#include "tools/quorda/Commands.h"

#include "tests/TestSupport.h"
#include "tests/tools/quorda/RunQuorda.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using quorda_test::Quorda;
using quorda_test::Result;

} // namespace

// Two layer files are packed first because some rows need a real layer file, and another needs a
// file that is no picture. The picture also serves as a file that is no layer file.
TEST(Quorda, BadArgumentsFailWithOneLineAndTheirExitCode) {
    const plix::test::TempDir folder;
    // A 20 x 10 picture, a layer file of it and one of two layers.
    const std::string picture = (folder / "p.png").string();
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(qRgb(200, 100, 50));
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    const std::string one = (folder / "one.qvl").string();
    const std::string two = (folder / "two.qvl").string();
    // These packs must succeed, or the rows built on one and two would fail for the wrong reason.
    ASSERT_EQ(Quorda({"pack", one, picture}).code, quorda::kExitOk);
    ASSERT_EQ(Quorda({"pack", two, picture, picture}).code, quorda::kExitOk);
    // The file missing is never created. The files out and qvl are the output names that every row
    // must leave absent.
    const std::string missing = (folder / "none.png").string();
    const std::string out = (folder / "out.png").string();
    const std::string qvl = (folder / "out.qvl").string();

    // Each row has a trace name, the full command line, the expected exit code, and a piece of
    // text that stderr must contain.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int code;
        std::string mentions; // a part of the line, when the row needs one
    };
    // Order matters within a row's command: "thumbnail without width" names the missing file yet
    // expects 2, so the width is checked before the file is opened. Seeds of 20 or 10 on the 20 x
    // 10 picture fall one past the last column or row and give 1, because the bounds are known
    // only once the picture is loaded.
    const Case cases[] = {
        {"unknown command", {"draw"}, 2, "unknown command draw"},
        {"info without file", {"info"}, 2, ""},
        {"info of two files", {"info", picture, picture}, 2, ""},
        {"info of a missing file", {"info", missing}, 1, missing},
        {"thumbnail without width", {"thumbnail", missing, out}, 2, ""},
        {"thumbnail with a bad width", {"thumbnail", missing, out, "--width", "0"}, 2, ""},
        {"thumbnail width past 65535", {"thumbnail", picture, out, "--width", "65536"}, 2, ""},
        {"thumbnail width without number", {"thumbnail", picture, out, "--width"}, 2, ""},
        {"thumbnail unknown option", {"thumbnail", picture, out, "--fast"}, 2, "--fast"},
        {"thumbnail of a missing file", {"thumbnail", missing, out, "--width", "10"}, 1, missing},
        {"pack depth 16", {"pack", qvl, "--depth", "16", picture}, 2, "--depth"},
        {"pack without pictures", {"pack", qvl}, 2, ""},
        {"pack unknown option", {"pack", qvl, "--fast", picture}, 2, "--fast"},
        {"pack of a missing picture", {"pack", qvl, missing}, 1, "none.png"},
        {"pack of what is no picture", {"pack", qvl, one}, 1, one},
        {"compose without output", {"compose", one}, 2, ""},
        {"compose of a missing file", {"compose", missing, out}, 1, missing},
        {"export without output", {"export", picture}, 2, ""},
        {"export of a missing file", {"export", missing, out}, 1, missing},
        {"fill seed right of the picture", {"fill", picture, "20", "0", "000000", out}, 1, ""},
        {"fill negative seed", {"fill", picture, "-1", "0", "000000", out}, 1, ""},
        {"fill seed below the picture", {"fill", picture, "0", "10", "000000", out}, 1, ""},
        {"fill of a missing picture", {"fill", missing, "0", "0", "000000", out}, 1, missing},
        {"fill short colour", {"fill", picture, "0", "0", "fff", out}, 2, ""},
        {"fill colour not hexadecimal", {"fill", picture, "0", "0", "gg0000", out}, 2, ""},
        {"fill coordinate not a number", {"fill", picture, "1x", "0", "000000", out}, 2, ""},
        {"fill too few arguments", {"fill", picture, "0", "0", "000000"}, 2, ""},
        {"render without size", {"render", one, out}, 2, ""},
        {"render zero size", {"render", one, out, "--size", "0x10"}, 2, ""},
        {"render size without x", {"render", one, out, "--size", "10"}, 2, ""},
        {"render size past 16384", {"render", one, out, "--size", "16385x1"}, 2, ""},
        {"render size without value", {"render", one, out, "--size"}, 2, "needs a value"},
        {"render zoom 0", {"render", one, out, "--size", "10x10", "--zoom", "0:1"}, 2, ""},
        {"render negative zoom", {"render", one, out, "--size", "10x10", "--zoom", "1:-2"}, 2, ""},
        {"render negative position",
         {"render", one, out, "--size", "10x10", "--position", "-1,0"},
         2,
         ""},
        {"render grid gap 0", {"render", one, out, "--size", "10x10", "--grid", "0"}, 2, ""},
        {"render grid mark 0", {"render", one, out, "--size", "10x10", "--grid", "4,0"}, 2, ""},
        {"render unknown option", {"render", one, out, "--size", "10x10", "--fast", "1"}, 2, ""},
        {"render of a missing file", {"render", missing, out, "--size", "10x10"}, 1, missing},
        {"render of no layer file", {"render", picture, out, "--size", "10x10"}, 1, picture},
        {"render repeat of two layers", {"render", two, out, "--size", "10x10", "--repeat"}, 1, ""},
    };
    // One test runs every row, so SCOPED_TRACE tags each failure with the row's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Quorda(c.arguments);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, "");
        // The shown stderr makes a failed expectation readable without rerunning the row.
        EXPECT_TRUE(result.err.starts_with("quorda: ")) << result.err;
        // Exactly one newline means the message is one line and ends with its newline, even when
        // the command fails in a later stage.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Only refused command lines must point to --help. Jobs that fail at run time do not.
        if (c.code == quorda::kExitUsage) {
            EXPECT_NE(result.err.find("(see quorda --help)"), std::string::npos) << result.err;
        }
        // Rows with an empty mentions always pass this check, because find of an empty string
        // returns 0.
        EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
        // Checked after every row, so a row that leaves out.png or out.qvl behind is caught at
        // that row and not blamed on a later one.
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(qvl));
    }

    // Without a command: the help text on stderr, and the usage exit code.
    const Result nothing = Quorda({});
    // With no command at all, the whole usage text goes to stderr, an exception to the one-line
    // rule above.
    EXPECT_EQ(nothing.code, quorda::kExitUsage);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.err, quorda::Usage());
}

// Every row of the table has its lines in --help and is dispatched by its name.
TEST(Quorda, HelpListsEveryCommandAndRunReachesIt) {
    // All three spellings print the usage on stdout with the ok code, unlike the no-command case.
    for (const char* help : {"--help", "-h", "help"}) {
        SCOPED_TRACE(help);
        const Result result = Quorda({help});
        EXPECT_EQ(result.code, quorda::kExitOk);
        EXPECT_EQ(result.out, quorda::Usage());
        EXPECT_EQ(result.err, "");
    }
    const std::string usage = quorda::Usage();
    // The synopsis line below is matched character for character, spaces included, which pins the
    // column layout of the help.
    EXPECT_TRUE(usage.starts_with("usage: quorda <command> [arguments]\n"));
    EXPECT_NE(usage.find("  thumbnail IMAGE OUT.png --width N    the picture's overview"),
              std::string::npos);
    // The table from Commands() drives the check, so a new command is covered as soon as it joins
    // the table.
    for (const quorda::Command& command : quorda::Commands()) {
        SCOPED_TRACE(std::string(command.name));
        // Only the first line of a synopsis is looked up, and it must begin a line of the usage
        // after two spaces.
        const std::string synopsis(command.synopsis.substr(0, command.synopsis.find('\n')));
        EXPECT_NE(usage.find("\n  " + synopsis), std::string::npos);
        // The first line of the help text must also appear somewhere in the usage.
        const std::string help(command.help.substr(0, command.help.find('\n')));
        EXPECT_NE(usage.find(help), std::string::npos);
        // Run without arguments, each command refuses its command line, never "unknown".
        const Result result = Quorda({std::string(command.name)});
        // Getting the usage code and no "unknown command" shows the name reached the command's own
        // argument parser.
        EXPECT_EQ(result.code, quorda::kExitUsage);
        EXPECT_EQ(result.err.find("unknown command"), std::string::npos) << result.err;
    }
}
