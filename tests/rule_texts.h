#pragma once

// The texts that carry one of the transmitter's rules (the offered rates, the accepted range),
// made from the rule in device/ and the wording in texts/: a change of the rule changes what
// the tests expect with it.

#include "device/connection.h"
#include "device/rules.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"

#include <QString>
#include <QStringList>

// The offered rates, as a refusal lists them: "1200, 2400, ...".
inline QString offered_rates_text() {
    QStringList rates;
    for (const int b : BAUDRATES)
        rates << QString::number(b);
    return rates.join(", ");
}

// A range value as the refusals write it: one decimal.
inline QString one_decimal(double value) {
    return QString::number(value, 'f', 1);
}

// What both programs say of a range value ("min", "max") they do not accept.
inline QString range_refusal(const QString &lang, const char *field, double value) {
    return fill_all(catalogue_text(lang, "range_not_accepted"),
                    {field_name(field, lang), one_decimal(value), one_decimal(RANGE_LOW),
                     one_decimal(RANGE_HIGH)});
}

// What the window says of a range value the transmitter holds that it does not accept.
inline QString held_refusal(const QString &lang, const char *field, double value) {
    return fill_all(catalogue_text(lang, "held_not_accepted"),
                    {field_name(field, lang), one_decimal(value), one_decimal(RANGE_LOW),
                     one_decimal(RANGE_HIGH)});
}

// What the window says of a device address it does not accept.
inline QString id_refusal(const QString &lang, long long id) {
    return fill(catalogue_text(lang, "id_not_accepted"), QString::number(id));
}
