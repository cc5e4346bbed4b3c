#pragma once

#include "base/MessageFields.h"
#include "base/SnapshotFeed.h"
#include "projects/AppSettings.h"

// The message fields and the settings as the window shows them, for a run in progress. A run
// takes the record source and the field map once, at its start; the message, the delay and Log
// Activity it reads from the latest snapshot each time it uses them.
using MessageFeed = SnapshotFeed<MessageFields>;
using SettingsFeed = SnapshotFeed<AppSettings>;
