#include "base/CoreInit.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The main of every core test binary: a Qt application object (for QProcess, sockets and the
// secret store) and the libraries set up as the programs set them up.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brevanto"));
    initCore();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
