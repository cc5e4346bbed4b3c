#pragma once

#include <QIcon>

// The kinds of small icons the window shows. Each comes from the desktop's icon theme where it has
// one, and otherwise from the SVGs bundled with the program.
enum class IconKind {
    OpenFolder,
    Server,
    Printer,
    Globe,
    StopSign,
    Refresh,
    PaperClip,
    RedCross,
    Key,
    Spreadsheet,
    Notepad,
    ComputerWindow,
    Picture,
    WebPage,
    PointingHand,
};

QIcon brvIcon(IconKind kind);
