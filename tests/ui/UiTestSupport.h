#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>

// Finds a control of `root` by its name; fails the test when it is missing.
template <typename T> T* child(const QObject* root, const QString& name)
{
    T* found = root->findChild<T*>(name);
    if (found == nullptr) {
        ADD_FAILURE() << "no " << name.toStdString();
    }
    return found;
}

// Turns the event loop until `done` holds or the time is up; true when it holds.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Saves a picture of `widget` when BRV_UI_SHOTS names a folder (for looking at the layout).
void saveShot(QWidget* widget, const QString& name);
// Problems of the laid-out `root`: named controls that overlap a sibling or stick out of their
// parent, and captions cut short. Empty when none.
QStringList layoutProblems(QWidget* root);
// True when the picture of `widget` has more than a handful of colours (it is not blank).
bool looksDrawn(QWidget* widget);
// The text of a PDF file as pdftotext reads it; empty when there is no such file.
QString pdfText(const QString& path);
