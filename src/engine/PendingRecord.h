#pragma once

#include "base/MessageFields.h"
#include "engine/MergeValues.h"
#include "engine/SendEmail.h"
#include "projects/AppSettings.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// One record of a send run between the moment the walk reads it and the moment it settles.
struct PendingRecord
{
    qint32 number = 0;
    QString address; // the address its row names
    QString status; // its panel-1 text
    bool skipped = false;
    QString skipDetail;
    // Settled in an earlier session of the run's journal: passed over without being read.
    bool passed = false;
    // What the journal keeps of it: the To value as read and the key of its values.
    std::optional<QString> to;
    QByteArray key;
    // Read while records ahead of it were still unsettled: it has not begun until a connection
    // takes it, and a Stop seen before then drops it.
    bool readAhead = false;
    bool announced = false;

    // A message: its merge values, and whether a second connection may carry it (delay 0).
    MergeValues merge;
    bool anyLane = false;

    // Under the dispatch mutex, from here on.
    // Fixed when a connection takes it: the message and settings as they are at that moment.
    std::shared_ptr<const MessageFields> message;
    std::shared_ptr<const AppSettings> settings;
    int lane = -1; // the connection carrying it; -1 while it waits
    bool firstOnLane = false;
    // It reached no server over a connection given up on: it goes again, Stop or not.
    bool again = false;
    bool done = false;
    bool dropped = false; // a Stop was seen before it began: it is not handled at all
    RecordOutcome outcome;

    // Whether it has begun: a connection took it (a message sent again included), or it settled
    // without being dropped. With the dispatch mutex held.
    bool begun() const { return lane >= 0 || again || (done && !dropped); }
};
