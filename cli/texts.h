#pragma once

#include "link/link_error.h"

#include <initializer_list>
#include <optional>
#include <string>

// The text under `key` in the language `lang` (pt, en or es), from the one catalogue of both
// programs (texts/), else the key itself.
std::string text(const std::string &lang, const std::string &key);

// Fills the "{}" of `text` with `values` in order (the catalogue's one filler).
std::string format(const std::string &text, std::initializer_list<std::string> values);

// text() then format().
std::string say(const std::string &lang, const std::string &key,
                std::initializer_list<std::string> values = {});

// A failure of the link, and a port that could not be opened, in the window's words.
std::string link_text(const LinkError &e, const std::string &lang);
std::string connect_text(const std::string &port, const std::optional<LinkError> &why,
                         const std::string &lang);

bool is_language(const std::string &code);

// The system's language when it is one of ours, else Portuguese.
std::string system_language();
