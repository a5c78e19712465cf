#pragma once
// TPostMessage: the mail message the SMTP client sends — sender, recipients, subject, body
// lines and attachment file names. Assigning a list copies it.

#include "core/StringList.h"

#include <string>

class TPostMessage {
public:
    std::string FromAddress;
    std::string FromName;
    // Recipient entries are free text ("Name <address>", "address"); the address used on the
    // wire is taken from each entry, the header lines carry the entries as written.
    core::StringList ToAddress;
    core::StringList ToCarbonCopy;
    core::StringList ToBlindCarbonCopy; // never written into the header
    core::StringList Body;              // the message text, one line each
    core::StringList Attachments;       // file paths
    std::string Subject;
    std::string LocalProgram; // the mailer name of the "X-Mailer" line
    std::string Date;         // used verbatim for the "Date" line
    std::string ReplyTo;
};
