#pragma once

#include "base/Result.h"

#include <QString>

// One e-mail address as it goes into the SMTP envelope and the address headers. The component
// takes addresses from the mailing's data, so an address must be exactly one mailbox: a value
// holding a line break, a second address or bracket tricks could otherwise add a recipient or a
// header to the message.
class MailAddress
{
public:
    // The address with blanks and tabs removed at both ends, or a failure saying why it is not
    // one plain mailbox ("local@domain", the local part optionally quoted).
    static Result<QString> parseSingle(const QString& text);

    // `text` with every line break and other control character replaced by a blank, for use in
    // a header or in a one-line error text.
    static QString oneLine(const QString& text);
};
