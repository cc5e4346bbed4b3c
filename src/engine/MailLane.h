#pragma once

#include "mail/MailComponent.h"

#include <memory>
#include <thread>

struct Dispatch;

// One SMTP connection of a send run: a mail component and the thread that sends through it, one
// message at a time. It takes the next waiting message itself as soon as it is free, so the walk
// never stands between two messages of a connection.
class MailLane
{
public:
    MailLane(int index, std::unique_ptr<MailComponent> mail, Dispatch& dispatch);
    ~MailLane();
    MailLane(const MailLane&) = delete;
    MailLane& operator=(const MailLane&) = delete;

    // With the dispatch mutex held.
    bool busy() const { return m_busy; }
    int delivered() const { return m_delivered; }

    // Finishes the message under way, then ends the component's run and releases it.
    void shutDown();

private:
    bool canTake() const;
    void loop();

    const int m_index;
    std::unique_ptr<MailComponent> m_mail;
    Dispatch& m_dispatch;
    bool m_busy = false;
    bool m_quit = false;
    bool m_retired = false;
    int m_delivered = 0;
    int m_messages = 0;
    std::thread m_thread; // last: started once everything it uses is in place
};
