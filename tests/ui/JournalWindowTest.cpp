/*
 * Sends a four-record mailing from a real frmMain to local SMTP peers and checks what the window
 * does with the journal of the run. The fixture writes the CSV list and gives the window a project
 * and a path, and that path is how the last run is found again. One test writes an unfinished
 * journal by hand, another has a peer refuse one recipient, and the addresses that reach a server
 * afterwards show which records were picked. Answers to prompts are queued before the click that
 * needs them, and signal spies wait for work that ends later.
 */
#include "engine/JournalKeys.h"
#include "logs/SendJournal.h"
#include "support/Scratch.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/SmtpTestServer.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"
#include "ui/frmRecordPreview.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

// Flattens the envelope recipients in the order the messages came, so a comparison checks order
// and duplicates as well as addresses.
QStringList recipients(const QList<ReceivedMessage>& messages)
{
    QStringList out;
    for (const ReceivedMessage& m : messages) {
        out << m.rcptTos;
    }
    return out;
}

// The window's side of the journal: the question about an unfinished run, Retry Failed and
// Export Failed in the File menu, and the preview of a record.
class JournalWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = m_scratch.makeAppFolder();
        m_window = std::make_unique<frmMain>();
        m_window->prompter().setSuppressBoxes(true);
        m_window->show();
        m_project.source.sourceType = SourceType::TextCsv;
        m_project.source.textHasHeaders = 1;
        // Record 3 has no valid address. It keeps its number and counts towards the total of 4,
        // but the run skips it, so a full run mails three people.
        m_project.source.textFile = m_scratch.write(QStringLiteral("list.csv"),
                                                    "Email,First\r\n"
                                                    "ann@example.org,Ann\r\n"
                                                    "bob@example.org,Bob\r\n"
                                                    "no address,Nobody\r\n"
                                                    "cid@example.org,Cid\r\n");
        m_project.fieldMap[Role::To] = QStringLiteral("Email");
        m_project.fieldMap[Role::FirstName] = QStringLiteral("First");
        m_project.message.fromOverride = QStringLiteral("sender@example.org");
        m_project.message.subject = QStringLiteral("Hello ~FIRSTNAME~");
        m_project.message.textBody = QStringLiteral("Dear ~FIRSTNAME~,\r\nthis is the news.");
        // Both bodies are filled so that the preview has an HTML and a text page to show.
        m_project.message.messageFormat = MessageFormat::MultiPart;
        m_project.message.htmlBody = QStringLiteral("<p>Dear <b>~FIRSTNAME~</b></p>");
        m_window->setProject(m_project);
        // The journal header in the resume test uses this same path; SetUp itself writes no
        // project file there.
        m_window->setProjectPath(m_app + QStringLiteral("Projects/mailing.brv"));
    }

    void useServer(const QString& address)
    {
        // Changes a copy of the current settings so that the others keep their values. Call it
        // once the server has started, as its address is known only then.
        AppSettings s = m_window->settings();
        s.smtpServer = address;
        s.logFormat = QStringLiteral("Text Format");
        m_window->setSettings(s);
    }

    template <typename T> T* get(const char* name) { return child<T>(m_window.get(), QLatin1String(name)); }

    // Clicks `trigger` and waits until the run it starts has returned.
    void runAndWait(const std::function<void()>& trigger)
    {
        // The spy has to exist before the trigger, or a quick run could finish unseen. A failed
        // wait leaves only this helper, and the calling test goes on.
        QSignalSpy finished(m_window.get(), &frmMain::runFinished);
        trigger();
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    }

    // Declared before the window, so it is destroyed after it and the folder object outlives its
    // user.
    Scratch m_scratch;
    QString m_app;
    MailingProject m_project;
    std::unique_ptr<frmMain> m_window;
};

// Send finds the project's last run unfinished (cut short after its first record) and asks what
// to do; Resume sends the records it left.
TEST_F(JournalWindowTest, SendOffersToResumeAnUnfinishedRun)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    useServer(server.address());
    {
        // The hashes come from the same project the window holds, so the handmade journal matches
        // the mailing. The enclosing block releases the journal before Send is clicked.
        const SendJournal::Header header {m_window->projectPath(),
                                          sourceFieldsHash(m_project.source, m_project.fieldMap),
                                          messageFieldsHash(m_project.message)};
        std::unique_ptr<SendJournal> journal = std::move(
            SendJournal::create(m_app + QStringLiteral("Logs"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), header)
                .value());
        ASSERT_TRUE(journal->beginSession(SendJournal::Pass::Send, false, header.messageHash, QString()));
        // Only record 1 gets an entry below, so 4 - 1 = 3 records count as not sent.
        ASSERT_TRUE(journal->setTotal(4));
        JournalRecord ann;
        ann.number = 1;
        ann.address = QStringLiteral("ann@example.org");
        MergeValues merge;
        merge[Role::FirstName] = QStringLiteral("Ann");
        ann.key = recordKey(merge);
        ASSERT_TRUE(journal->prepare(1));
        // No outcome follows this entry, which is why Ann counts as possibly delivered rather than
        // as sent or failed.
        ASSERT_TRUE(journal->onTheWire(ann)); // and the program ends while it is on the wire
    }

    // Index 0 is the first of Resume, Start over and Cancel. The second answer goes to the
    // question about sending Ann's message again.
    m_window->prompter().setNextChoice(0); // Resume
    m_window->prompter().setNextAnswer(false); // and leave the possibly delivered alone
    runAndWait([&] { get<QPushButton>("cmdSend")->click(); });
    // Three records are left but only two messages arrive, because record 3 is skipped for its
    // address.
    ASSERT_TRUE(server.waitForMessages(2));
    EXPECT_EQ(recipients(server.messages()),
              (QStringList {QStringLiteral("bob@example.org"), QStringLiteral("cid@example.org")}));
    const auto shown = m_window->prompter().shown();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].kind, QStringLiteral("choice"));
    EXPECT_EQ(shown[0].text,
              QStringLiteral("The last run of this project did not finish: 3 of its 4 records were "
                             "not sent. 1 more may already have been delivered: the run ended while "
                             "they were being sent.\nResume (3 records left) / Start over / Cancel"));
    EXPECT_EQ(shown[1].kind, QStringLiteral("question"));
    EXPECT_TRUE(shown[1].text.endsWith(QStringLiteral("Send them again?")));
    // Reads the journal back from disk: the run is now complete, yet Ann stays counted as possibly
    // delivered because she was not sent again.
    const std::optional<JournalInfo> last
        = SendJournal::lastRunOf(m_app + QStringLiteral("Logs"), m_window->projectPath());
    ASSERT_TRUE(last.has_value());
    EXPECT_FALSE(last->unfinished());
    EXPECT_EQ(last->possiblyDelivered, 1);
}

// A first run refuses Bob; Export Failed writes him out as CSV, and Retry Failed sends to him alone.
TEST_F(JournalWindowTest, RetryFailedAndExportFailedFromTheFileMenu)
{
    // Both actions are enabled before any run exists; a project without one gets a message
    // instead.
    EXPECT_TRUE(get<QAction>("mnu_File_RetryFailed")->isEnabled());
    EXPECT_TRUE(get<QAction>("mnu_File_ExportFailed")->isEnabled());
    ScriptedSmtpPeer peer;
    // The scripted reply meets the second RCPT command, which is Bob's because he is record 2.
    ASSERT_TRUE(peer.start(
        {QStringLiteral("--reply"), QStringLiteral("RCPT@2=550 5.1.1 <bob@example.org>: Recipient address rejected")}))
        << peer.error().toStdString();
    useServer(peer.address());
    m_window->prompter().setNextAnswer(true);
    runAndWait([&] { get<QPushButton>("cmdSend")->click(); });

    const QString csv = m_scratch.file(QStringLiteral("failed.csv"));
    // Takes the place of the file dialog, so it must be set before the action is triggered.
    m_window->prompter().setNextFileName(csv);
    QSignalSpy exported(m_window.get(), &frmMain::failedExported);
    get<QAction>("mnu_File_ExportFailed")->trigger();
    ASSERT_TRUE(waitUntil([&] { return exported.count() == 1; }));
    // The first column holds the record's number in the source list, not its row in the export.
    // The skipped record 3 does not appear, as only refused Bob counts as failed here.
    EXPECT_EQ(QString::fromUtf8(readAll(csv)),
              QStringLiteral("Record,To,Outcome,Reply,Email,First\r\n"
                             "2,bob@example.org,refused,550 5.1.1 <bob@example.org>: Recipient address rejected,"
                             "bob@example.org,Bob\r\n"));

    // A fresh server that accepts Bob and starts with no messages, so whatever it holds came from
    // the retry alone.
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    useServer(server.address());
    m_window->prompter().setNextAnswer(true);
    runAndWait([&] { get<QAction>("mnu_File_RetryFailed")->trigger(); });
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_EQ(recipients(server.messages()), QStringList {QStringLiteral("bob@example.org")});

    // Nothing is left to retry.
    m_window->prompter().clearShown();
    // Triggered without runAndWait, since no run starts and runFinished would not come. The
    // message must therefore be there as soon as the trigger returns.
    get<QAction>("mnu_File_RetryFailed")->trigger();
    ASSERT_FALSE(m_window->prompter().shown().isEmpty());
    EXPECT_EQ(m_window->prompter().shown().last().text,
              QStringLiteral("The last run of this project has no failed records."));
}

TEST_F(JournalWindowTest, AnUntitledMailingHasNoRunToRetry)
{
    // With an empty path there is no project to look up, so each action answers with its own
    // message and no run is awaited.
    m_window->setProjectPath(QString());
    useServer(QStringLiteral("127.0.0.1:25"));
    get<QAction>("mnu_File_RetryFailed")->trigger();
    get<QAction>("mnu_File_ExportFailed")->trigger();
    const auto shown = m_window->prompter().shown();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].text, QStringLiteral("No run of this project has been kept to retry."));
    EXPECT_EQ(shown[1].text, QStringLiteral("No run of this project has been kept."));
}

// Preview shows the message of record 1, and steps through the records: a skipped one says why.
TEST_F(JournalWindowTest, PreviewShowsEachRecordsMessage)
{
    m_window->ShowStep(2);
    get<QPushButton>("cmdPreview")->click();
    auto* preview = m_window->findChild<frmRecordPreview*>();
    ASSERT_NE(preview, nullptr);
    // The spy can only be attached once the click has made the window, so this relies on the first
    // record being shown after the click returns.
    QSignalSpy shown(preview, &frmRecordPreview::recordShown);
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1; }));
    EXPECT_TRUE(preview->isVisible());
    const auto label = [&](const char* name) { return child<QLabel>(preview, QLatin1String(name))->text(); };
    EXPECT_EQ(label("lblPreviewRecord"), QStringLiteral("Record 1 of 4"));
    EXPECT_EQ(label("lblPreviewTo"), QStringLiteral("ann@example.org"));
    EXPECT_EQ(label("lblPreviewSubject"), QStringLiteral("Hello Ann"));
    // The body was written with CRLF, but a text edit returns its lines joined by a single line
    // feed.
    EXPECT_EQ(child<QPlainTextEdit>(preview, QStringLiteral("txtPreviewText"))->toPlainText(),
              QStringLiteral("Dear Ann,\nthis is the news."));
    EXPECT_EQ(child<QTextBrowser>(preview, QStringLiteral("brwPreviewHtml"))->toPlainText(),
              QStringLiteral("Dear Ann"));
    auto* previous = child<QPushButton>(preview, QStringLiteral("cmdPreviousRecord"));
    auto* next = child<QPushButton>(preview, QStringLiteral("cmdNextRecord"));
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_TRUE(next->isEnabled());

    next->click();
    next->click();
    // Two clicks were made without a pause, so this waits for the record number 3 and not for a
    // count of signals. The check for an empty spy guards the call to last.
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty() && shown.last().at(0).toInt() == 3; }));
    EXPECT_EQ(label("lblPreviewTo"), QStringLiteral("no address"));
    EXPECT_EQ(label("lblPreviewStatus"), QStringLiteral("The run skips this record: Email Address is Invalid"));
    // The subject must be cleared, or a skipped record would appear with the text of an earlier
    // one.
    EXPECT_TRUE(label("lblPreviewSubject").isEmpty());

    next->click();
    ASSERT_TRUE(waitUntil([&] { return shown.last().at(0).toInt() == 4; }));
    EXPECT_EQ(label("lblPreviewSubject"), QStringLiteral("Hello Cid"));
    // Record 4 of 4 is the end, so only the way back stays open.
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(previous->isEnabled());
    auto* bodies = child<QTabWidget>(preview, QStringLiteral("tabPreviewBodies"));
    // Page 0 is the HTML body and page 1 the text; a multipart message enables both.
    EXPECT_TRUE(bodies->isTabEnabled(0));
    EXPECT_TRUE(bodies->isTabEnabled(1));
    saveShot(preview, QStringLiteral("record-preview"));

    // A text message shows its text: the empty HTML page is not the one on top.
    MailingProject textOnly = m_project;
    textOnly.message.messageFormat = MessageFormat::Text;
    // The preview stays open while the project changes. Two steps back from record 4 reach record
    // 2, which must already follow the new format.
    m_window->setProject(textOnly);
    previous->click();
    previous->click();
    ASSERT_TRUE(waitUntil([&] { return shown.last().at(0).toInt() == 2; }));
    EXPECT_EQ(label("lblPreviewSubject"), QStringLiteral("Hello Bob"));
    EXPECT_EQ(bodies->currentWidget(), child<QPlainTextEdit>(preview, QStringLiteral("txtPreviewText")));
    // The HTML page is disabled as well as not on top, so it cannot be chosen for a text message.
    EXPECT_FALSE(bodies->isTabEnabled(0));
}

} // namespace
