#include "window/frame_table.h"

#include "texts/frame_texts.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>

namespace {
// The bytes read best in a fixed-width font.
constexpr int BYTES_COLUMN = int(FrameColumn::bytes);
} // namespace

// A capacity of 0 becomes 1. titles_ can use lang_ here because the class declares lang_ first,
// and members are initialised in declaration order.
FrameTable::FrameTable(size_t capacity, QObject *parent)
    : QAbstractTableModel(parent), capacity_(capacity < 1 ? 1 : capacity),
      titles_(frame_column_titles(lang_)),
      fixed_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {}

bool FrameTable::shows(const FrameRecord &r) const {
    return (search_shown_ || !r.search) && (!failures_only_ || r.failure());
}

void FrameTable::append(std::vector<FrameRecord> records) {
    if (records.empty())
        return;
    // Of a batch larger than the table, only its end is ever shown. The rows shown go first,
    // told while they are still there: a reader (a view, a screen reader) may read them as
    // it is told.
    if (records.size() > capacity_) {
        const size_t skipped = records.size() - capacity_;
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(skipped));
        if (!shown_.empty()) {
            beginRemoveRows({}, 0, int(shown_.size()) - 1);
            shown_.clear();
            endRemoveRows();
        }
        first_ += rows_.size() + skipped; // as if every row before had been added and dropped
        rows_.clear();
    }
    const size_t overflow =
        rows_.size() + records.size() > capacity_ ? rows_.size() + records.size() - capacity_ : 0;
    if (overflow > 0) {
        const uint64_t kept_from = first_ + overflow;
        size_t gone = 0;
        while (gone < shown_.size() && shown_[gone] < kept_from)
            ++gone;
        if (gone > 0) {
            beginRemoveRows({}, 0, int(gone) - 1);
            shown_.erase(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(gone));
            endRemoveRows();
        }
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(overflow));
        first_ = kept_from;
    }
    std::vector<uint64_t> fresh;
    for (FrameRecord &r : records) {
        if (shows(r))
            fresh.push_back(first_ + rows_.size());
        rows_.push_back({std::move(r), std::nullopt});
    }
    if (fresh.empty())
        return;
    beginInsertRows({}, int(shown_.size()), int(shown_.size() + fresh.size()) - 1);
    shown_.insert(shown_.end(), fresh.begin(), fresh.end());
    endInsertRows();
}

void FrameTable::clear() {
    beginResetModel();
    first_ += rows_.size();
    rows_.clear();
    shown_.clear();
    worded_.clear();
    endResetModel();
}

void FrameTable::refilter() {
    beginResetModel();
    shown_.clear();
    for (size_t i = 0; i < rows_.size(); ++i)
        if (shows(rows_[i].record))
            shown_.push_back(first_ + i);
    endResetModel();
}

void FrameTable::set_failures_only(bool on) {
    if (on == failures_only_)
        return;
    failures_only_ = on;
    refilter();
}

void FrameTable::set_search_shown(bool on) {
    if (on == search_shown_)
        return;
    search_shown_ = on;
    refilter();
}

void FrameTable::set_language(const QString &lang) {
    lang_ = lang;
    titles_ = frame_column_titles(lang_);
    for (const uint64_t n : worded_)
        if (n >= first_ && n - first_ < rows_.size())
            held(n).words.reset();
    worded_.clear();
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (!shown_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

const QStringList &FrameTable::words_of(uint64_t number) const {
    const Row &row = held(number);
    if (!row.words) {
        row.words = frame_columns(row.record, lang_);
        worded_.push_back(number);
        if (worded_.size() > WORDED) {
            const uint64_t oldest = worded_.front();
            worded_.pop_front();
            if (oldest >= first_ && oldest - first_ < rows_.size())
                held(oldest).words.reset();
        }
    }
    return *row.words;
}

size_t FrameTable::worded() const {
    size_t n = 0;
    for (const Row &r : rows_)
        n += r.words ? 1 : 0;
    return n;
}

int FrameTable::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(shown_.size());
}

int FrameTable::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : titles_.size();
}

QVariant FrameTable::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= shown_.size())
        return {};
    const uint64_t number = shown_[size_t(index.row())];
    const FrameRecord &r = held(number).record;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return words_of(number).value(index.column());
    case Qt::ForegroundRole:
        if (r.failure())
            return QBrush(QColor(0xC0, 0x00, 0x00));
        if (r.sent())
            return QBrush(QColor(0x1F, 0x4E, 0x9A));
        return {};
    case Qt::BackgroundRole:
        return r.failure() ? QBrush(QColor(0xFB, 0xEC, 0xEC)) : QVariant();
    case Qt::FontRole:
        return index.column() == BYTES_COLUMN ? QVariant(fixed_) : QVariant();
    default:
        return {};
    }
}

QVariant FrameTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return titles_.value(section);
}
