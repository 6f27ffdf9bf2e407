// korvel-cli doctor: the checks of device/doctor.h, a line each, worded.

#include "device/doctor.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/texts.h"
#include "device/rules.h"
#include "link/endpoint.h"
#include "texts/adapter_texts.h"
#include "texts/failure_texts.h"
#include "texts/frame_texts.h"

#include <algorithm>
#include <cstdio>

namespace {

// A udev rule that gives USB serial ports the group that serial ports have on most systems.
const char *const SERIAL_GROUP_RULE =
    "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB[0-9]*|ttyACM[0-9]*\", GROUP=\"dialout\", "
    "MODE=\"0660\"";

// The pair every wording function returns, filled by brace lists in this order: detail first,
// advice second. Swapping the members would still compile and would exchange the two texts
// everywhere. A Worded with both empty means that no words belong to the finding.
struct Worded {
    std::string detail;
    std::string advice; // empty: nothing to do
};

// Used for rates, so {9600, 19200} becomes "9600, 19200".
std::string numbers(const std::vector<int> &values) {
    std::vector<std::string> parts;
    for (const int v : values)
        parts.push_back(std::to_string(v));
    return joined(parts, ", ");
}

// Both ends are written even when they are equal: a scan of ID 7 alone reads "7-7".
std::string span_text(const IdRange &r) {
    return std::to_string(r.first) + "-" + std::to_string(r.last);
}

// Adding a half before the cast rounds to the nearest whole number, because int() just drops the
// fraction: 0.0296 s is 29.6, then 30.1, and gives 30. This holds for times of zero or more; a
// negative one would round the wrong way.
int milliseconds(double seconds) {
    return int(seconds * 1000 + 0.5);
}

// Timeouts are held in seconds and go through here. Measured answer and connect times are already
// in milliseconds and must not, or they would come out a thousand times too large.
std::string ms_text(double seconds) {
    return std::to_string(milliseconds(seconds));
}

// Seconds as config.json holds them: "0.5", "1".
std::string seconds_text(double seconds) {
    char out[32];
    // %g drops trailing zeros and keeps at most six significant digits, so 1.250 gives "1.25" and
    // the result stays well within the 32 bytes.
    std::snprintf(out, sizeof out, "%g", seconds);
    return out;
}

// The IDs that answered, in order, the late ones marked as such.
std::string answering_ids(const IdScan &s, double timeout, const std::string &lang) {
    // The scan keeps the IDs heard in time and the late ones in separate lists. They are merged
    // and sorted here, and each is then looked up in the late list again: answered {3, 7} with
    // late {5} gives 3, then 5 with its late wording, then 7.
    std::vector<int> all = s.answered;
    all.insert(all.end(), s.late.begin(), s.late.end());
    std::sort(all.begin(), all.end());
    std::vector<std::string> parts;
    for (const int id : all)
        parts.push_back(std::find(s.late.begin(), s.late.end(), id) == s.late.end()
                            ? std::to_string(id)
                            : say(lang, "doctor_late_id",
                                  {std::to_string(id), std::to_string(milliseconds(timeout))}));
    return joined(parts, ", ");
}

// "sleep (pid 812), minicom (pid 904)".
std::string holders_text(const PortHolders &h, const std::string &lang) {
    std::vector<std::string> parts;
    for (const PortHolder &p : h.holders)
        parts.push_back(say(lang, "doctor_holder", {p.name, std::to_string(p.pid)}));
    return joined(parts, ", ");
}

// The first ID that answered, in time or late.
int first_id(const IdScan &s) {
    // At least one of the two lists must hold an ID, because the iterator that min_element returns
    // for an empty vector must not be dereferenced. Call this only for a finding that says some ID
    // answered, as both callers do for other_ids_answer.
    std::vector<int> all = s.answered;
    all.insert(all.end(), s.late.begin(), s.late.end());
    return *std::min_element(all.begin(), all.end());
}

// The framing's name for people, in their language. For the fixed names that scripts read, see
// reach_name.
std::string framing_text(Reach reach, const std::string &lang) {
    return framing_name(reach, QString::fromStdString(lang)).toStdString();
}

// The port that asks for the framing the gateway speaks, on the same host and port.
std::string port_speaking(Reach reach, const Endpoint &to) {
    // Works on a copy in which only the framing changes, then lets endpoint_name spell it, so the
    // advice shows a port in the same form that --port is reduced to.
    Endpoint e = to;
    e.reach = reach;
    return endpoint_name(e);
}

// A gateway's checks, worded.
Worded gateway_worded(const Check &c, const DoctorReport &r, const std::string &lang) {
    // The caller must have checked that r.gateway is set. The other optional values are read
    // inside the cases, each relying on its finding: connect_ms for connected, name_failure for
    // name_not_resolved, and so on. A finding reported without its value would dereference an
    // empty optional.
    const GatewayCheck &g = *r.gateway;
    const std::string id = std::to_string(r.slave);
    const std::string asked = framing_text(g.endpoint.reach, lang);
    // There are two framings to choose between, so the one not asked for is the other one. It is
    // needed when neither answered and both have to be named.
    const Reach other =
        g.endpoint.reach == Reach::rtu_over_tcp ? Reach::modbus_tcp : Reach::rtu_over_tcp;
    // A lambda rather than a string made up front, because answer_ms has a value only when the
    // read was answered. Calling it from another case would read an empty optional.
    const auto answered = [&](const char *key) {
        return say(lang, key,
                   {id, asked, std::to_string(int(*g.answer_ms + 0.5)), ms_text(r.timeout)});
    };
    switch (c.finding) {
    case Finding::name_resolved:
        return {say(lang, "doctor_name_resolved", {g.endpoint.host, joined(g.addresses, ", ")}),
                {}};
    case Finding::name_not_resolved:
        return {link_text(*g.name_failure, lang), {}};
    case Finding::connected:
        return {say(lang, "doctor_connected", {r.port, std::to_string(int(*g.connect_ms + 0.5))}),
                {}};
    case Finding::not_connected:
        return {link_text(*g.connect_failure, lang), {}};
    case Finding::connection_not_checked:
        return {text(lang, "doctor_connection_not_checked"), {}};
    case Finding::latency_not_serial:
        return {say(lang, "doctor_latency_not_serial", {r.port}), {}};
    case Finding::echo_not_serial:
        return {text(lang, "doctor_echo_not_serial"), {}};
    case Finding::rates_not_serial:
        return {text(lang, "doctor_rates_not_serial"), {}};
    case Finding::read_answered:
        return {answered("doctor_read_answered"), {}};
    // The detail gives the times in milliseconds, while the advice gives both timeouts in seconds,
    // the unit config.json uses, so that the suggested value can be copied there.
    case Finding::read_slow:
        return {answered("doctor_read_slow"),
                say(lang, "doctor_slow_fix",
                    {seconds_text(suggested_timeout(r)), seconds_text(r.timeout)})};
    case Finding::read_exception:
        return {say(lang, "doctor_read_exception", {id, link_text(*g.read_failure, lang)}), {}};
    // A gateway that was never reached and a read that failed on the way share one wording; the
    // link failure put into it tells them apart. Both need read_failure to be set.
    case Finding::gateway_unreached:
    case Finding::read_failed:
        return {say(lang, "doctor_read_failed", {id, link_text(*g.read_failure, lang)}), {}};
    case Finding::read_silent: {
        const std::string detail = say(lang, "doctor_read_silent", {id, asked, ms_text(r.timeout)});
        // Where the other framing answered, the framing's line says what to do.
        if (gateway_speaks(r))
            return {detail, {}};
        // Reached only when no framing is known to work, so this line has to carry the advice
        // itself.
        return {detail, text(lang, "doctor_read_silent_fix")};
    }
    case Finding::read_not_checked:
        return {text(lang, "doctor_read_not_checked"), {}};
    case Finding::framing_as_asked:
        return {say(lang, "doctor_framing_as_asked", {asked, r.port}), {}};
    case Finding::framing_other: {
        // framing_other means that gateway_speaks has an answer, so it is dereferenced without a
        // test. The port name is passed twice because the advice has two places for it.
        const Reach speaks = *gateway_speaks(r);
        const std::string use = port_speaking(speaks, g.endpoint);
        return {say(lang, "doctor_framing_other", {framing_text(speaks, lang), asked}),
                say(lang, "doctor_framing_other_fix", {use, use})};
    }
    case Finding::framing_silent:
        return {say(lang, "doctor_framing_silent", {asked, framing_text(other, lang)}), {}};
    case Finding::framing_not_checked:
        return {text(lang, "doctor_framing_not_checked"), {}};
    case Finding::ids_answer:
        return {say(lang, "doctor_gateway_ids_answer",
                    {span_text(r.ids->range), answering_ids(*r.ids, r.timeout, lang)}),
                {}};
    case Finding::other_ids_answer: {
        const std::string first = std::to_string(first_id(*r.ids));
        return {say(lang, "doctor_gateway_other_ids_answer",
                    {span_text(r.ids->range), answering_ids(*r.ids, r.timeout, lang), id}),
                say(lang, "doctor_other_ids_answer_fix", {first, first})};
    }
    case Finding::no_id_answers:
        return {say(lang, "doctor_gateway_no_id_answers", {span_text(r.ids->range)}),
                text(lang, "doctor_gateway_no_id_answers_fix")};
    case Finding::ids_not_checked:
        // Two reasons can keep the IDs from being asked. A failed name lookup or connection comes
        // first; with neither failure present, the wording blames the framing.
        return {text(lang, g.connect_failure || g.name_failure
                               ? "doctor_gateway_ids_no_connection"
                               : "doctor_gateway_ids_other_framing"),
                {}};
    // Takes the findings of a serial port. It also keeps a compiler quiet about a gateway finding
    // that has no case here: such a finding would be printed with an empty detail, so add its
    // words above together with the enumerator.
    default:
        return {};
    }
}

// Words a finding of a serial port and hands the whole report to gateway_worded when it is a
// gateway's. Some findings appear in both functions with different texts, such as ids_answer, so a
// change to one usually needs a look at the other.
Worded worded(const Check &c, const DoctorReport &r, const std::string &lang) {
    if (r.gateway)
        return gateway_worded(c, r, lang);
    const std::string &port = r.port;
    const QString qlang = QString::fromStdString(lang);
    const PortAccess &a = r.access;
    const std::string id = std::to_string(r.slave);
    switch (c.finding) {
    case Finding::port_opened:
        return {say(lang, "doctor_port_opened", {port}), {}};
    case Finding::port_present:
        return {say(lang, "doctor_port_present", {port}), {}};
    case Finding::port_failed:
        return {connect_text(port, r.open_failure, lang), text(lang, "doctor_port_failed_fix")};
    case Finding::permitted:
        return {say(lang, "doctor_permitted", {port}), {}};
    case Finding::permission_not_checked:
        return {text(lang, "doctor_permission_not_checked"), {}};
    case Finding::permission_held:
        return {say(lang, "doctor_permission_held", {port}), {}};
    case Finding::not_in_group:
        return {say(lang, "doctor_not_in_group", {port, a.group, a.user}),
                say(lang, "doctor_not_in_group_fix", {a.group})};
    case Finding::log_in_again:
        return {say(lang, "doctor_log_in_again", {port, a.group, a.user}),
                say(lang, "doctor_log_in_again_fix", {a.group})};
    case Finding::group_denied:
        return {say(lang, "doctor_group_denied", {port, a.group, a.user}),
                say(lang, "doctor_group_denied_fix", {port, port})};
    case Finding::group_lacks_access:
        return {say(lang, "doctor_group_lacks_access", {port, a.group, a.user}),
                say(lang, "doctor_group_lacks_access_fix", {port, port, a.group})};
    // The rule is passed into the advice as one argument. It matches devices by pattern and not by
    // this port's name, so it covers other USB serial ports too.
    case Finding::root_group:
        return {say(lang, "doctor_root_group", {port}),
                say(lang, "doctor_root_group_fix", {SERIAL_GROUP_RULE})};
    case Finding::denied:
        return {say(lang, "doctor_denied", {port}), say(lang, "doctor_denied_fix", {port})};
    case Finding::port_free:
        return {say(lang, "doctor_port_free", {port}), {}};
    case Finding::port_shared: {
        // The key picks singular or plural and the advice adds "_fix" to that same key: one holder
        // gives doctor_port_shared and doctor_port_shared_fix, two give the _many pair. A renamed
        // key therefore has to be renamed in both texts.
        const std::string key =
            r.holders.holders.size() > 1 ? "doctor_port_shared_many" : "doctor_port_shared";
        return {say(lang, key, {port, holders_text(r.holders, lang)}), text(lang, key + "_fix")};
    }
    case Finding::holders_unknown:
        return {say(lang, "doctor_holders_unknown", {port, std::to_string(r.holders.hidden)}),
                say(lang, "doctor_holders_unknown_fix", {port})};
    case Finding::holders_not_looked:
        return {text(lang, "doctor_holders_not_looked"),
                say(lang, "doctor_holders_not_looked_fix", {port})};
    case Finding::port_held:
        // The port can be held without the holder being known. With names in the list they are
        // told; with an empty list the general wording below is used, whose advice depends on the
        // platform.
        if (!r.holders.holders.empty()) {
            const std::string key =
                r.holders.holders.size() > 1 ? "doctor_port_held_by_many" : "doctor_port_held_by";
            return {say(lang, key, {port, holders_text(r.holders, lang)}),
                    text(lang, key + "_fix")};
        }
#ifdef _WIN32
        return {say(lang, "doctor_port_held", {port}), text(lang, "doctor_port_held_fix_windows")};
#else
        return {say(lang, "doctor_port_held", {port}), say(lang, "doctor_port_held_fix", {port})};
#endif
    case Finding::held_not_checked:
        return {text(lang, "doctor_held_not_checked"), {}};
    case Finding::latency_fine:
        return {adapter_text(*r.adapter, qlang).toStdString(), {}};
    case Finding::latency_slow: {
        std::string detail = adapter_text(*r.adapter, qlang).toStdString();
        // The refusal to switch to low latency is added to the detail as a sentence of its own,
        // while the advice stays the adapter's.
        if (r.adapter->low_latency == LowLatency::refused)
            detail += " " + text(lang, "doctor_low_latency_refused");
        return {detail, adapter_fix_text(*r.adapter, qlang).toStdString()};
    }
    case Finding::latency_unread:
        return {say(lang, "doctor_latency_unread", {port, r.adapter->driver}), {}};
    case Finding::latency_not_checked:
        return {say(lang, "doctor_latency_not_checked", {port, r.adapter->driver}), {}};
    // The text is made from the port's name alone. r.adapter may be empty here, unlike in the
    // latency cases above, which dereference it.
    case Finding::no_known_adapter:
        return {adapter_unknown_text(port, qlang).toStdString(), {}};
    case Finding::no_echo:
        return {say(lang, "doctor_no_echo", {std::to_string(r.requests)}), {}};
    case Finding::echo_heard:
        return {say(lang, "doctor_echo_heard", {hex_bytes(*r.echo).toStdString()}),
                text(lang, "doctor_echo_heard_fix")};
    case Finding::echo_not_checked:
        return {text(lang, "doctor_echo_not_checked"), {}};
    case Finding::rate_answers:
        return {say(lang, "doctor_rate_answers", {id, numbers(answering_rates(r))}), {}};
    case Finding::other_rate_answers: {
        // The advice names the first rate in the list, so the list must not be empty; this finding
        // stands for at least one rate that answered.
        const std::vector<int> rates = answering_rates(r);
        const std::string first = std::to_string(rates.front());
        return {
            say(lang, "doctor_other_rate_answers", {id, numbers(rates), std::to_string(r.baud)}),
            say(lang, "doctor_other_rate_answers_fix", {first, first})};
    }
    case Finding::late_rate_answers:
        return {
            say(lang, "doctor_late_rate_answers", {id, ms_text(r.timeout), std::to_string(r.baud)}),
            say(lang, "doctor_late_fix",
                {seconds_text(suggested_timeout(r)), seconds_text(r.timeout)})};
    case Finding::no_rate_answers:
        return {say(lang, "doctor_no_rate_answers", {id}),
                text(lang, "doctor_no_rate_answers_fix")};
    case Finding::rates_not_checked:
        return {text(lang, "doctor_rates_not_checked"), {}};
    case Finding::answer_time_fine:
    case Finding::answer_time_slow: {
        // Both findings need a rate in question with a measured time, so pointer and optional are
        // read untested. answer_ms is already in milliseconds and is only rounded: 41.6 gives
        // "42". add_data, which runs for any finding, tests both.
        const RateAnswer &q = *rate_in_question(r);
        const std::string baud = std::to_string(q.baud);
        const std::string took = std::to_string(int(*q.answer_ms + 0.5));
        if (c.finding == Finding::answer_time_fine)
            return {say(lang, "doctor_answer_time_fine", {baud, took, ms_text(r.timeout)}), {}};
        return {say(lang, "doctor_answer_time_slow", {baud, took, ms_text(r.timeout)}),
                say(lang, "doctor_slow_fix",
                    {seconds_text(suggested_timeout(r)), seconds_text(r.timeout)})};
    }
    // Unlike the two cases above, this one does not touch answer_ms: the detail says only that the
    // timeout had passed.
    case Finding::answer_late:
        return {say(lang, "doctor_answer_late",
                    {std::to_string(rate_in_question(r)->baud), ms_text(r.timeout)}),
                say(lang, "doctor_late_fix",
                    {seconds_text(suggested_timeout(r)), seconds_text(r.timeout)})};
    case Finding::no_answer_time:
        return {text(lang, "doctor_no_answer_time"), {}};
    case Finding::answer_time_not_checked:
        return {text(lang, "doctor_answer_time_not_checked"), {}};
    case Finding::ids_answer:
        return {say(lang, "doctor_ids_answer",
                    {span_text(r.ids->range), std::to_string(r.ids->baud),
                     answering_ids(*r.ids, r.timeout, lang)}),
                {}};
    case Finding::other_ids_answer: {
        const std::string first = std::to_string(first_id(*r.ids));
        return {say(lang, "doctor_other_ids_answer",
                    {span_text(r.ids->range), std::to_string(r.ids->baud),
                     answering_ids(*r.ids, r.timeout, lang), id}),
                say(lang, "doctor_other_ids_answer_fix", {first, first})};
    }
    case Finding::no_id_answers:
        return {say(lang, "doctor_no_id_answers",
                    {span_text(r.ids->range), std::to_string(r.ids->baud)}),
                text(lang, "doctor_no_id_answers_fix")};
    case Finding::ids_not_checked:
        return {text(lang, "doctor_ids_not_checked"), {}};
    // A gateway's own, worded above.
    case Finding::name_resolved:
    case Finding::name_not_resolved:
    case Finding::connected:
    case Finding::not_connected:
    case Finding::connection_not_checked:
    case Finding::latency_not_serial:
    case Finding::echo_not_serial:
    case Finding::rates_not_serial:
    case Finding::read_answered:
    case Finding::read_slow:
    case Finding::read_exception:
    case Finding::gateway_unreached:
    case Finding::read_silent:
    case Finding::read_failed:
    case Finding::read_not_checked:
    case Finding::framing_as_asked:
    case Finding::framing_other:
    case Finding::framing_silent:
    case Finding::framing_not_checked:
        break;
    }
    return {};
}

// The words of a check, the rates and IDs marked as heard past the echo when they were.
Worded told(const Check &c, const DoctorReport &r, const std::string &lang) {
    Worded w = worded(c, r, lang);
    // Only these checks rest on answers from the transmitter, which an echo on the line can
    // precede. The other kinds keep their words even when r.past_echo is set.
    const bool heard_past_echo =
        c.kind == CheckKind::baud || c.kind == CheckKind::answer_time || c.kind == CheckKind::ids;
    if (r.past_echo && heard_past_echo) {
        // The addition belongs inside the sentence, so a closing full stop is taken off and put
        // back after it: "ID 5 answers." becomes "ID 5 answers", the addition, then ".". A detail
        // without a full stop gets none, and an empty one is tested first because back() needs a
        // character.
        const bool stop = !w.detail.empty() && w.detail.back() == '.';
        if (stop)
            w.detail.pop_back();
        w.detail += " " + text(lang, "doctor_past_echo") + (stop ? "." : "");
    }
    return w;
}

// These names are part of the JSON output, so they are the same in every language. Whatever is not
// rtu_over_tcp is called modbus_tcp; a third framing would need a branch of its own.
const char *reach_name(Reach reach) {
    return reach == Reach::rtu_over_tcp ? "rtu_over_tcp" : "modbus_tcp";
}

// What a script may want of a gateway's check besides its words.
void add_gateway_data(Json &j, const Check &c, const DoctorReport &r) {
    // Runs only with r.gateway set, as add_data makes sure. Times and the framing found are null
    // when there is no value, whereas "error" is left out altogether when nothing failed.
    const GatewayCheck &g = *r.gateway;
    switch (c.kind) {
    case CheckKind::name:
        j["host"] = g.endpoint.host;
        j["addresses"] = g.addresses;
        if (g.name_failure)
            j["error"] = failure_json(*g.name_failure);
        break;
    case CheckKind::connection:
        j["connect_ms"] = g.connect_ms ? Json(*g.connect_ms) : Json(nullptr);
        if (g.connect_failure)
            j["error"] = failure_json(*g.connect_failure);
        break;
    case CheckKind::read:
        j["id"] = r.slave;
        j["answer_ms"] = g.answer_ms ? Json(*g.answer_ms) : Json(nullptr);
        j["timeout_ms"] = milliseconds(r.timeout);
        if (g.read_failure)
            j["error"] = failure_json(*g.read_failure);
        break;
    case CheckKind::framing: {
        j["asked"] = reach_name(g.endpoint.reach);
        const std::optional<Reach> speaks = gateway_speaks(r);
        j["speaks"] = speaks ? Json(reach_name(*speaks)) : Json(nullptr);
        break;
    }
    case CheckKind::ids:
        // No "baud" here, unlike for a serial port: the rate behind a gateway is set in the
        // gateway.
        if (r.ids) {
            j["ids"] = r.ids->answered;
            j["late"] = r.ids->late;
        }
        break;
    default:
        break;
    }
}

// What a script may want of a check besides its words.
void add_data(Json &j, const Check &c, const DoctorReport &r) {
    if (r.gateway)
        return add_gateway_data(j, c, r);
    switch (c.kind) {
    case CheckKind::permission:
        // Group and user are given only where opening the port was denied and they could be
        // determined. A script must expect them to be missing.
        if (r.open == OpenOutcome::denied && r.access.known) {
            j["group"] = r.access.group;
            j["user"] = r.access.user;
        }
        break;
    case CheckKind::in_use:
        // A missing "holders" means that nobody looked, an empty array that a look found no named
        // process. "hidden" is the number that the holders_unknown wording gives.
        if (r.holders.looked) {
            Json holders = Json::array();
            for (const PortHolder &h : r.holders.holders)
                holders.push_back({{"pid", h.pid}, {"name", h.name}});
            j["holders"] = holders;
            j["hidden"] = r.holders.hidden;
        }
        break;
    case CheckKind::latency:
        if (r.adapter) {
            j["driver"] = r.adapter->driver;
            j["latency_ms"] = r.adapter->latency_ms ? Json(*r.adapter->latency_ms) : Json(nullptr);
        }
        break;
    case CheckKind::echo:
        if (r.echo) {
            j["heard"] = hex_bytes(*r.echo).toStdString();
            j["past_echo"] = r.past_echo;
        }
        break;
    case CheckKind::baud:
        // Without any rate results the member is left out, so that an empty list is not mistaken
        // for rates that were tried in vain.
        if (!r.rates.empty())
            j["rates"] = answering_rates(r);
        break;
    case CheckKind::answer_time:
        // The rate in question may be missing, and its time too: then "baud" and "late" are left
        // out or "answer_ms" is null, while "timeout_ms" is given either way.
        if (const RateAnswer *q = rate_in_question(r)) {
            j["baud"] = q->baud;
            j["answer_ms"] = q->answer_ms ? Json(*q->answer_ms) : Json(nullptr);
            j["late"] = q->late;
        }
        j["timeout_ms"] = milliseconds(r.timeout);
        break;
    case CheckKind::ids:
        if (r.ids) {
            j["baud"] = r.ids->baud;
            j["ids"] = r.ids->answered;
            j["late"] = r.ids->late;
        }
        break;
    default:
        break;
    }
}

// "A-B" or "N", each an ID the scan may ask.
std::optional<Message> ids_of(const std::string &text, IdRange &range) {
    // The search starts at the second character, so a leading minus is not taken for the dash of a
    // range. "1-20" splits into 1 and 20; "7" has no dash and becomes the range 7 to 7; "-5" stays
    // in one piece and is refused below.
    const size_t dash = text.find('-', 1);
    const auto first = whole_number(text.substr(0, dash));
    const auto last = dash == std::string::npos ? first : whole_number(text.substr(dash + 1));
    // The presence of both numbers is tested before their values are read. The bounds also make
    // the casts to int below lossless. A reversed range such as "20-1" is refused, not turned
    // round.
    if (!first || !last || *first < 0 || *last > 255 || *first > *last)
        return Message{"bad_value", {"--ids", text}};
    // A number that fits in a byte but is not accepted as a device address gets its own message,
    // since the text itself was well formed.
    if (!slave_accepted(*first) || !slave_accepted(*last))
        return Message{"doctor_ids_reserved", {text}};
    range = {int(*first), int(*last)};
    return std::nullopt;
}

} // namespace

// Settles the target and the plan first, then opens the outputs, then runs the checks, and prints
// last. Each refusal on the way returns before the port is opened. A new check of the arguments
// belongs above start_outputs, so that a refused command leaves the trace file untouched.
int run_doctor(Context &c) {
    Target t;
    // The false lets a missing port pass, because the configured one is tried next.
    if (auto m = target_of(c.args, c.map, false, t))
        return report_usage(c.out, *m);
    if (t.port.empty()) {
        // As the window preselects it.
        const auto configured = c.map.port();
        // An unusable port setting is wrapped as a refusal of the configuration, which gives the
        // usage exit. An empty setting is no error in itself, but leaves nothing to examine.
        if (!configured.ok())
            return report_failure(c.out, Refusal{Refused::config, {}, *configured.error});
        if (configured.value->empty())
            return report_usage(c.out, {"doctor_no_port", {}});
        // Writes the port's one name into t.port. It also refuses --baud with a gateway, which
        // target_of could not do while the port was still unknown.
        if (auto m = gateway_port("port", *configured.value, c.args, t.port))
            return report_usage(c.out, *m);
        if (is_network(t.port))
            t.baud = 0; // the gateway's own, as target_of takes it
    }
    DoctorPlan plan;
    plan.port = t.port;
    plan.baud = t.baud;
    plan.slave = t.slave;
    plan.tap = c.tap;
    // Without --ids the plan's range stays unset, and the choice is left to diagnose.
    if (const std::string *v = c.args.value("--ids")) {
        IdRange range;
        if (auto m = ids_of(*v, range))
            return report_usage(c.out, *m);
        plan.ids = range;
    }
    // Made once, since it goes into the failure reports and is also the base of the JSON result.
    const Json target = target_json(t);
    if (const auto refused = refused_framing(c.map, t.baud, t.slave))
        return report_failure(c.out, *refused, target);
    if (const auto refused = start_outputs(c))
        return *refused;
    // Has to come before diagnose, which is given the flag that these handlers set. Without them
    // the flag would stay clear and the run could not be cut short in an orderly way.
    catch_interrupts();
    const std::string &lang = c.out.lang();
    // Each step reports an ID or a rate. The index counts from 0 and is shown from 1, so index 2
    // of 9 is told as 3 of 9.
    const auto made = diagnose(plan, c.config, interrupted(), [&](const DoctorStep &s) {
        c.out.progress(
            say(lang, s.id ? "doctor_id_step" : "doctor_rate_step",
                {std::to_string(s.value), std::to_string(s.index + 1), std::to_string(s.count)}));
    });
    // Sent before the outcome is looked at, so that the failure, like the result, comes after the
    // last progress text.
    c.out.progress("");
    if (made.error)
        return report_failure(c.out, *made.error, target);
    const DoctorReport &r = *made.value;
    // Cut short: the checks that had ended are told all the same.
    const std::vector<Check> checks = doctor_checks(r);
    // One problem is enough. Skipped checks do not count, so a run in which much could not be
    // checked can still end well.
    const bool problem = std::any_of(checks.begin(), checks.end(),
                                     [](const Check &k) { return k.verdict == Verdict::problem; });
    if (c.out.json()) {
        Json list = Json::array();
        for (const Check &k : checks) {
            // English whatever the output's language, as in failure_json, so that scripts find the
            // same words everywhere.
            const Worded w = told(k, r, "en");
            Json j{{"name", check_name(k.kind)},
                   {"verdict", verdict_name(k.verdict)},
                   {"detail", w.detail},
                   {"advice", w.advice.empty() ? Json(nullptr) : Json(w.advice)}};
            add_data(j, k, r);
            list.push_back(j);
        }
        Json j = target;
        j["checks"] = list;
        // Speaks only for the checks that were made: after an interruption "ok" can be true with
        // "interrupted" beside it, so a script should look at both. "interrupted" is present only
        // when it is true.
        j["ok"] = !problem;
        if (r.stopped)
            j["interrupted"] = true;
        c.out.object(j);
    } else {
        // The verdicts in a column of their own, as wide as the language's longest.
        size_t width = 0;
        // The verdicts are listed by hand. A new one must be added here, because the resize below
        // cuts a longer word as well as padding a shorter one.
        for (const Verdict v : {Verdict::ok, Verdict::problem, Verdict::skipped})
            width = std::max(width, text(lang, std::string("doctor_") + verdict_name(v)).size());
        for (const Check &k : checks) {
            const Worded w = told(k, r, lang);
            std::string verdict = text(lang, std::string("doctor_") + verdict_name(k.verdict));
            verdict.resize(width, ' ');
            std::string line = verdict + "  " + w.detail;
            // Detail and advice become two sentences: after a full stop a space is enough,
            // otherwise ". " is put between them. The line is never empty here, since it holds at
            // least the two spaces after the verdict.
            if (!w.advice.empty())
                line += (line.back() == '.' ? " " : ". ") + w.advice;
            c.out.line(line);
        }
    }
    // Tested before the problems, so an interrupted run exits with the status of its signal, such
    // as 130 for Ctrl-C, even when a check had already found a problem.
    if (r.stopped) {
        c.out.error(text(lang, "interrupted"));
        return interrupted_exit();
    }
    return problem ? EXIT_FAILED : EXIT_DONE;
}
