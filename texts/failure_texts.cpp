/*
 * Turns the failure values of the link, the port search and the configuration loader into text for
 * the operator. Most functions choose a catalogue key from an enum value, look it up in the
 * language passed in and fill its placeholders with numbers, port names or system messages. The
 * larger texts are built from the smaller ones: a connect failure may embed a link error, and a
 * refusal embeds the configuration issue behind it. Nothing is kept between calls, but advice on a
 * denied port looks up that port's group at the moment the text is made.
 */
#include "texts/failure_texts.h"

#include "device/doctor.h"
#include "device/rules.h"
#include "link/endpoint.h"
#include "texts/catalogue.h"

#include <QStringList>

#include <cmath>

namespace {

// The switch has no default, so a compiler can warn when an enumerator is left out; a value
// outside the enum falls through to the unreadable key.
const char *problem_key(ConfigProblem p) {
    switch (p) {
    case ConfigProblem::none:
        return "";
    case ConfigProblem::missing:
        return "cfg_missing";
    case ConfigProblem::unreadable:
        return "cfg_unreadable";
    case ConfigProblem::not_regular:
        return "cfg_not_regular";
    case ConfigProblem::too_large:
        return "cfg_too_large";
    case ConfigProblem::bom:
        return "cfg_bom";
    case ConfigProblem::nul_byte:
        return "cfg_nul_byte";
    case ConfigProblem::not_utf8:
        return "cfg_not_utf8";
    case ConfigProblem::too_deep:
        return "cfg_too_deep";
    case ConfigProblem::syntax:
        return "cfg_syntax";
    case ConfigProblem::not_object:
        return "cfg_not_object";
    }
    return "cfg_unreadable";
}

// Joining the group that may open serial ports: the port's own, where it has one but root's;
// else the one most systems give them.
QString denied_fix(const std::string &port, const QString &lang) {
    const PortAccess a = port_access(port);
    // The group counts only when the lookup succeeded. Gid 0 is passed over because membership of
    // root's group would give a user far more than the port.
    const QString group =
        a.known && a.gid != 0 ? QString::fromStdString(a.group) : QStringLiteral("dialout");
    return fill_all(catalogue_text(lang, QStringLiteral("denied_fix")), {group, group});
}

// Windows tells a port that refuses this user as one in use.
#ifdef _WIN32
const char *const HELD_FIX = "held_fix_windows";
const char *const SEARCH_HELD = "search_held_windows";
const char *const ALSO_HELD = "also_held_windows";
#else
// search_failed_text adds this advice on both platforms, while connect_failure_text adds it on
// Windows alone.
const char *const HELD_FIX = "held_fix";
const char *const SEARCH_HELD = "search_held";
const char *const ALSO_HELD = "also_held";
#endif

} // namespace

// The configuration key doubles as the catalogue key. One trailing colon is dropped so that a form
// label such as "Slope:" reads as "Slope" inside a sentence.
QString field_name(const std::string &key, const QString &lang) {
    QString field = catalogue_text(lang, QString::fromStdString(key));
    if (field.endsWith(':'))
        field.chop(1);
    return field;
}

// Any value other than rtu_over_tcp gets the Modbus TCP name, so the answer has meaning only for a
// network link.
QString framing_name(Reach reach, const QString &lang) {
    return catalogue_text(lang, QLatin1String(reach == Reach::rtu_over_tcp ? "framing_rtu_over_tcp"
                                                                           : "framing_modbus_tcp"));
}

// The kind decides what the other two fields mean: code may be an exception number, a value to
// show or a Reach, and detail may be the system's message, a rejected setting or an endpoint. A
// new kind needs its own case here to be translated.
QString link_error_text(const LinkError &e, const QString &lang) {
    const auto t = [&lang](const char *key) { return catalogue_text(lang, QLatin1String(key)); };
    const QString n = QString::number(e.code);
    const QString detail = QString::fromStdString(e.detail);
    // The system's own words for a port failure, where it gave some.
    const auto with_detail = [&detail](const QString &head) {
        return detail.isEmpty() ? head : head + QLatin1String(": ") + detail;
    };
    switch (e.kind) {
    case LinkFailure::timeout:
        return t("link_timeout");
    case LinkFailure::bad_crc:
        return t("link_bad_crc");
    case LinkFailure::bad_data:
        return t("link_bad_data");
    case LinkFailure::wrong_slave:
        return t("link_wrong_slave");
    case LinkFailure::exception: {
        // Modbus leaves code 9 undefined, so the test has a gap there. Code 2 looks up exc_2,
        // while 9 takes exc_other; the number is shown either way, so an unknown exception can
        // still be identified.
        const bool defined = (e.code >= 1 && e.code <= 8) || e.code == 10 || e.code == 11;
        const QString meaning =
            defined ? catalogue_text(lang, QStringLiteral("exc_%1").arg(e.code)) : t("exc_other");
        // A gateway's own answer: the transmitter behind it was never reached.
        if (is_gateway_exception(e))
            return fill_all(t("link_gateway_exception"), {n, meaning});
        return fill_all(t("link_exception"), {n, meaning});
    }
    case LinkFailure::port:
        return with_detail(t("link_port"));
    case LinkFailure::closed:
        return t("link_closed");
    case LinkFailure::no_register:
        return t("link_no_register");
    case LinkFailure::bad_address:
        return fill(t("link_bad_address"), n);
    case LinkFailure::bad_count:
        return fill(t("link_bad_count"), n);
    case LinkFailure::bad_value:
        return fill(t("link_bad_value"), n);
    case LinkFailure::bad_slave:
        return fill(t("link_bad_slave"), detail);
    case LinkFailure::bad_baudrate:
        return fill(t("link_bad_baudrate"), detail);
    case LinkFailure::bad_parity:
        return fill(t("link_bad_parity"), detail);
    case LinkFailure::bad_stopbits:
        return fill(t("link_bad_stopbits"), detail);
    case LinkFailure::bad_bytesize:
        return fill(t("link_bad_bytesize"), detail);
    case LinkFailure::bad_timeout:
        return t("link_bad_timeout");
    case LinkFailure::bad_retries:
        return t("link_bad_retries");
    case LinkFailure::port_in_use:
        return t("link_port_in_use");
    case LinkFailure::open_failed:
        return with_detail(t("link_open_failed"));
    case LinkFailure::bad_endpoint:
        return fill(t("link_bad_endpoint"), detail);
    case LinkFailure::name_not_resolved:
        return fill(t("link_name_not_resolved"), detail);
    case LinkFailure::connection_refused:
        return fill(t("link_connection_refused"), detail);
    case LinkFailure::no_route:
        return fill(t("link_no_route"), detail);
    case LinkFailure::connect_timeout:
        return fill_all(t("link_connect_timeout"), {detail, n});
    case LinkFailure::connection_closed:
        return fill(t("link_connection_closed"), detail);
    // The braces keep these locals inside the case; without them the jump to a later case would
    // cross their initialisation and not compile.
    case LinkFailure::other_framing: {
        // `code` is the framing the gateway speaks; the port name that asks for it is the
        // one to use.
        const Reach speaks =
            e.code == int(Reach::rtu_over_tcp) ? Reach::rtu_over_tcp : Reach::modbus_tcp;
        // There are two framings, so the one asked for is the opposite of the one spoken. If code
        // equals rtu_over_tcp and detail is "gw:502", the text names RTU over TCP as spoken,
        // Modbus TCP as asked, and suggests RTU_OVER_TCP_SCHEME followed by "gw:502".
        const Reach asked = speaks == Reach::rtu_over_tcp ? Reach::modbus_tcp : Reach::rtu_over_tcp;
        const QString use =
            QLatin1String(speaks == Reach::rtu_over_tcp ? RTU_OVER_TCP_SCHEME : MODBUS_TCP_SCHEME) +
            detail;
        return fill_all(t("link_other_framing"),
                        {detail, framing_name(speaks, lang), framing_name(asked, lang), use});
    }
    case LinkFailure::gateway_broadcast:
        return t("link_gateway_broadcast");
    }
    // Reached only by a kind outside the cases above; the text is then English whatever lang says.
    return QString::fromStdString(english_text(e));
}

// The order of the tests matters. The empty case must come first because the later ones
// dereference why, and the network test must precede the denied one, whose advice looks up a local
// device's group.
QString connect_failure_text(const QString &port, const std::optional<LinkError> &why,
                             const QString &lang) {
    const QString head = fill(catalogue_text(lang, QStringLiteral("conn_fail")), port);
    if (!why)
        return head;
    // A gateway has no device node, group or holder to name: its failure says it all.
    if (is_network(port.toStdString()))
        return head + QLatin1String(": ") + link_error_text(*why, lang);
    if (open_outcome(why) == OpenOutcome::denied)
        return head + QLatin1String(": ") + catalogue_text(lang, QStringLiteral("conn_denied")) +
               QLatin1String(". ") + denied_fix(port.toStdString(), lang);
    // Another holder is something the operator can end; otherwise the system's reason, if any.
    if (why->kind == LinkFailure::port_in_use) {
        const QString held = head + QLatin1String(": ") + link_error_text(*why, lang);
#ifdef _WIN32
        return held + QLatin1String(". ") + catalogue_text(lang, QLatin1String(HELD_FIX));
#else
        return held;
#endif
    }
    // The system's words are added directly, because link_error_text would put its own general
    // phrase in front of them, after a head that already says the connection failed.
    if (!why->detail.empty())
        return head + QLatin1String(": ") + QString::fromStdString(why->detail);
    return head;
}

// Builds one paragraph in a fixed order: nothing found, ports denied, ports held. With
// only_refused set, one denied and one held port give search_denied, the group advice, ALSO_HELD
// and HELD_FIX. If only_refused is set and refused is empty, the result is an empty string.
QString search_failed_text(const SearchResult &result, const QString &lang) {
    const auto t = [&lang](const char *key) { return catalogue_text(lang, QLatin1String(key)); };
    QStringList denied, held;
    std::string first_denied;
    for (const RefusedPort &p : result.refused) {
        // This must run before the append below, since the empty list is what marks the first
        // denied port. Its group alone supplies the advice for the whole list.
        if (p.why == OpenOutcome::denied && denied.isEmpty())
            first_denied = p.port;
        (p.why == OpenOutcome::denied ? denied : held) << QString::fromStdString(p.port);
    }
    QStringList parts;
    if (!result.only_refused)
        parts << t("not_found");
    // An empty parts means this sentence opens the paragraph and needs the standalone wording;
    // after not_found it takes the "also" form.
    if (!denied.isEmpty())
        parts << fill(t(parts.isEmpty() ? "search_denied" : "also_denied"),
                      denied.join(QLatin1String(", ")))
              << denied_fix(first_denied, lang);
    if (!held.isEmpty())
        parts << fill(t(parts.isEmpty() ? SEARCH_HELD : ALSO_HELD), held.join(QLatin1String(", ")))
              << t(HELD_FIX);
    return parts.join(QLatin1Char(' '));
}

// These texts ignore the chosen language; refusal_text may wrap them in a translated sentence. Key
// "slave" with value "x" and not_whole gives "slave: x is not a whole number".
std::string config_issue_text(const ConfigIssue &issue) {
    const auto form = [&issue](const char *text) {
        return fill_placeholders(text, {issue.key, issue.value});
    };
    switch (issue.fault) {
    case ConfigFault::not_whole:
        return form("{}: {} is not a whole number");
    case ConfigFault::not_number:
        return form("{}: {} is not a number");
    case ConfigFault::not_text:
        return form("{}: {} is not a text");
    case ConfigFault::not_object:
        return form("{}: {} is not an object");
    case ConfigFault::zero_scale:
        return form("{}: 0 is not a usable scale");
    case ConfigFault::not_address:
        return form("{}: {} is not a register address (0 to 65535)");
    case ConfigFault::no_address:
        return form("Endereco nao definido em config.json: {}");
    }
    return issue.key;
}

QString config_problem_reason(const ConfigLoad &load, const QString &lang) {
    QString reason = catalogue_text(lang, QLatin1String(problem_key(load.problem)));
    if (load.line > 0)
        reason += QLatin1String(" (") +
                  fill_all(catalogue_text(lang, QStringLiteral("cfg_where")),
                           {QString::number(load.line), QString::number(load.column)}) +
                  QLatin1Char(')');
    return reason;
}

QString config_problem_text(const ConfigLoad &load, const QString &lang) {
    // An empty result tells the caller there is nothing to report: a file that is absent was not
    // ignored.
    if (load.problem == ConfigProblem::none || load.problem == ConfigProblem::missing)
        return QString();
    return fill_all(catalogue_text(lang, QStringLiteral("config_ignored")),
                    {QString::fromStdString(load.path), config_problem_reason(load, lang)});
}

QString refusal_text(const Refusal &r, const QString &lang) {
    const QString text = r.issue ? QString::fromStdString(config_issue_text(*r.issue)) : QString();
    const auto t = [&lang](const char *key) { return catalogue_text(lang, QLatin1String(key)); };
    switch (r.kind) {
    case Refused::address:
        // A missing register keeps the lookup's own fixed text; an address that is there but
        // cannot be used is an unusable value like any other, and says so.
        return r.missing ? text : fill(t("bad_config"), text);
    case Refused::config:
        return fill(t("bad_config"), text);
    // Converting a double beyond the 64-bit range is undefined, hence the bound just under 2^63,
    // about 9.22e18. 3.0 prints as "3", and 1e19 goes through the floating-point form; NaN fails
    // the comparison and goes there too.
    case Refused::type_code:
        // A whole number that the refusal carries as a double.
        return fill(t("bad_type_code"), std::fabs(r.number) < 9.2e18
                                            ? QString::number(qlonglong(r.number))
                                            : QString::number(r.number, 'f', 0));
    case Refused::range:
        return fill(t("out_of_range"),
                    field_name(r.key, lang) + " = " + QString::number(r.number, 'f', 1));
    // The bounds shown are the constants themselves, so the message follows any change to them.
    // One decimal is kept, so a value just past a bound can print the same as the bound.
    case Refused::limits:
        return fill_all(t("range_not_accepted"),
                        {field_name(r.key, lang), QString::number(r.number, 'f', 1),
                         QString::number(RANGE_LOW, 'f', 1), QString::number(RANGE_HIGH, 'f', 1)});
    }
    return text;
}

// True for kinds that reject a link setting, as opposed to one request's address, count or value.
// The default silences compiler warnings about missing cases, so a new setting failure must be
// added here by hand.
bool is_refused_framing(const LinkError &e) {
    switch (e.kind) {
    case LinkFailure::bad_slave:
    case LinkFailure::bad_baudrate:
    case LinkFailure::bad_parity:
    case LinkFailure::bad_stopbits:
    case LinkFailure::bad_bytesize:
    case LinkFailure::bad_timeout:
    case LinkFailure::bad_retries:
        return true;
    default:
        return false;
    }
}
