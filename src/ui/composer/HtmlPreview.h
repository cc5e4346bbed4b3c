#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QPrinter;
class QTimer;
class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;
class QWebEngineView;
class QWidget;

// WebBrowser1, the HTML view of the preview. It is made when the first preview is shown, never
// before, so the window starts without the web engine. It shows the message as it will look and
// nothing from outside the machine: JavaScript is off, only local files load (a remote image in a
// mailing must not tell its server that the author looked at it), and nothing is cached or kept.
class HtmlPreview : public QObject
{
    Q_OBJECT

public:
    // The view goes into `host`, which holds nothing else.
    explicit HtmlPreview(QWidget* host, QObject* parent = nullptr);
    // The view and its page go before their profile, and all of them before the application.
    ~HtmlPreview() override;

    // Nothing until the first preview.
    QWebEngineView* view() const;

    // Shows the local file at `path`, bypassing any history and cache.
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
    void create();
    void setStatusText(const QString& text);
    void reportFailure(const QString& text);

    QWidget* m_host = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineUrlRequestInterceptor* m_interceptor = nullptr;
    QPointer<QWebEngineView> m_view;
    QTimer* m_watchdog = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    QString m_loadStatus; // shown again when the pointer leaves a link
};
