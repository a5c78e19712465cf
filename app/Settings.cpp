/*
 * Builds the tool's settings in two steps: Defaults copies the build-time values from
 * settings_defaults, then Load lays over them each variable the lookup returns. Text entries
 * replace a value only when non-empty. Number entries must also parse and lie in range; otherwise
 * the default stays and one line goes to errors. FromEnvironment is Load with the process
 * environment as the lookup and standard error for complaints.
 */
#include "app/Settings.h"

#include "SettingsDefaults.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <ostream>

namespace {

// A decimal number from minimum to maximum, nothing else (no sign, blanks or suffix).
std::optional<int> ParseNumber(std::string_view text, int minimum, int maximum) {
    int value = 0;
    const auto* const end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    // from_chars for int accepts a leading minus, so it is refused here. "80x" stops at 'x',
    // leaving last before end, and "70000" as a port parses but exceeds 65535.
    if (text.empty() || text.front() == '-' || error != std::errc() || last != end ||
        value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

void OverrideText(const Settings::Lookup& lookup, std::string_view name, std::string& target) {
    if (auto value = lookup(name); value && !value->empty()) {
        target = std::move(*value);
    }
}

void OverrideNumber(const Settings::Lookup& lookup, std::string_view name, int minimum, int maximum,
                    std::ostream& errors, int& target) {
    const auto value = lookup(name);
    // An empty value counts as not set, so the default stays and no message is written.
    if (!value || value->empty()) {
        return;
    }
    if (const auto number = ParseNumber(*value, minimum, maximum)) {
        target = *number;
        return;
    }
    // target still holds its default here, so the message names the value that is kept.
    errors << name << ": '" << *value << "' is not a whole number from " << minimum << " to "
           << maximum << "; using " << target << " instead\n";
}

} // namespace

Settings Settings::Defaults() {
    Settings settings;
    settings.MailHost = std::string(settings_defaults::MailHost);
    settings.MailPort = settings_defaults::MailPort;
    settings.MailFrom = std::string(settings_defaults::MailFrom);
    settings.MailTo = std::string(settings_defaults::MailTo);
    settings.MailCc = std::string(settings_defaults::MailCc);
    settings.MailBcc = std::string(settings_defaults::MailBcc);
    settings.OrderHost = std::string(settings_defaults::OrderHost);
    settings.MailTimeout = settings_defaults::MailTimeout;
    return settings;
}

Settings Settings::Load(const Lookup& lookup, std::ostream& errors) {
    Settings settings = Defaults();
    OverrideText(lookup, "PLIX_MAIL_HOST", settings.MailHost);
    OverrideNumber(lookup, "PLIX_MAIL_PORT", 1, 65535, errors, settings.MailPort);
    OverrideText(lookup, "PLIX_MAIL_FROM", settings.MailFrom);
    OverrideText(lookup, "PLIX_MAIL_TO", settings.MailTo);
    OverrideText(lookup, "PLIX_MAIL_CC", settings.MailCc);
    OverrideText(lookup, "PLIX_MAIL_BCC", settings.MailBcc);
    OverrideText(lookup, "PLIX_ORDER_HOST", settings.OrderHost);
    // The upper bound is one day: 24*60*60*1000 = 86,400,000 milliseconds, well inside int.
    OverrideNumber(lookup, "PLIX_MAIL_TIMEOUT", 0, 24 * 60 * 60 * 1000, errors,
                   settings.MailTimeout);
    return settings;
}

Settings Settings::FromEnvironment() {
    return Load(
        [](std::string_view name) -> std::optional<std::string> {
            // getenv needs a null-terminated name, so the string_view is copied into a std::string
            // first.
            if (const char* value = std::getenv(std::string(name).c_str())) {
                return std::string(value);
            }
            return std::nullopt;
        },
        std::cerr);
}
