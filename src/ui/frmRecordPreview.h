#pragma once

#include "base/MailingProject.h"
#include "base/Result.h"
#include "engine/RecordPreview.h"
#include "projects/AppSettings.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTextBrowser;

// The preview of one record's message, the exact message the run would send it: its recipient,
// subject, text and rendered HTML (inline images shown from their files, nothing fetched from the
// network), or why the run skips the record. Previous and Next step through the records. The
// record is read and its message built off the window's thread, from the mailing as the window
// shows it at that moment.
class frmRecordPreview : public QDialog
{
    Q_OBJECT

public:
    frmRecordPreview(std::function<MailingProject()> project, std::function<AppSettings()> settings,
                     QWidget* parent = nullptr);

    // Shows record `number` (from 1) once it has been read.
    void showRecord(qint32 number);
    qint32 recordNumber() const { return m_shown; }

Q_SIGNALS:
    // A record's preview is on show.
    void recordShown(qint32 number);

private:
    void readNext();
    void present(qint32 number, const Result<RecordPreview>& preview);

    std::function<MailingProject()> m_project;
    std::function<AppSettings()> m_settings;
    qint32 m_wanted = 1;
    qint32 m_shown = 0;
    qint32 m_total = 0;
    bool m_reading = false;

    QLabel* m_lblRecord = nullptr;
    QLabel* m_lblTo = nullptr;
    QLabel* m_lblSubject = nullptr;
    QLabel* m_lblStatus = nullptr;
    QTabWidget* m_bodies = nullptr;
    QPlainTextEdit* m_txtText = nullptr;
    QTextBrowser* m_brwHtml = nullptr;
    QPushButton* m_cmdPrevious = nullptr;
    QPushButton* m_cmdNext = nullptr;
};
