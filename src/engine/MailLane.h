#pragma once

#include "base/Result.h"
#include "engine/SendEmail.h"
#include "mail/MailComponent.h"

#include <chrono>
#include <memory>
#include <thread>

struct Dispatch;
struct PendingRecord;

// One SMTP connection of a send run: a mail component and the thread that sends through it, one
// message at a time. It takes the next waiting message itself as soon as it is free, so the walk
// never stands between two messages of a connection. With a journal, the moment it takes a message
// is where "on the wire" begins: it marks the record in the journal before the first byte goes
// out, and settles it there as soon as the server has answered, before taking the next one.
//
// Over a server that pipelines, a message's data goes out with the next message's commands and its
// answer is read after them (the component's hold-back): the connection then holds one message
// whose answer is to come besides the one it is sending, and settles each as soon as its answer is
// in. With nothing else waiting it collects the answer at once, so a record never waits on the one
// after it.
//
// A server that cannot be reached is tried again after 1, 2, 4 and 8 seconds before the message
// fails (a restart of the server or a short outage costs no message); NotAnsweringLimit messages
// in a row that the server was not there for end the run, so a server that is gone does not fail
// the rest of the list one record at a time, nor cost each a full time-out.
class MailLane
{
public:
    MailLane(int index, std::unique_ptr<MailComponent> mail, Dispatch& dispatch);
    ~MailLane();
    MailLane(const MailLane&) = delete;
    MailLane& operator=(const MailLane&) = delete;

    // With the dispatch mutex held.
    bool busy() const { return m_busy; }
    // The server has taken a message over this connection, or the commands of one whose answer
    // is still to come.
    bool tookMail() const { return m_delivered > 0 || m_held; }

    // Lets the connection finish the message under way and end (QUIT) without waiting for it, so
    // several connections say goodbye at the same time.
    void requestQuit();
    // requestQuit, then waits until the connection has ended and releases its component.
    void shutDown();

private:
    bool canTake() const;
    void run();
    void loop();
    // Outside the dispatch mutex.
    Result<void> markOnTheWire(const PendingRecord& record);
    RecordOutcome send(const PendingRecord& record);
    // Outside the dispatch mutex: settles the message held back once its answer is in.
    void settleEarlier();
    bool waitToRetry(std::chrono::milliseconds delay);
    // With the dispatch mutex held: counts the messages in a row the server was not there for.
    void countTrouble(const PendingRecord& record, const RecordOutcome& outcome);
    void settleInJournal(const PendingRecord& record, const RecordOutcome& outcome);
    // With the dispatch mutex held: the record's outcome is final.
    void finish(PendingRecord& record, RecordOutcome outcome);
    // With the dispatch mutex held: the message held back has its answer.
    void finishHeld(const MailAnswer& answer);

    const int m_index;
    std::unique_ptr<MailComponent> m_mail;
    Dispatch& m_dispatch;
    bool m_busy = false;
    bool m_quit = false;
    bool m_retired = false;
    int m_delivered = 0;
    int m_messages = 0;
    // The message whose data and answer are still to come, and its outcome so far.
    PendingRecord* m_held = nullptr;
    RecordOutcome m_heldOutcome;
    std::thread m_thread; // last: started once everything it uses is in place
};
