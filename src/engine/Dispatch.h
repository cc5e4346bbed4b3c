#pragma once

#include "base/MessageFields.h"
#include "projects/AppSettings.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

struct PendingRecord;

// What the walk of a send run and its connections share, under one mutex: the messages waiting
// for a connection, taken strictly in record order, so a message never begins before one ahead of
// it.
struct Dispatch
{
    std::mutex mutex;
    std::condition_variable work; // a message waits, or the connections are to quit
    std::condition_variable settled; // a message was taken, has settled or was dropped
    std::deque<PendingRecord*> waiting;
    std::function<bool()> stopRequested;
    // The message and settings a message is sent with, taken when a connection takes it.
    std::function<std::shared_ptr<const MessageFields>()> message;
    std::function<std::shared_ptr<const AppSettings>()> settings;
};
