#pragma once

#include "base/FieldMap.h"
#include "base/MessageFields.h"
#include "base/SourceFields.h"

// Everything the user sets for one mailing: the record source, the field map and the message.
// A plain value; the window maps its controls to and from it, and every reader takes a copy of
// the part it reads.
struct MailingProject
{
    SourceFields source;
    FieldMap fieldMap;
    MessageFields message;

    bool operator==(const MailingProject&) const = default;
};
