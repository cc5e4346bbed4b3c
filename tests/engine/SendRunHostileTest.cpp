#include "SendRunTestSupport.h"

namespace {

// The activity log of a run, Text Format, as its lines.
QStringList textLogLines(const QString& app)
{
    const QStringList files = QDir(app + QStringLiteral("Logs"))
                                  .entryList(QStringList {QStringLiteral("Activity*.txt")}, QDir::Files, QDir::Name);
    if (files.size() != 1) {
        ADD_FAILURE() << "expected one activity log, found " << files.size();
        return {};
    }
    return QString::fromUtf8(readAll(app + QStringLiteral("Logs/") + files.first())).split(QStringLiteral("\r\n"));
}

// A To value from the list holding CR LF, NUL and other control characters cannot split the
// row of its record or forge one: the log keeps one line per record.
TEST_F(SendRunFixture, ControlCharactersInListValuesCannotForgeActivityLogRows)
{
    m_settings.logFormat = QStringLiteral("Text Format");
    QByteArray csv = "Email,First\r\n\"a@x.org\r\n2        f@x.org\",A\r\n";
    csv += QByteArray("\"b@x.org") + QByteArray(1, '\0') + "\x1b\rforged\",B\r\n";
    setList(csv);

    send(1);

    const QStringList lines = textLogLines(m_app);
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.at(4).startsWith(QStringLiteral("1        a@x.org 2        f@x.org                Failed")))
        << lines.at(4).toStdString();
    EXPECT_TRUE(lines.at(5).startsWith(QStringLiteral("2        b@x.org   forged"))) << lines.at(5).toStdString();
    EXPECT_EQ(lines.at(6), QString());
    for (const QString& line : lines) {
        for (QChar c : line) {
            EXPECT_NE(c.category(), QChar::Other_Control) << line.toStdString();
        }
    }
}

} // namespace
