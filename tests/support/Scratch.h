#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A scratch folder deleted at the end of the test, with helpers to write and read files in it.
class Scratch
{
public:
    Scratch();

    QString path() const; // no trailing separator
    QString file(const QString& name) const; // path() + "/" + name
    QString write(const QString& name, const QByteArray& bytes) const; // returns the full path
    QByteArray read(const QString& name) const; // name may be a full path
    // A program folder laid out as the program expects it (Logs and Projects inside), made the
    // program's AppFolder() for the test's lifetime.
    QString makeAppFolder();

private:
    QTemporaryDir m_dir;
};

// The folder of the test data copied from the repository (tests/data).
QString testDataPath(const QString& relative);

// The text of a file as read byte for byte.
QByteArray readAll(const QString& path);
