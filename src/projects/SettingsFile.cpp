/*
 * Moves program settings between the settings file and the structures the main window and the
 * Options dialog use, and works out where a window goes. loadStartupSettings() gives the values
 * and a placement at start; loadOptionsValues() and saveOptionsValues() form a pair around the
 * dialog, the first handing the second what it needs to preserve a password that cannot be
 * decrypted. Rectangles are stored in twips and converted by toTwips() and toPixels().
 */
#include "SettingsFile.h"

#include "base/Blanks.h"
#include "projects/ProfileFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace SettingsKeys;

namespace {
void setRect(ProfileWriter& writer, const WindowRectTwips& r)
{
    writer.setInt(Window, Top, r.top);
    writer.setInt(Window, Left, r.left);
    writer.setInt(Window, Height, r.height);
    writer.setInt(Window, Width, r.width);
}
} // namespace

WindowRectTwips toTwips(const QRect& pixels)
{
    return WindowRectTwips {pixels.top() * TwipsPerPixel, pixels.left() * TwipsPerPixel,
                            pixels.height() * TwipsPerPixel, pixels.width() * TwipsPerPixel};
}

QRect toPixels(const WindowRectTwips& twips)
{
    // Rounds to the nearest pixel: 100 twips / 15 = 6.67 becomes 7. Multiples of 15, as toTwips()
    // makes them, come back exactly.
    auto px = [](int t) { return static_cast<int>(std::lround(static_cast<double>(t) / TwipsPerPixel)); };
    return QRect(px(twips.left), px(twips.top), px(twips.width), px(twips.height));
}

StartupSettings loadStartupSettings(const QString& iniPath)
{
    StartupSettings result;
    if (!QFileInfo::exists(iniPath)) {
        // First start: only the log format is set, and writing it creates the file.
        result.values.logFormat = DefaultLogFormat;
        WriteProfileString(LogFile, Format, DefaultLogFormat, iniPath);
        return result;
    }
    result.values = readAppSettings(iniPath);
    // StartMaximized counts only together with SavePosition; with SavePosition off the window is
    // centred whatever the other says.
    if (result.values.savePosition != 0 && result.values.startMaximized != 0) {
        result.placement = StartPlacement::Maximize;
    } else if (result.values.savePosition != 0) {
        result.placement = StartPlacement::Restore;
        result.rect.top = ReadProfileInt(iniPath, Window, Top);
        result.rect.left = ReadProfileInt(iniPath, Window, Left);
        result.rect.height = ReadProfileInt(iniPath, Window, Height);
        result.rect.width = ReadProfileInt(iniPath, Window, Width);
    } else {
        result.placement = StartPlacement::CenterOnScreen;
    }
    return result;
}

OptionsValues loadOptionsValues(const QString& iniPath)
{
    OptionsValues v;
    v.smtpServer = ReadProfileString(iniPath, Smtp, Server);
    v.smtpUsername = ReadProfileString(iniPath, Smtp, Username);
    const ProtectedRead password = readProtected(iniPath, Smtp, Password);
    v.smtpPassword = password.password;
    // The stored form is kept beside the decrypted one so that saveOptionsValues() can write it
    // back untouched.
    v.storedPassword = password.stored;
    v.passwordUndecryptable = password.undecryptable;
    v.logFormat = ReadProfileString(iniPath, LogFile, Format);
    v.saveWindow = ReadProfileInt(iniPath, Window, SavePosition) != 0 ? 1 : 0;
    v.startMaximized = ReadProfileInt(iniPath, Window, StartMaximized) != 0 ? 1 : 0;
    v.outbox = ReadProfileString(iniPath, Delivery, Outbox);
    v.connections = connectionsOf(ReadProfileString(iniPath, Smtp, Connections));
    return v;
}

AppSettings saveOptionsValues(const QString& iniPath, const OptionsValues& options, const WindowRectTwips& windowRect,
                              const AppSettings& previous)
{
    // Starting from `previous` carries over whatever the dialog does not set, including the old
    // password state when keepStored is true.
    AppSettings next = previous;
    next.smtpServer = trimBlanks(options.smtpServer);
    next.smtpUsername = trimBlanks(options.smtpUsername);
    next.logFormat = trimBlanks(options.logFormat);
    next.savePosition = options.saveWindow != 0 ? 1 : 0;
    next.startMaximized = options.startMaximized != 0 ? 1 : 0;
    next.outbox = trimBlanks(options.outbox);
    // A count of 0 becomes 1, and one above MaxConnections becomes MaxConnections.
    next.connections = std::clamp(options.connections, 1, MaxConnections);
    const bool keepStored = options.passwordUndecryptable && !options.passwordEdited;
    if (!keepStored) {
        next.smtpPassword = trimBlanks(options.smtpPassword);
        next.smtpPasswordUndecryptable = false;
    }

    ProfileWriter writer(iniPath);
    writer.setString(Smtp, Server, next.smtpServer);
    writer.setString(Smtp, Username, next.smtpUsername);
    if (keepStored) {
        // Written raw because the value is already in its stored form; setProtected() is for the
        // plain password.
        writer.setRaw(Smtp, Password, options.storedPassword);
    } else {
        writer.setProtected(Smtp, Password, next.smtpPassword);
    }
    writer.setString(LogFile, Format, next.logFormat);
    writer.setInt(Window, SavePosition, next.savePosition);
    writer.setInt(Window, StartMaximized, next.startMaximized);
    writer.setString(Delivery, Outbox, next.outbox);
    writer.setInt(Smtp, Connections, next.connections);
    setRect(writer, next.savePosition != 0 ? windowRect : WindowRectTwips {});
    writer.commit();
    return next;
}

void saveWindowRect(const QString& iniPath, const AppSettings& settings, const WindowRectTwips& windowRect)
{
    if (settings.savePosition == 0) {
        return;
    }
    ProfileWriter writer(iniPath);
    setRect(writer, windowRect);
    writer.commit();
}

QRect placeOnScreens(const QRect& rect, const QList<QRect>& screens, const QRect& primaryWorkArea)
{
    // Any overlap is enough: a window with just a corner on one screen stays where it is.
    for (const QRect& screen : screens) {
        if (screen.intersects(rect)) {
            return rect;
        }
    }
    // Without a usable work area there is nothing to fit into, so the rectangle stays as it is.
    if (primaryWorkArea.isEmpty()) {
        return rect;
    }
    QSize size = rect.size().boundedTo(primaryWorkArea.size());
    // Stored zeros, as written while SavePosition is off, give an empty size; each side is raised
    // to at least 1 pixel.
    if (size.width() <= 0 || size.height() <= 0) {
        size = size.expandedTo(QSize(1, 1));
    }
    return QRect(centredIn(size, primaryWorkArea), size);
}

QPoint centredIn(const QSize& size, const QRect& area)
{
    // An 800 x 600 window in a 1920 x 1040 area at (0, 0) lands at (560, 220). A size larger than
    // the area gives a negative offset and sticks out on both sides.
    return QPoint(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}
