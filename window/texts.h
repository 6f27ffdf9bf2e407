#pragma once

#include <QString>

#include <utility>
#include <vector>

// The operator's texts in the three languages, in catalogue order. Portuguese and Spanish are
// written without diacritics.
struct Language {
    const char *code;
    std::vector<std::pair<const char *, const char *>> texts;
};

extern const std::vector<Language> LANGUAGES;

// The text under `key` in language `lang`; the key itself when that language lacks it.
QString catalogue_text(const QString &lang, const QString &key);

// Fills the one "{}" of a catalogue text.
QString fill(const QString &text, const QString &value);
