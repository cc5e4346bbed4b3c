/*
 * Joins the worker thread on destruction, since destroying a joinable std::thread would end the
 * program.
 */
#include "BackgroundTask.h"

BackgroundTask::BackgroundTask(QObject* parent)
    : QObject(parent)
{
}

BackgroundTask::~BackgroundTask()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}
