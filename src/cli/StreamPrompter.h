#pragma once

#include "base/Prompter.h"

#include <QTextStream>

// The dialog layer of a command whose information boxes are its output: their text goes to
// `stream`; every other dialog goes to `other`.
class StreamPrompter : public Prompter
{
public:
    StreamPrompter(QTextStream& stream, Prompter& other);

    void information(const QString& title, const QString& text) override;
    bool question(const QString& title, const QString& text) override;
    void critical(const QString& title, const QString& text) override;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) override;
    QString fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                       const QString& cancelValue) override;
    ExitChoice exitPrompt(const QString& title, const QString& text) override;
    int choice(const QString& title, const QString& text, const QStringList& buttons) override;

private:
    QTextStream& m_stream;
    Prompter& m_other;
};
