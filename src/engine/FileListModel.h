#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QVariant>

// One file list of the message, the attachments or the inline images: full paths in the order they
// were added (one path may be listed more than once) and the entry the list shows. The window's
// image combos show it; the icon of the entries is the view's to give.
class FileListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const QStringList& paths() const { return m_paths; }
    // The list replaced as a whole; the first entry is shown, none when the list is empty.
    void setPaths(const QStringList& paths);
    void append(const QString& path);
    void removeAt(int row);

    // The entry shown and acted on; -1 for none.
    int currentRow() const { return m_current; }
    void setCurrentRow(int row);
    // The text the list shows: the current entry's path, empty when none is shown.
    QString currentText() const;

    // What the view shows beside every entry (its icon).
    void setDecoration(const QVariant& decoration);

Q_SIGNALS:
    void currentRowChanged(int row);

private:
    QStringList m_paths;
    int m_current = -1;
    QVariant m_decoration;
};
