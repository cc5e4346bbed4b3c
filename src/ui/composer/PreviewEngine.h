#pragma once

#include <QString>

#include <functional>
#include <memory>

class QPrinter;
class QWidget;

// The web view of the HTML preview, as the preview module (brevanto-preview) makes it. The window
// loads the module when the first preview is asked for, so the web engine's libraries and its
// OpenGL context cost nothing at start-up; this is all the window knows of it.
class PreviewEngine
{
public:
    // What the view reports; each is called on the user-interface thread.
    struct Events
    {
        std::function<void(const QString&)> statusText; // the view's status text
        std::function<void(const QString&)> failed; // the page cannot be shown, in plain words
        std::function<void(bool)> loadFinished;
        std::function<void(bool)> printFinished;
    };

    virtual ~PreviewEngine() = default;

    virtual QWidget* view() const = 0;
    virtual void showFile(const QString& path) = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual void stop() = 0;
    virtual void reload() = 0;
    // Prints the rendered page; `printer` is kept until the print is done.
    virtual void print(std::unique_ptr<QPrinter> printer) = 0;
};

// The module's one entry point: makes the view inside `host`, which holds nothing else.
using CreatePreviewEngine = PreviewEngine* (*)(QWidget* host, PreviewEngine::Events events);
inline constexpr char CreatePreviewEngineName[] = "brvCreatePreviewEngine";
