/*
 * Turns the argument vector into an Args, or into the first usage error met. A first scan picks up
 * only the language and the JSON flag; then one pass with a cursor sorts each argument into a word
 * or an option. The first word chooses the command's form, and that form decides which further
 * options and words are accepted, so a command's own options must follow its name, while the
 * common ones may stand anywhere before "--". Errors are kept as message keys with values and
 * become text only when rendered. The two strict number conversions serve the code that later
 * interprets the option values.
 */
#include "cli/args.h"

#include "cli/texts.h"
#include "texts/catalogue.h"

#include <QString>

#include <cmath>

namespace {

struct CommandForm {
    const char *name;
    std::vector<std::pair<const char *, bool>> options; // name, whether it takes a value
    // The most words taken after the command, not a required number: "batch" without its plan
    // passes here and is refused by run_batch.
    size_t positional;
};

// Constant for the whole run, so the pointers command_form hands out into it stay valid throughout
// the parse.
const std::vector<CommandForm> COMMANDS = {
    {"ports", {}, 0},
    {"find", {{"--baud", true}, {"--id", true}}, 0},
    {"read", {{"--port", true}, {"--baud", true}, {"--id", true}}, 0},
    {"write",
     {{"--port", true},
      {"--baud", true},
      {"--id", true},
      {"--type", true},
      {"--min", true},
      {"--max", true},
      {"--history", true},
      {"--technician", true},
      {"--tag", true}},
     0},
    {"watch",
     {{"--port", true},
      {"--baud", true},
      {"--id", true},
      {"--interval", true},
      {"--count", true},
      {"--csv", true}},
     0},
    {"batch",
     {{"--report", true},
      {"--resume", false},
      {"--jobs", true},
      {"--history", true},
      {"--technician", true}},
     1},
    {"doctor", {{"--port", true}, {"--baud", true}, {"--id", true}, {"--ids", true}}, 0},
    {"scan", {{"--port", true}, {"--baud", true}, {"--ids", true}, {"--wait", true}}, 0},
    // history [verify]: the records of saves, or the check of their chain.
    {"history",
     {{"--history", true},
      {"--tag", true},
      {"--id", true},
      {"--port", true},
      {"--since", true},
      {"--until", true},
      {"--verdict", true},
      {"--limit", true},
      {"--csv", true}},
     1},
    {"certificate", {{"--history", true}, {"--pdf", true}}, 1},
};

const CommandForm *command_form(const std::string &name) {
    for (const CommandForm &c : COMMANDS)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Qt's conversions let white space around the number pass.
bool bare(const std::string &text) {
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // The test for empty text comes first because front() and back() need at least one character.
    return !text.empty() && !space(text.front()) && !space(text.back());
}

// The language and the form of the output, looked for first so that a usage error anywhere
// before them is still told as asked.
void read_output_form(const std::vector<std::string> &argv, Args &a) {
    for (size_t i = 0; i < argv.size() && argv[i] != "--"; ++i) {
        if (argv[i] == "--json")
            a.json = true;
        // Both spellings are looked for; 7 is the length of "--lang=". A value that is no known
        // language is passed over here and refused by take_common_option in the main pass.
        const std::string lang = argv[i].rfind("--lang=", 0) == 0             ? argv[i].substr(7)
                                 : argv[i] == "--lang" && i + 1 < argv.size() ? argv[i + 1]
                                                                              : std::string();
        if (is_language(lang))
            a.lang = lang;
    }
}

// The arguments in order, for the one pass that reads them.
class ArgCursor {
  public:
    explicit ArgCursor(const std::vector<std::string> &argv) : argv_(argv) {}
    bool more() const { return i_ < argv_.size(); }
    // Call only while more() holds. The reference points into the caller's vector, so it stays
    // good after the cursor moves on.
    const std::string &next() { return argv_[i_++]; }
    // An option's value: the one given with "=", else the next argument.
    std::optional<std::string> value(const std::optional<std::string> &inline_value) {
        // An empty inline value still counts as given: "--tag=" yields "" and leaves the next
        // argument alone.
        if (inline_value)
            return inline_value;
        // The next argument is taken whatever it looks like, so "--min -5" gives "-5" rather than
        // an unknown option.
        if (more())
            return next();
        return std::nullopt;
    }

  private:
    const std::vector<std::string> &argv_;
    size_t i_ = 0;
};

// An option as given: "--port=COM3" is the name "--port" and the value "COM3".
struct Option {
    std::string arg;
    std::string name;
    std::optional<std::string> inline_value;
};

Option option_of(const std::string &arg) {
    // Only the first "=" splits: "--tag=a=b" is the name "--tag" with the value "a=b".
    const size_t eq = arg.find('=');
    if (eq == std::string::npos)
        return {arg, arg, std::nullopt};
    return {arg, arg.substr(0, eq), arg.substr(eq + 1)};
}

// A word that is no option: the command, else one of its positional arguments.
std::optional<Message> take_word(const std::string &arg, Args &a, const CommandForm *&form) {
    if (a.command.empty()) {
        a.command = arg;
        form = command_form(arg);
        if (!form)
            return Message{"unknown_command", {arg}};
    } else if (a.positional.size() < form->positional) {
        // `form` is not null here: an unknown command returns an error, which ends the pass before
        // another word is read.
        a.positional.push_back(arg);
    } else {
        return Message{"extra_argument", {arg}};
    }
    return std::nullopt;
}

// An option that every command takes: false when `o` is none of them; `error` set when it is
// one given wrongly.
bool take_common_option(const Option &o, ArgCursor &args, Args &a, std::optional<Message> &error) {
    const std::string &name = o.name;
    if (name == "--help" || name == "-h") {
        a.help = true;
        return true;
    }
    if (name == "--version") {
        a.version = true;
        return true;
    }
    if (name == "--json") {
        a.json = true;
        return true;
    }
    if (name == "--trace" || name == "--append") {
        if (o.inline_value)
            error = Message{"bad_value", {name, *o.inline_value}};
        else
            (name == "--trace" ? a.trace : a.append) = true;
        return true;
    }
    if (name == "--config" || name == "--lang" || name == "--port-list" || name == "--trace-file") {
        const auto v = args.value(o.inline_value);
        if (!v)
            error = Message{"missing_value", {name}};
        else if (name == "--lang" && !is_language(*v))
            error = Message{"bad_value", {name, *v}};
        else
            (name == "--config"       ? a.config
             : name == "--lang"       ? a.lang
             : name == "--trace-file" ? a.trace_file
                                      : a.port_list) = *v;
        // True even when `error` was set: on false the caller would try the option as the
        // command's own and overwrite the error.
        return true;
    }
    return false;
}

// An option of the command named before it.
std::optional<Message> take_command_option(const Option &o, ArgCursor &args,
                                           const CommandForm *form, Args &a) {
    const std::pair<const char *, bool> *known = nullptr;
    if (form)
        for (const auto &option : form->options)
            if (o.name == option.first)
                known = &option;
    // With no command read yet there is no form, so an option such as "--port" is unknown at this
    // point.
    if (!known)
        return Message{"unknown_option", {o.arg, form ? std::string(form->name) + " " : ""}};
    if (!known->second) {
        if (o.inline_value)
            return Message{"bad_value", {o.name, *o.inline_value}};
        // The empty entry is what makes Args::has true for a flag.
        a.options[o.name] = "";
        return std::nullopt;
    }
    const auto v = args.value(o.inline_value);
    if (!v)
        return Message{"missing_value", {o.name}};
    // An option given twice keeps its last value.
    a.options[o.name] = *v;
    return std::nullopt;
}

} // namespace

// The message stays free of language until here, so one message can be told in several:
// plan_failure uses English for JSON and the output's language otherwise.
std::string render(const Message &m, const std::string &lang) {
    return fill_placeholders(text(lang, m.key), m.values);
}

// Null means not given, which differs from an empty value. The pointer leads into `options` and
// lasts only as long as that entry.
const std::string *Args::value(const std::string &option) const {
    const auto it = options.find(option);
    return it == options.end() ? nullptr : &it->second;
}

Parsed parse_args(const std::vector<std::string> &argv) {
    Parsed p;
    Args &a = p.args;
    read_output_form(argv, a);
    const CommandForm *form = nullptr;
    bool options_end = false;
    for (ArgCursor args(argv); args.more() && !p.error;) {
        const std::string &arg = args.next();
        // A lone "-" is a word, and so is everything after "--", even if it begins with a dash.
        const bool is_option = !options_end && arg.size() > 1 && arg[0] == '-';
        if (!is_option) {
            p.error = take_word(arg, a, form);
        } else if (arg == "--") {
            options_end = true;
        } else {
            const Option o = option_of(arg);
            if (!take_common_option(o, args, a, p.error))
                p.error = take_command_option(o, args, form, a);
        }
    }
    return p;
}

std::optional<long long> whole_number(const std::string &text) {
    bool ok = false;
    // Base 10 refuses "0x10" and reads "010" as 10; a number too large for the type clears `ok`.
    // Signs pass, so callers check the range themselves, as batch_options does for "--jobs".
    const long long v = QString::fromStdString(text).toLongLong(&ok, 10);
    if (!ok || !bare(text))
        return std::nullopt;
    return v;
}

std::optional<double> real_number(const std::string &text) {
    bool ok = false;
    // QString's conversion is the C locale's, whatever the system's.
    const double v = QString::fromStdString(text).toDouble(&ok);
    // Qt accepts "inf" and "nan" as numbers, hence the separate test for a finite value.
    if (!ok || !std::isfinite(v) || !bare(text))
        return std::nullopt;
    return v;
}
