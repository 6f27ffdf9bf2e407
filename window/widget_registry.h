/*
 * Maps string keys to widgets through a linear search over a vector of pairs.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

// The widget registry: key to widget, in the order the window was built.
class WidgetRegistry {
  public:
    void add(const QString &key, QWidget *widget) { entries_.emplace_back(key, widget); }
    // With a duplicate key the first one added wins; an unknown key gives null.
    QWidget *operator[](const QString &key) const {
        for (const auto &e : entries_)
            if (e.first == key)
                return e.second;
        return nullptr;
    }
    // Null for an unknown key and also for a widget of another type.
    template <typename T> T *get(const QString &key) const {
        return qobject_cast<T *>((*this)[key]);
    }
    QStringList keys() const {
        QStringList k;
        for (const auto &e : entries_)
            k << e.first;
        return k;
    }

  private:
    std::vector<std::pair<QString, QWidget *>> entries_;
};
