/*
 * Keeps a list of paths and the row shown in step while views watch. Each change of the rows is
 * enclosed in the begin and end calls that Qt's views rely on, and only then is the current row
 * brought up to date. That goes through setCurrentRow, which turns a row outside the list into -1
 * and signals only a real change.
 */
#include "FileListModel.h"

FileListModel::FileListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows, an entry has none below it.
    return parent.isValid() ? 0 : static_cast<int>(m_paths.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_paths.size()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return m_paths.at(index.row());
    case Qt::DecorationRole:
        return m_decoration;
    default:
        return {};
    }
}

void FileListModel::setPaths(const QStringList& paths)
{
    beginResetModel();
    m_paths = paths;
    endResetModel();
    m_current = -2; // the signal below goes out even when the row number stays the same
    setCurrentRow(m_paths.isEmpty() ? -1 : 0);
}

// The current row is left alone, so a first path added to an empty list is not shown until the
// caller selects it.
void FileListModel::append(const QString& path)
{
    const int row = static_cast<int>(m_paths.size());
    beginInsertRows(QModelIndex(), row, row);
    m_paths.append(path);
    endInsertRows();
}

void FileListModel::removeAt(int row)
{
    if (row < 0 || row >= m_paths.size()) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_paths.removeAt(row);
    endRemoveRows();
    // If the entry shown is removed, the first one takes its place. If one before it goes, the
    // number moves along with the entry: with row 3 shown, removing row 1 makes it 2. Removing a
    // later one changes nothing.
    if (m_current >= m_paths.size() || m_current == row) {
        // No row has this number, so the signal goes out even if row 0 is removed and row 0 is
        // shown again, now with another path.
        m_current = -2;
        setCurrentRow(m_paths.isEmpty() ? -1 : 0);
    } else if (m_current > row) {
        setCurrentRow(m_current - 1);
    }
}

void FileListModel::setCurrentRow(int row)
{
    // A row outside the list is no error but means none, so row 0 of an empty list becomes -1.
    const int next = row >= 0 && row < m_paths.size() ? row : -1;
    if (next == m_current) {
        return;
    }
    m_current = next;
    Q_EMIT currentRowChanged(m_current);
}

QString FileListModel::currentText() const
{
    return m_current >= 0 ? m_paths.at(m_current) : QString();
}

void FileListModel::setDecoration(const QVariant& decoration)
{
    m_decoration = decoration;
    // An empty list has no first and last index to announce.
    if (!m_paths.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(static_cast<int>(m_paths.size()) - 1), {Qt::DecorationRole});
    }
}
