#include "window/frame_table.h"

#include "texts/frame_texts.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>

namespace {
// The columns that hold bytes read best in a fixed-width font.
constexpr int BYTES_COLUMN = 6;
} // namespace

FrameTable::FrameTable(size_t capacity, QObject *parent)
    : QAbstractTableModel(parent), capacity_(capacity < 1 ? 1 : capacity),
      titles_(frame_column_titles(lang_)) {}

void FrameTable::append(std::vector<FrameRecord> records) {
    if (records.empty())
        return;
    // Of a batch larger than the table, only its end is ever shown.
    if (records.size() > capacity_)
        records.erase(records.begin(),
                      records.begin() + static_cast<std::ptrdiff_t>(records.size() - capacity_));
    const size_t overflow =
        rows_.size() + records.size() > capacity_ ? rows_.size() + records.size() - capacity_ : 0;
    if (overflow > 0) {
        beginRemoveRows({}, 0, int(overflow) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(overflow));
        endRemoveRows();
    }
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + records.size()) - 1);
    for (FrameRecord &r : records)
        rows_.push_back(std::move(r));
    endInsertRows();
}

void FrameTable::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void FrameTable::set_language(const QString &lang) {
    lang_ = lang;
    titles_ = frame_column_titles(lang_);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int FrameTable::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int FrameTable::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : titles_.size();
}

QVariant FrameTable::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= rows_.size())
        return {};
    const FrameRecord &r = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return frame_columns(r, lang_).value(index.column());
    case Qt::ForegroundRole:
        if (r.failure())
            return QBrush(QColor(0xC0, 0x00, 0x00));
        if (r.sent())
            return QBrush(QColor(0x1F, 0x4E, 0x9A));
        return {};
    case Qt::BackgroundRole:
        return r.failure() ? QBrush(QColor(0xFB, 0xEC, 0xEC)) : QVariant();
    case Qt::FontRole:
        if (index.column() == BYTES_COLUMN)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        return {};
    default:
        return {};
    }
}

QVariant FrameTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return titles_.value(section);
}

void FrameFilter::set_failures_only(bool on) {
    failures_only_ = on;
    invalidateFilter();
}

void FrameFilter::set_search_shown(bool on) {
    search_shown_ = on;
    invalidateFilter();
}

bool FrameFilter::filterAcceptsRow(int row, const QModelIndex &) const {
    const FrameRecord &r = static_cast<const FrameTable *>(sourceModel())->record(row);
    return (search_shown_ || !r.search) && (!failures_only_ || r.failure());
}
