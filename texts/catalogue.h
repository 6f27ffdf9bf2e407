#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

// The operator's texts in the three languages, on Qt Core only: the window and korvel-cli both
// speak them.

// The catalogue in catalogue order. Portuguese and Spanish are written without diacritics.
struct Language {
    const char *code;
    std::vector<std::pair<const char *, const char *>> texts;
};

extern const std::vector<Language> LANGUAGES;

// The text under `key` in language `lang`; the key itself when that language lacks it.
QString catalogue_text(const QString &lang, const QString &key);

// Fills the "{}" of a text with `values` in order, in one pass: a value that holds "{}"
// itself is never filled again, and "{}" left over stay as they are. The one filler of both
// programs; the others below are this one in Qt's types.
std::string fill_placeholders(const std::string &text, const std::vector<std::string> &values);
QString fill_all(const QString &text, const QStringList &values);
// Fills the first "{}".
QString fill(const QString &text, const QString &value);
