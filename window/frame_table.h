#pragma once

#include "link/frame.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

// The monitor's rows: the last `capacity` frames, and of them those shown (the operator's
// links', with the search's on a switch; all, or the failures only). A row is worded in the
// window's language when it is drawn, and kept so for the WORDED rows drawn last (until the
// language changes): a screen of rows costs its drawing, not the wording of every cell each
// time, and a table that follows the newest row does not keep the words of every row it ever
// drew, a shift's worth of memory.
class FrameTable : public QAbstractTableModel {
  public:
    // Rows whose words are kept at most: a dozen screens.
    static constexpr size_t WORDED = 512;
    explicit FrameTable(size_t capacity, QObject *parent = nullptr);

    // New records at the end; the oldest go once the table is full.
    void append(std::vector<FrameRecord> records);
    void clear();
    void set_language(const QString &lang);
    void set_failures_only(bool on);
    void set_search_shown(bool on);

    // The shown row `row`.
    const FrameRecord &record(int row) const { return held(shown_[size_t(row)]).record; }
    // Every record held, shown or not: `total()` of them, oldest first.
    size_t total() const { return rows_.size(); }
    const FrameRecord &stored(size_t i) const { return rows_[i].record; }
    const QString &language() const { return lang_; }
    // How many rows hold their words now: at most WORDED.
    size_t worded() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Row {
        FrameRecord record;
        mutable std::optional<QStringList> words; // the columns, once drawn
    };
    bool shows(const FrameRecord &r) const;
    const Row &held(uint64_t number) const { return rows_[size_t(number - first_)]; }
    // Words row `number` (held), and lets the words drawn longest ago go past the bound.
    const QStringList &words_of(uint64_t number) const;
    // Rebuilds the rows shown after a switch: a reset, not ten thousand row moves.
    void refilter();

    const size_t capacity_;
    std::deque<Row> rows_;
    uint64_t first_ = 0;         // the number of rows_.front(); numbers only grow
    std::deque<uint64_t> shown_; // the numbers of the rows shown, in order
    // The numbers of the rows given words, in the order they were: those still held keep
    // them. At most WORDED; a row gone from the table goes from here as its turn comes.
    mutable std::deque<uint64_t> worded_;
    bool failures_only_ = false;
    bool search_shown_ = false;
    QString lang_ = QStringLiteral("pt");
    QStringList titles_;
    const QFont fixed_;
};
