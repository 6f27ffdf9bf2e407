#pragma once

#include "link/frame.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <deque>
#include <vector>

// The monitor's rows: the last `capacity` frames, worded on demand in the window's language
// (only the rows on screen are ever worded).
class FrameTable : public QAbstractTableModel {
  public:
    explicit FrameTable(size_t capacity, QObject *parent = nullptr);

    // New records at the end; the oldest go once the table is full.
    void append(std::vector<FrameRecord> records);
    void clear();
    void set_language(const QString &lang);
    const FrameRecord &record(int row) const { return rows_[size_t(row)]; }
    const QString &language() const { return lang_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    const size_t capacity_;
    std::deque<FrameRecord> rows_;
    QString lang_ = QStringLiteral("pt");
    QStringList titles_;
};

// The rows shown: the operator's links' (with the search's on a switch), every one or the
// failures only.
class FrameFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void set_failures_only(bool on);
    void set_search_shown(bool on);

  protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;

  private:
    bool failures_only_ = false;
    bool search_shown_ = false;
};
