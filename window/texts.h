#pragma once

#include "app/config.h"
#include "link/link_error.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Qt Core only, no widgets: korvel-cli speaks these texts too.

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

// Fills the "{}" of a catalogue text with `values` in order, in one pass: a value that holds
// "{}" itself is never filled again.
QString fill_all(const QString &text, const QStringList &values);

// A failure of the link in the operator's words. Exception texts start with "Modbus: ".
QString link_error_text(const LinkError &e, const QString &lang);

// Connecting failed: the catalogue's text for the port, and the reason where it is known.
QString connect_failure_text(const QString &port, const std::optional<LinkError> &why,
                             const QString &lang);

// Why a configuration file that exists was not used, or empty when it was (or was missing).
QString config_problem_text(const ConfigLoad &load, const QString &lang);
