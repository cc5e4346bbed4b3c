/*
 * Runs the exit prompt as a real modal dialog and checks which answer it reports for each way of
 * ending it. Since exec() blocks, every test queues the action that ends the dialog first, and
 * that action fires once the dialog's own event loop is running.
 */
#include "ui/projects/frmMsgBox.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString Message = QStringLiteral("Are you sure you want to exit Brevanto?");

// Each button answers with its index; the captions stand left to right.
TEST(frmMsgBoxTest, EachButtonAnswersItsIndex)
{
    const QString captions[3] = {QStringLiteral("Exit"), QStringLiteral("Save && Exit"), QStringLiteral("Cancel")};
    const Prompter::ExitChoice answers[3]
        = {Prompter::ExitChoice::Exit, Prompter::ExitChoice::SaveAndExit, Prompter::ExitChoice::Cancel};
    // A new box for each button, so an answer can't be carried over from the previous round.
    for (int i = 0; i < 3; ++i) {
        frmMsgBox box(QStringLiteral("Brevanto"), Message);
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Brevanto"));
        EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("lblMessage"))->text(), Message);
        auto* button = box.findChild<QPushButton*>(QStringLiteral("cmdButton_%1").arg(i));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), captions[i]);
        QTimer::singleShot(0, button, &QPushButton::click);
        box.exec();
        EXPECT_EQ(box.choice(), answers[i]) << i;
    }
    frmMsgBox box(QStringLiteral("Brevanto"), Message);
    box.show(); // laid out
    // Positions are compared only after show(), because until then the layout has not placed the
    // buttons.
    EXPECT_LT(box.button(0)->x(), box.button(1)->x());
    EXPECT_LT(box.button(1)->x(), box.button(2)->x());
}

// The close box, Escape or anything else that closes the prompt is Cancel.
TEST(frmMsgBoxTest, ClosingItAnyOtherWayIsCancel)
{
    frmMsgBox box(QStringLiteral("Brevanto"), Message);
    QTimer::singleShot(0, &box, &QWidget::close);
    box.exec();
    EXPECT_EQ(box.choice(), Prompter::ExitChoice::Cancel);

    // A second box covers reject(), which is what QDialog calls when Escape is pressed.
    frmMsgBox rejected(QStringLiteral("Brevanto"), Message);
    QTimer::singleShot(0, &rejected, &QDialog::reject);
    rejected.exec();
    EXPECT_EQ(rejected.choice(), Prompter::ExitChoice::Cancel);
}

} // namespace
