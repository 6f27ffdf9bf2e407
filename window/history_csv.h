#pragma once

#include "record/store.h"

#include <QString>

#include <string>
#include <vector>

// The records of the History tab as a CSV file for a spreadsheet, in the operator's language:
// its column titles, and the dialect a spreadsheet in that language saves plans in (';' between
// fields and decimal commas in Portuguese and Spanish, ',' and decimal points in English).
// Always UTF-8 with a byte-order mark: technicians' names and tags are rarely ASCII alone, and
// without the mark Excel reads them in the ANSI code page. Texts a spreadsheet would take for
// formulas get the usual apostrophe (text_cell); numbers go as they are, their sign and all.

struct HistoryCsvDialect {
    char separator = ',';
    char decimal = '.';
};
HistoryCsvDialect history_csv_dialect(const QString &lang);

// The titles, then one row a record in the order given.
std::string history_csv(const std::vector<StoredRecord> &records, const QString &lang);
