#pragma once

#include "projects/AppSettings.h"

#include <QList>
#include <QRect>
#include <QString>

// Section and key names of the settings file, spelled once.
namespace SettingsKeys {
inline const QString Smtp = QStringLiteral("SMTP");
inline const QString Server = QStringLiteral("Server");
inline const QString Username = QStringLiteral("Username");
inline const QString Password = QStringLiteral("Password");
inline const QString LogFile = QStringLiteral("LOGFILE");
inline const QString Format = QStringLiteral("Format");
inline const QString Window = QStringLiteral("WINDOW");
inline const QString SavePosition = QStringLiteral("SavePosition");
inline const QString StartMaximized = QStringLiteral("StartMaximized");
inline const QString Top = QStringLiteral("Top");
inline const QString Left = QStringLiteral("Left");
inline const QString Height = QStringLiteral("Height");
inline const QString Width = QStringLiteral("Width");
inline const QString Delivery = QStringLiteral("DELIVERY");
inline const QString Outbox = QStringLiteral("Outbox");
inline const QString Connections = QStringLiteral("Connections");
} // namespace SettingsKeys

// The log format a first start writes.
inline const QString DefaultLogFormat = QStringLiteral("Text Format");

// The main window's rectangle as the settings file stores it: whole twips, 15 to a logical pixel.
struct WindowRectTwips
{
    int top = 0;
    int left = 0;
    int height = 0;
    int width = 0;

    bool operator==(const WindowRectTwips&) const = default;
};

inline constexpr int TwipsPerPixel = 15;
WindowRectTwips toTwips(const QRect& pixels);
QRect toPixels(const WindowRectTwips& twips);

// What the settings file says about placing the main window at start.
// What LoadSettings reads the settings file for.
enum class LoadSettingsMode {
    StartUp = 0, // the program-wide values and the main window's placement
    OptionsDialog = 1, // the Options dialog's controls, from the file itself
};

// What SaveSettings writes the settings file for.
enum class SaveSettingsMode {
    OptionsDialog = 0, // the dialog is closing: every key from its controls
    MainWindow = 1, // the main window is closing: its rectangle, when SavePosition is set
};

enum class StartPlacement {
    Keep, // no settings file yet: the window keeps its start-up place
    Maximize,
    Restore, // the stored rectangle
    CenterOnScreen, // centred on the whole screen, not the work area
};

struct StartupSettings
{
    AppSettings values;
    StartPlacement placement = StartPlacement::Keep;
    WindowRectTwips rect; // for Restore
};

// Start-up: reads the program-wide values, or on a first start creates the file holding only
// LOGFILE/Format=Text Format.
StartupSettings loadStartupSettings(const QString& iniPath);

// The Options dialog's fields, as read from the file when it opens and written when it closes.
struct OptionsValues
{
    QString smtpServer;
    QString smtpUsername;
    QString smtpPassword;
    QString logFormat;
    int saveWindow = 0;
    int startMaximized = 0;
    QString outbox; // [DELIVERY] Outbox: empty to send through the SMTP server
    int connections = DefaultConnections; // [SMTP] Connections

    // A stored password this process cannot decrypt shows as empty; unless the user types a new
    // one, the stored value is written back unchanged instead of being wiped.
    bool passwordUndecryptable = false;
    QString storedPassword;
    bool passwordEdited = false;
};

// Reads the dialog's fields from the file (not from the program-wide values).
OptionsValues loadOptionsValues(const QString& iniPath);

// Writes every key of the dialog (trimmed) and the window rectangle (zeros when the rectangle is
// not kept) in one replacement of the file; returns the new program-wide values, which are
// `previous` with the dialog's values put in. A file that cannot be written changes nothing but
// the file.
AppSettings saveOptionsValues(const QString& iniPath, const OptionsValues& options, const WindowRectTwips& windowRect,
                              const AppSettings& previous);

// The main window is closing: writes its rectangle when SavePosition is set.
void saveWindowRect(const QString& iniPath, const AppSettings& settings, const WindowRectTwips& windowRect);

// A stored rectangle that lies off every screen (a screen removed since it was saved) is moved
// into the primary screen's work area, shrunk to fit if needed; any other rectangle is returned
// as it is.
QRect placeOnScreens(const QRect& rect, const QList<QRect>& screens, const QRect& primaryWorkArea);

// The top-left corner that centres `size` in `area`.
QPoint centredIn(const QSize& size, const QRect& area);
