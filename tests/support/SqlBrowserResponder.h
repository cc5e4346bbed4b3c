#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

// A SQL Server Browser on 127.0.0.1 for the scan's tests: it answers each request (the byte 0x02)
// with a fixed answer, or, with an empty answer, stays silent. It runs on a thread of its own, so
// a test may block in a scan while it answers.
class SqlBrowserResponder
{
public:
    explicit SqlBrowserResponder(QByteArray answer);
    ~SqlBrowserResponder();
    SqlBrowserResponder(const SqlBrowserResponder&) = delete;
    SqlBrowserResponder& operator=(const SqlBrowserResponder&) = delete;

    quint16 port() const { return m_port; }
    // "127.0.0.1:port", as the ScanTargets setting names it.
    QString target() const;
    // The requests received so far.
    int requests() const { return m_requests.load(); }

    // A browser's answer (SVR_RESP) carrying `text`, the instances' "key;value;...;;" list.
    static QByteArray answer(const QByteArray& text);

private:
    int m_socket = -1;
    quint16 m_port = 0;
    QByteArray m_answer;
    std::atomic_bool m_stop {false};
    std::atomic_int m_requests {0};
    std::thread m_thread;
};
