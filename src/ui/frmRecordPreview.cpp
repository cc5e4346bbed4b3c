/*
 * Reads one record at a time on a background task and lays out what came back. Control goes round
 * a small loop: showRecord notes the wanted number, readNext starts a read for it, and the
 * callback either presents the result or reads again when the wanted number has moved on. The flag
 * m_reading keeps this to one read at a time, however quickly the buttons are pressed. The
 * outcome, be it a message, a skip, a failure or a missing record, ends in present, which also
 * sets the buttons from the total just read.
 */
#include "frmRecordPreview.h"

#include "BackgroundTask.h"
#include "base/Prompter.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The text is fixed to plain format because QLabel otherwise guesses: a subject or address that
// contains tags would be rendered as markup instead of being shown as written.
QLabel* valueLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The two functions are stored, not called here; readNext calls them for every read, so an edit
// made in the window between two records shows up in the next preview.
frmRecordPreview::frmRecordPreview(std::function<MailingProject()> project, std::function<AppSettings()> settings,
                                   QWidget* parent)
    : QDialog(parent)
    , m_project(std::move(project))
    , m_settings(std::move(settings))
{
    setObjectName(QStringLiteral("frmRecordPreview"));
    setWindowTitle(programTitle() + QStringLiteral(" - Preview"));
    resize(640, 520);

    auto* layout = new QVBoxLayout(this);
    auto* navigation = new QHBoxLayout;
    m_cmdPrevious = new QPushButton(QStringLiteral("Previous Record"), this);
    m_cmdPrevious->setObjectName(QStringLiteral("cmdPreviousRecord"));
    m_lblRecord = valueLabel(this, QStringLiteral("lblPreviewRecord"));
    m_lblRecord->setAlignment(Qt::AlignCenter);
    m_cmdNext = new QPushButton(QStringLiteral("Next Record"), this);
    m_cmdNext->setObjectName(QStringLiteral("cmdNextRecord"));
    navigation->addWidget(m_cmdPrevious);
    navigation->addWidget(m_lblRecord, 1);
    navigation->addWidget(m_cmdNext);
    layout->addLayout(navigation);

    auto* fields = new QFormLayout;
    m_lblTo = valueLabel(this, QStringLiteral("lblPreviewTo"));
    m_lblSubject = valueLabel(this, QStringLiteral("lblPreviewSubject"));
    fields->addRow(QStringLiteral("To:"), m_lblTo);
    fields->addRow(QStringLiteral("Subject:"), m_lblSubject);
    layout->addLayout(fields);
    m_lblStatus = valueLabel(this, QStringLiteral("lblPreviewStatus"));
    m_lblStatus->setWordWrap(true);
    layout->addWidget(m_lblStatus);

    auto* bodies = new QTabWidget(this);
    bodies->setObjectName(QStringLiteral("tabPreviewBodies"));
    m_bodies = bodies;
    m_brwHtml = new QTextBrowser(bodies);
    m_brwHtml->setObjectName(QStringLiteral("brwPreviewHtml"));
    // Links are not followed from a preview; QTextBrowser loads local files only, never the network.
    m_brwHtml->setOpenLinks(false);
    m_txtText = new QPlainTextEdit(bodies);
    m_txtText->setObjectName(QStringLiteral("txtPreviewText"));
    m_txtText->setReadOnly(true);
    bodies->addTab(m_brwHtml, QStringLiteral("HTML"));
    bodies->addTab(m_txtText, QStringLiteral("Text"));
    layout->addWidget(bodies, 1);

    // Both buttons step from the wanted record, not the shown one, so presses during a read add
    // up: with 3 on show, two quick presses of Next ask for 5. Such presses can run past the end,
    // which present answers with its "no record" text.
    connect(m_cmdPrevious, &QPushButton::clicked, this, [this] { showRecord(std::max(1, m_wanted - 1)); });
    connect(m_cmdNext, &QPushButton::clicked, this, [this] { showRecord(m_wanted + 1); });
    // Both stay off until the first result, since the total is not known before it.
    m_cmdPrevious->setEnabled(false);
    m_cmdNext->setEnabled(false);
}

// Changing m_wanted is enough while a read is under way; its callback compares the numbers and
// starts the next read itself.
void frmRecordPreview::showRecord(qint32 number)
{
    m_wanted = number;
    m_lblRecord->setText(QStringLiteral("Record %1").arg(number));
    if (!m_reading) {
        readNext();
    }
}

void frmRecordPreview::readNext()
{
    m_reading = true;
    const qint32 number = m_wanted;
    auto* task = new BackgroundTask(this);
    // Both values are taken here, as the lambda is created, so the work holds its own copies and
    // touches neither the window nor this dialog.
    task->run([project = m_project(), settings = m_settings(),
               number] { return RecordPreview::make(project, settings, number); },
              [this, number](const Result<RecordPreview>& preview) {
                  // Cleared before the comparison; readNext sets it again if another round is
                  // needed.
                  m_reading = false;
                  // With 2 being read and 3 then 4 asked for, the result for 2 is dropped, 3 is
                  // never read and the next read is for 4.
                  if (m_wanted != number) {
                      readNext(); // another record was asked for meanwhile
                      return;
                  }
                  present(number, preview);
              });
}

void frmRecordPreview::present(qint32 number, const Result<RecordPreview>& preview)
{
    m_shown = number;
    // Everything is emptied first because the branches below fill in only some of the fields; the
    // former record's text would otherwise stand beside the new status.
    m_lblTo->clear();
    m_lblSubject->clear();
    m_txtText->clear();
    m_brwHtml->clear();
    if (!preview) {
        m_lblStatus->setText(QStringLiteral("The records cannot be read: ") + preview.error().description);
        // A total of 0 turns Next off below and leaves "of" out of the record label.
        m_total = 0;
    } else {
        m_total = preview->total;
        if (!preview->exists) {
            m_lblStatus->setText(
                QStringLiteral("There is no record %1: the source has %2 records.").arg(number).arg(preview->total));
        } else if (preview->skipReason) {
            m_lblTo->setText(preview->address);
            m_lblStatus->setText(QStringLiteral("The run skips this record: ") + *preview->skipReason);
        } else if (preview->failure) {
            m_lblTo->setText(preview->address);
            m_lblStatus->setText(QStringLiteral("The message of this record cannot be made: ") + *preview->failure);
        } else {
            m_lblStatus->clear();
            m_lblTo->setText(preview->recipients.join(QStringLiteral(", ")));
            m_lblSubject->setText(preview->subject);
            m_txtText->setPlainText(preview->textBody);
            m_brwHtml->setHtml(preview->htmlForDisplay);
            // Only the bodies the message has; a text message opens on its text.
            const bool html = !preview->htmlBody.isEmpty();
            // A message with neither body still gets the text tab, so one tab is always enabled.
            const bool text = !preview->textBody.isEmpty() || !html;
            m_bodies->setTabEnabled(m_bodies->indexOf(m_brwHtml), html);
            m_bodies->setTabEnabled(m_bodies->indexOf(m_txtText), text);
            // The tab the user chose is kept from record to record as long as the new message has
            // that body.
            if (!m_bodies->isTabEnabled(m_bodies->currentIndex())) {
                m_bodies->setCurrentWidget(html ? static_cast<QWidget*>(m_brwHtml) : m_txtText);
            }
        }
    }
    m_lblRecord->setText(m_total > 0 ? QStringLiteral("Record %1 of %2").arg(number).arg(m_total)
                                     : QStringLiteral("Record %1").arg(number));
    m_cmdPrevious->setEnabled(number > 1);
    // On record 5 of 5 Next is off; on a number beyond the end it is off too, while Previous leads
    // back.
    m_cmdNext->setEnabled(number < m_total);
    Q_EMIT recordShown(number);
}
