#pragma once

#include "PreviewEngine.h"

#include <QObject>
#include <QPointer>

class QTimer;
class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;
class QWebEngineView;

// WebBrowser1 on Qt WebEngine. It shows the message as it will look and nothing from outside the
// machine: JavaScript is off, only local files load (a remote image in a mailing must not tell its
// server that the author looked at it), and nothing is cached or kept.
class WebPreviewEngine : public QObject, public PreviewEngine
{
    Q_OBJECT

public:
    WebPreviewEngine(QWidget* host, Events events);
    // The view and its page go before their profile.
    ~WebPreviewEngine() override;

    QWidget* view() const override;
    void showFile(const QString& path) override;
    void back() override;
    void forward() override;
    void stop() override;
    void reload() override;
    void print(std::unique_ptr<QPrinter> printer) override;

private Q_SLOTS:
    void rendererEnded(int status, int exitCode);

private:
    void setStatusText(const QString& text);
    void reportFailure(const QString& text);

    Events m_events;
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineUrlRequestInterceptor* m_interceptor = nullptr;
    QPointer<QWebEngineView> m_view;
    QTimer* m_watchdog = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    QString m_loadStatus; // shown again when the pointer leaves a link
};
