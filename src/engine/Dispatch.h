#pragma once

#include "base/MessageFields.h"
#include "base/Result.h"
#include "projects/AppSettings.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class SendJournal;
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
    // The run's journal (none: nullptr): a connection marks each message on the wire in it before
    // sending and settles it there as soon as its outcome is known.
    SendJournal* journal = nullptr;
    // The journal could not be written: nothing more goes on the wire.
    std::optional<Failure> journalFailure;
    // Messages in a row that the server was not there for (see ServerTrouble); at
    // NotAnsweringLimit the run ends with `serverGone`, and nothing more goes on the wire.
    int notAnswering = 0;
    std::optional<Failure> serverGone;
};
