/*
 * Turns a save record into one exact run of bytes and hashes it with its number and the previous
 * record's hash. The small writers each append keyed lines to one shared string, canonical_content
 * calls them in a fixed order, and chain_hash puts the number and previous hash in front before
 * taking SHA-256. A changed key, order or number form gives stored records other hashes than they
 * were saved with; the verdict's spelling is bound the same way.
 */
#include "record/chain.h"

#include <QCryptographicHash>

#include <charconv>

namespace {
// The length counts bytes, not characters: "PT-7" under "tag" gives "tag 4:PT-7", and a line break
// inside a value is covered by its count.
void text(std::string &out, const char *key, const std::string &value) {
    out += key;
    out += ' ';
    out += std::to_string(value.size());
    out += ':';
    out += value;
    out += '\n';
}

// Absent and empty stay apart: "key -" for no value, "key 0:" for an empty one.
void optional_text(std::string &out, const char *key, const std::optional<std::string> &value) {
    if (value) {
        text(out, key, *value);
        return;
    }
    out += key;
    out += " -\n";
}

void whole(std::string &out, const char *key, long long value) {
    out += key;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

// Shortest form that reads back as the same double; -0 is written as 0, as SQLite stores it.
void number(std::string &out, const char *key, double value) {
    // -0 compares equal to 0, so this catches both; to_chars would otherwise write "-0".
    if (value == 0)
        value = 0;
    // The shortest form of a double takes at most 24 characters, as -1.7976931348623157e+308 does,
    // so to_chars cannot run out of room here.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out += key;
    out += ' ';
    out.append(buffer, end);
    out += '\n';
}

void optional_number(std::string &out, const char *key, const std::optional<double> &value) {
    if (value) {
        number(out, key, *value);
        return;
    }
    out += key;
    out += " -\n";
}

// A present setting is "found +" and four lines such as "found.min 4"; an absent one is the single
// line "found -".
void setting(std::string &out, const char *prefix, const std::optional<SensorSetting> &value) {
    const std::string p = prefix;
    if (!value) {
        out += p + " -\n";
        return;
    }
    out += p + " +\n";
    whole(out, (p + ".type_code").c_str(), value->type_code);
    optional_text(out, (p + ".type_name").c_str(), value->type_name);
    number(out, (p + ".min").c_str(), value->min);
    number(out, (p + ".max").c_str(), value->max);
}
} // namespace

const std::string &genesis_hash() {
    static const std::string zeros(64, '0');
    return zeros;
}

std::string canonical_content(const std::string &uid, const SaveRecord &r) {
    std::string out;
    out.reserve(1024);
    text(out, "uid", uid);
    whole(out, "utc_ms", r.utc_ms);
    whole(out, "utc_offset_s", r.utc_offset_s);
    text(out, "program", r.program);
    text(out, "version", r.version);
    text(out, "host", r.host);
    text(out, "user", r.user);
    text(out, "technician", r.technician);
    text(out, "tag", r.tag);
    text(out, "port", r.port);
    if (r.baud)
        whole(out, "baud", *r.baud);
    else
        out += "baud -\n";
    whole(out, "device_id", r.device_id);
    setting(out, "found", r.found ? std::optional<SensorSetting>(r.found->setting) : std::nullopt);
    // "-" here means either no reading at all or one without a temperature; the "found" line above
    // tells which.
    optional_number(out, "found.temperature",
                    r.found ? r.found->temperature : std::optional<double>());
    setting(out, "asked", r.asked);
    setting(out, "left", r.left);
    out += "verdict ";
    out += verdict_key(r.verdict);
    out += '\n';
    // The count comes first, so an empty list still leaves its line, "differences 0".
    whole(out, "differences", static_cast<long long>(r.differences.size()));
    for (const Difference &d : r.differences) {
        text(out, "difference.field", d.field);
        number(out, "difference.wrote", d.wrote);
        number(out, "difference.held", d.held);
    }
    text(out, "failure", r.failure);
    return out;
}

std::string chain_hash(std::int64_t seq, const std::string &previous, const std::string &uid,
                       const SaveRecord &record) {
    std::string message = "korvel-history 1\nseq " + std::to_string(seq) + "\nprevious " +
                          previous + "\n" + canonical_content(uid, record);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(message), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

const char *verdict_key(Verdict verdict) {
    switch (verdict) {
    case Verdict::verified:
        return "verified";
    case Verdict::mismatch:
        return "mismatch";
    case Verdict::failed:
        return "failed";
    }
    return "failed";
}

// Compares with verdict_key's own output, so writing and reading share one spelling. An unknown
// key leaves `verdict` untouched; a new verdict must join this list to be read back.
bool verdict_from_key(const std::string &key, Verdict &verdict) {
    for (Verdict v : {Verdict::verified, Verdict::mismatch, Verdict::failed}) {
        if (key == verdict_key(v)) {
            verdict = v;
            return true;
        }
    }
    return false;
}
