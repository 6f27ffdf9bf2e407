#pragma once

#include "texts/catalogue.h"

#include <vector>

// The texts only korvel-cli speaks, in pt, en and es in catalogue order: LANGUAGES holds them
// after the window's, so that both programs look every text up in the one catalogue.
std::vector<Language> cli_texts();
