/*
 * Bridges the command line's std::string to the QString text functions shared with the window, and
 * picks the language to speak from the system's settings.
 */
#include "cli/texts.h"

#include "texts/catalogue.h"
#include "texts/failure_texts.h"

#include <QLocale>

#include <QStringList>
#include <algorithm>

std::string text(const std::string &lang, const std::string &key) {
    return catalogue_text(QString::fromStdString(lang), QString::fromStdString(key)).toStdString();
}

std::string format(const std::string &text, std::initializer_list<std::string> values) {
    return fill_placeholders(text, values);
}

std::string link_text(const LinkError &e, const std::string &lang) {
    return link_error_text(e, QString::fromStdString(lang)).toStdString();
}

std::string connect_text(const std::string &port, const std::optional<LinkError> &why,
                         const std::string &lang) {
    return connect_failure_text(QString::fromStdString(port), why, QString::fromStdString(lang))
        .toStdString();
}

std::string say(const std::string &lang, const std::string &key,
                std::initializer_list<std::string> values) {
    return format(text(lang, key), values);
}

// The match is exact: "pt" is a language here, "pt-BR" and "PT" are not, which is why
// system_language() cuts its code down first.
bool is_language(const std::string &code) {
    return std::any_of(LANGUAGES.begin(), LANGUAGES.end(),
                       [&code](const Language &l) { return code == l.code; });
}

std::string system_language() {
    // The language of messages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG on Unix; the user's
    // display language on Windows), not that of numbers.
    const QStringList ui = QLocale::system().uiLanguages();
    // Only the first preference counts: "en-US" gives "en", while "de-DE" followed by "es-ES"
    // gives "de" and so ends as "pt". name() stands in when the list is empty.
    const std::string code =
        (ui.isEmpty() ? QLocale::system().name() : ui.first()).left(2).toStdString();
    return is_language(code) ? code : "pt";
}
