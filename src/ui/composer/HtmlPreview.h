#pragma once

#include <QObject>
#include <QString>

#include <memory>

class PreviewEngine;
class QPrinter;
class QWidget;

// WebBrowser1, the HTML view of the preview. Its web engine lives in a module of its own that is
// loaded when the first preview is shown, never before, so the window starts as fast without it;
// a module or engine that cannot start leaves the rest of the window working and says why.
class HtmlPreview : public QObject
{
    Q_OBJECT

public:
    // The view goes into `host`, which holds nothing else.
    explicit HtmlPreview(QWidget* host, QObject* parent = nullptr);
    // The view goes with the window, before the application.
    ~HtmlPreview() override;

    // Nothing until the first preview.
    QWidget* view() const;

    // Shows the local file at `path`.
    void showFile(const QString& path);
    // The navigation buttons; nothing happens without a view or where there is nowhere to go.
    void back();
    void forward();
    void stop();
    void reload();
    // Prints the rendered page on `printer`, which is kept until the print is done.
    void print(std::unique_ptr<QPrinter> printer);

Q_SIGNALS:
    // The view's status text, for the first panel of StatusBar2.
    void statusTextChanged(const QString& text);
    // The preview cannot be shown, in plain words for the window's status bar.
    void failed(const QString& text);
    void loadFinished(bool ok);
    void printFinished(bool ok);

private:
    bool start();

    QWidget* m_host = nullptr;
    std::unique_ptr<PreviewEngine> m_engine;
};
