/*
 * Tests how Settings are read: Load takes a Lookup from a variable name to an optional value, plus
 * a stream for error lines, and FromEnvironment reads the process environment. From builds a
 * Lookup over a map, so the tests choose the variables without touching the environment. The cases
 * cover the defaults, each PLIX_ variable overriding its setting, rejected numbers, and empty
 * values.
 */
#include "app/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// The map is moved into the capture, so the Lookup owns its copy. A name that is not in the map
// gives nullopt.
Settings::Lookup From(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        if (const auto found = variables.find(std::string(name)); found != variables.end()) {
            return found->second;
        }
        return std::nullopt;
    };
}

// The defaults must have non-empty hosts and recipient, a port from 1 to 65535 and a time-out of
// at least 0. Load with no variables must equal them and write nothing.
TEST(SettingsTest, DefaultsComeFromTheBuildAndHoldWithoutVariables) {
    const Settings defaults = Settings::Defaults();
    EXPECT_FALSE(defaults.MailHost.empty());
    EXPECT_FALSE(defaults.OrderHost.empty());
    EXPECT_FALSE(defaults.MailTo.empty());
    EXPECT_GE(defaults.MailPort, 1);
    EXPECT_LE(defaults.MailPort, 65535);
    EXPECT_GE(defaults.MailTimeout, 0);
    std::ostringstream errors;
    EXPECT_EQ(Settings::Load(From({}), errors), defaults);
    EXPECT_EQ(errors.str(), "");
}

TEST(SettingsTest, EveryVariableOverridesItsSetting) {
    std::ostringstream errors;
    const Settings settings = Settings::Load(From({{"PLIX_MAIL_HOST", "127.0.0.1"},
                                                   {"PLIX_MAIL_PORT", "2525"},
                                                   {"PLIX_MAIL_FROM", "from@test"},
                                                   {"PLIX_MAIL_TO", "to@test"},
                                                   {"PLIX_MAIL_CC", "cc@test"},
                                                   {"PLIX_MAIL_BCC", "bcc@test"},
                                                   {"PLIX_ORDER_HOST", "orders.test"},
                                                   {"PLIX_MAIL_TIMEOUT", "0"}}),
                                             errors);
    EXPECT_EQ(settings.MailHost, "127.0.0.1");
    EXPECT_EQ(settings.MailPort, 2525);
    EXPECT_EQ(settings.MailFrom, "from@test");
    EXPECT_EQ(settings.MailTo, "to@test");
    EXPECT_EQ(settings.MailCc, "cc@test");
    EXPECT_EQ(settings.MailBcc, "bcc@test");
    EXPECT_EQ(settings.OrderHost, "orders.test");
    // A time-out of 0 is accepted, not rejected.
    EXPECT_EQ(settings.MailTimeout, 0);
    EXPECT_EQ(errors.str(), "");
}

// Rejected are non-digits, 0, 65536, either sign, a leading blank, trailing text and an
// overflowing value for the port, and a negative or fractional time-out. Each leaves every setting
// at its default and writes exactly one line naming the variable and the value in single quotes.
TEST(SettingsTest, InvalidNumbersKeepTheDefaultAndSaySo) {
    struct Case {
        const char* variable;
        const char* value;
    };
    const Case cases[] = {
        {"PLIX_MAIL_PORT", "abc"},        {"PLIX_MAIL_PORT", "0"},
        {"PLIX_MAIL_PORT", "65536"},      {"PLIX_MAIL_PORT", "-25"},
        {"PLIX_MAIL_PORT", "25x"},        {"PLIX_MAIL_PORT", " 25"},
        {"PLIX_MAIL_PORT", "+25"},        {"PLIX_MAIL_PORT", "99999999999"},
        {"PLIX_MAIL_TIMEOUT", "-1"},      {"PLIX_MAIL_TIMEOUT", "1.5"},
        {"PLIX_MAIL_TIMEOUT", "forever"},
    };
    const Settings defaults = Settings::Defaults();
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.variable) + "=" + test.value);
        std::ostringstream errors;
        EXPECT_EQ(Settings::Load(From({{test.variable, test.value}}), errors), defaults);
        EXPECT_NE(errors.str().find(test.variable), std::string::npos) << errors.str();
        EXPECT_NE(errors.str().find(std::string("'") + test.value + "'"), std::string::npos);
        EXPECT_EQ(std::ranges::count(errors.str(), '\n'), 1);
    }
}

// An empty port is treated as unset: no error line, unlike "abc".
TEST(SettingsTest, EmptyVariablesCountAsUnset) {
    std::ostringstream errors;
    EXPECT_EQ(Settings::Load(From({{"PLIX_MAIL_HOST", ""}, {"PLIX_MAIL_PORT", ""}}), errors),
              Settings::Defaults());
    EXPECT_EQ(errors.str(), "");
}

TEST(SettingsTest, FromEnvironmentReadsTheProcessEnvironment) {
    setenv("PLIX_ORDER_HOST", "env-orders.test", 1);
    setenv("PLIX_MAIL_PORT", "587", 1);
    const Settings settings = Settings::FromEnvironment();
    // Removed right after reading, before any expectation, so a failing check leaves no variable
    // behind for other tests.
    unsetenv("PLIX_ORDER_HOST");
    unsetenv("PLIX_MAIL_PORT");
    EXPECT_EQ(settings.OrderHost, "env-orders.test");
    EXPECT_EQ(settings.MailPort, 587);
}

} // namespace
