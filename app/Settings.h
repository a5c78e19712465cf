#pragma once
// Settings of the order tool: the vendor's mail host and addresses and the web host of the
// order page. The defaults are fixed when the program is built (CMake cache variables of the
// same names); at start-up each can be overridden by an environment variable.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

struct Settings {
    std::string MailHost;    // PLIX_MAIL_HOST
    int MailPort = 25;       // PLIX_MAIL_PORT, 1 to 65535
    std::string MailFrom;    // PLIX_MAIL_FROM: sender when no contact e-mail is given
    std::string MailTo;      // PLIX_MAIL_TO: the vendor's order mailbox
    std::string MailCc;      // PLIX_MAIL_CC
    std::string MailBcc;     // PLIX_MAIL_BCC
    std::string OrderHost;   // PLIX_ORDER_HOST: web host of the order page
    int MailTimeout = 60000; // PLIX_MAIL_TIMEOUT in milliseconds, 0 or more

    bool operator==(const Settings&) const = default;

    // The values the program was built with.
    static Settings Defaults();

    // Looks up one variable; nullopt when it is not set.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

    // The defaults with every variable that lookup finds laid over them. A variable set to
    // the empty string counts as not set. A number that is not valid keeps its default and
    // writes one line saying so to errors.
    static Settings Load(const Lookup& lookup, std::ostream& errors);

    // Load from the process environment, complaints to standard error.
    static Settings FromEnvironment();
};
