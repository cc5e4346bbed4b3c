/*
 * Helpers with which the widget tests judge a laid-out window, a drawn widget or a PDF file.
 * layoutProblems() goes through the descendants of a widget, skips those isInternal() recognises,
 * and uses describe() to name the rest in its messages. It returns its findings and leaves the
 * verdict to the caller, whereas pdfText() records a test failure itself when the tool fails.
 */
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSet>
#include <QTabBar>

#include <gtest/gtest.h>

namespace {
// Widgets inside Qt's compound controls are theirs to place.
bool isInternal(const QWidget* w)
{
    if (w->objectName().startsWith(QStringLiteral("qt_"))) {
        return true;
    }
    // The walk starts at the parent, so a combo box or scroll area is itself still checked and
    // just its contents are skipped.
    for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractScrollArea*>(p)
            || qobject_cast<const QTabBar*>(p)) {
            return true;
        }
    }
    return false;
}

QString describe(const QWidget* w)
{
    QString name = w->objectName();
    if (name.isEmpty()) {
        if (auto* label = qobject_cast<const QLabel*>(w)) {
            name = QStringLiteral("label '%1'").arg(label->text());
        } else {
            name = QString::fromLatin1(w->metaObject()->className());
        }
    }
    return name;
}
} // namespace

void saveShot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("BRV_UI_SHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

QStringList layoutProblems(QWidget* root)
{
    QStringList problems;
    const QList<QWidget*> all = root->findChildren<QWidget*>();
    for (QWidget* w : all) {
        // isVisibleTo() asks whether the widget would show if root did, so root need not be on
        // screen. Windows are skipped because their geometry is not relative to the parent.
        if (!w->isVisibleTo(root) || isInternal(w) || w->isWindow()) {
            continue;
        }
        QWidget* parent = w->parentWidget();
        const QRect inside = parent->rect();
        // Both rectangles are in the parent's coordinates. In a parent 200 wide, a widget at x 150
        // with width 60 ends at 210 and is reported.
        if (!inside.contains(w->geometry())) {
            problems << QStringLiteral("%1 sticks out of %2").arg(describe(w), describe(parent));
        }
        // Captions must not be cut short.
        const QSize need = w->minimumSizeHint();
        const bool captioned
            = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w);
        if (captioned && need.isValid() && (w->width() < need.width() || w->height() < need.height())) {
            // A label with an Ignored horizontal policy has given up its claim to a width, so
            // being smaller than its hint is accepted.
            if (!(qobject_cast<QLabel*>(w) && w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)) {
                problems << QStringLiteral("%1 is cut: %2x%3 < %4x%5")
                                .arg(describe(w))
                                .arg(w->width())
                                .arg(w->height())
                                .arg(need.width())
                                .arg(need.height());
            }
        }
        for (QWidget* sibling : all) {
            // Comparing the pointers lets each overlapping pair through once, not once from either
            // side.
            if (sibling == w || sibling->parentWidget() != parent || !sibling->isVisibleTo(root) || isInternal(sibling)
                || sibling->isWindow() || sibling < w) {
                continue;
            }
            if (w->geometry().intersects(sibling->geometry())) {
                problems << QStringLiteral("%1 overlaps %2").arg(describe(w), describe(sibling));
            }
        }
    }
    return problems;
}

bool looksDrawn(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    QSet<QRgb> colours;
    // Looks at every third pixel in both directions and stops at the ninth different colour.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 8) {
                return true;
            }
        }
    }
    return false;
}

QString pdfText(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        return QString();
    }
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    // Also false when the program could not be started, so a missing pdftotext fails the test and
    // is not taken for an empty document.
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed on " << path.toStdString();
        return QString();
    }
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}
