#pragma once

#include <QMainWindow>

// The main window: the two wizard steps, the menus and the status bar.
class frmMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit frmMain(QWidget* parent = nullptr);
};
