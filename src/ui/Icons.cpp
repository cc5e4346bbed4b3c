/*
 * Turns an icon kind into a QIcon. brvIcon() registers the bundled SVGs on its first call, looks
 * up the pair of names for the kind, and gives the theme's icon with the bundled one as fallback.
 */
#include "Icons.h"

// Has to stay outside any namespace, because Q_INIT_RESOURCE declares a function that must be
// found in the global one.
static void initIconResources()
{
    // The resources live in a static library, so the linker needs to be told to keep them.
    Q_INIT_RESOURCE(icons);
}

namespace {
struct IconNames
{
    const char* theme; // freedesktop icon name; nullptr where no standard name fits
    const char* bundled;
};

IconNames namesOf(IconKind kind)
{
    // There is no default label, so a compiler that checks enum switches can report a kind left
    // out here.
    switch (kind) {
    case IconKind::OpenFolder:
        return {"document-open", "folder-open"};
    case IconKind::Server:
        return {"network-server", "network-server"};
    case IconKind::Printer:
        return {"document-print", "document-print"};
    case IconKind::Globe:
        return {"web-browser", "web-browser"};
    case IconKind::StopSign:
        return {"process-stop", "process-stop"};
    case IconKind::Refresh:
        return {"view-refresh", "view-refresh"};
    case IconKind::PaperClip:
        return {"mail-attachment", "mail-attachment"};
    case IconKind::RedCross:
        return {"edit-delete", "edit-delete"};
    case IconKind::Key:
        return {"dialog-password", "dialog-password"};
    case IconKind::Spreadsheet:
        return {"x-office-spreadsheet", "x-office-spreadsheet"};
    case IconKind::Notepad:
        return {"text-x-generic", "text-x-generic"};
    case IconKind::ComputerWindow:
        return {"computer", "computer"};
    case IconKind::Picture:
        return {"image-x-generic", "image-x-generic"};
    case IconKind::WebPage:
        return {"text-html", "text-html"};
    case IconKind::PointingHand:
        return {nullptr, "pointing-hand"};
    }
    // Reached only for a value outside the enumerators.
    return {nullptr, "text-x-generic"};
}
} // namespace

QIcon brvIcon(IconKind kind)
{
    // Runs once, on the first call, and before a ":/icons/" path is used, as the SVGs cannot be
    // found until they are registered.
    static const bool initialised = [] {
        initIconResources();
        return true;
    }();
    Q_UNUSED(initialised);
    const IconNames names = namesOf(kind);
    const QIcon bundled(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(names.bundled)));
    if (names.theme == nullptr) {
        return bundled;
    }
    // A theme without this name yields `bundled`, so the caller need not test for a missing icon.
    return QIcon::fromTheme(QLatin1String(names.theme), bundled);
}
