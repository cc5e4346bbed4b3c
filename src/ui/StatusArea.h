#pragma once

#include <QObject>

class QLabel;
class QProgressBar;
class QStatusBar;
class QWidget;

// The window's status bar: panel 1 the send status, panel 2 the progress bar, panel 3 the counter.
class StatusArea : public QObject
{
    Q_OBJECT

public:
    explicit StatusArea(QWidget* window);

    QStatusBar* bar() const { return m_bar; }
    QLabel* panel1() const { return m_panel1; }
    QLabel* panel3() const { return m_panel3; }
    QProgressBar* progressBar() const { return m_progress; }

    void setStatusText(const QString& text); // panel 1
    // A note about the record source in panel 1 (what went wrong with a listing). An empty note
    // takes back only the note itself, never a status text written since.
    void setSourceNote(const QString& note);
    // The idle look: no progress bar, panels 1 and 3 empty.
    void showIdle();
    void setCounterText(const QString& text); // panel 3
    // Shows the progress bar with the range 0..maximum and the value 0.
    void startProgress(int maximum);
    void setProgress(int value);
    // As at start: panels 1 and 3 empty, the progress bar hidden at 0.
    void reset();

private:
    QStatusBar* m_bar = nullptr;
    QLabel* m_panel1 = nullptr;
    QWidget* m_panel2 = nullptr;
    QLabel* m_panel3 = nullptr;
    QProgressBar* m_progress = nullptr;
    QString m_note;
};
