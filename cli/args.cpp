#include "cli/args.h"

#include "cli/texts.h"
#include "texts/catalogue.h"

#include <QString>

#include <cmath>

namespace {

struct CommandForm {
    const char *name;
    std::vector<std::pair<const char *, bool>> options; // name, whether it takes a value
    size_t positional;
};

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
      {"--max", true}},
     0},
    {"watch",
     {{"--port", true},
      {"--baud", true},
      {"--id", true},
      {"--interval", true},
      {"--count", true},
      {"--csv", true}},
     0},
    {"batch", {{"--report", true}, {"--resume", false}, {"--jobs", true}}, 1},
    {"doctor", {{"--port", true}, {"--baud", true}, {"--id", true}, {"--ids", true}}, 0},
};

const CommandForm *command_form(const std::string &name) {
    for (const CommandForm &c : COMMANDS)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Qt's conversions let white space around the number pass.
bool bare(const std::string &text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    return !text.empty() && !space(text.front()) && !space(text.back());
}

} // namespace

std::string render(const Message &m, const std::string &lang) {
    return fill_placeholders(text(lang, m.key), m.values);
}

const std::string *Args::value(const std::string &option) const {
    const auto it = options.find(option);
    return it == options.end() ? nullptr : &it->second;
}

Parsed parse_args(const std::vector<std::string> &argv) {
    Parsed p;
    Args &a = p.args;
    // The language and the form of the output first, so that a usage error anywhere before
    // them is still told as asked.
    for (size_t i = 0; i < argv.size() && argv[i] != "--"; ++i) {
        if (argv[i] == "--json")
            a.json = true;
        const std::string lang = argv[i].rfind("--lang=", 0) == 0             ? argv[i].substr(7)
                                 : argv[i] == "--lang" && i + 1 < argv.size() ? argv[i + 1]
                                                                              : std::string();
        if (is_language(lang))
            a.lang = lang;
    }
    const CommandForm *form = nullptr;
    bool options_end = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string &arg = argv[i];
        const bool is_option = !options_end && arg.size() > 1 && arg[0] == '-';
        if (!is_option) {
            if (a.command.empty()) {
                a.command = arg;
                form = command_form(arg);
                if (!form) {
                    p.error = Message{"unknown_command", {arg}};
                    return p;
                }
            } else if (a.positional.size() < form->positional) {
                a.positional.push_back(arg);
            } else {
                p.error = Message{"extra_argument", {arg}};
                return p;
            }
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const size_t eq = arg.find('=');
        const std::string name = eq == std::string::npos ? arg : arg.substr(0, eq);
        std::optional<std::string> inline_value;
        if (eq != std::string::npos)
            inline_value = arg.substr(eq + 1);
        // The value given with "=", else the next argument.
        const auto take_value = [&]() -> std::optional<std::string> {
            if (inline_value)
                return inline_value;
            if (i + 1 < argv.size())
                return argv[++i];
            return std::nullopt;
        };
        if (name == "--help" || name == "-h") {
            a.help = true;
            continue;
        }
        if (name == "--version") {
            a.version = true;
            continue;
        }
        if (name == "--json") {
            a.json = true;
            continue;
        }
        if (name == "--trace" || name == "--append") {
            if (inline_value) {
                p.error = Message{"bad_value", {name, *inline_value}};
                return p;
            }
            (name == "--trace" ? a.trace : a.append) = true;
            continue;
        }
        if (name == "--config" || name == "--lang" || name == "--port-list" ||
            name == "--trace-file") {
            const auto v = take_value();
            if (!v) {
                p.error = Message{"missing_value", {name}};
                return p;
            }
            if (name == "--lang" && !is_language(*v)) {
                p.error = Message{"bad_value", {name, *v}};
                return p;
            }
            (name == "--config"       ? a.config
             : name == "--lang"       ? a.lang
             : name == "--trace-file" ? a.trace_file
                                      : a.port_list) = *v;
            continue;
        }
        const std::pair<const char *, bool> *known = nullptr;
        if (form)
            for (const auto &o : form->options)
                if (name == o.first)
                    known = &o;
        if (!known) {
            p.error = Message{"unknown_option", {arg, form ? std::string(form->name) + " " : ""}};
            return p;
        }
        if (!known->second) {
            if (inline_value) {
                p.error = Message{"bad_value", {name, *inline_value}};
                return p;
            }
            a.options[name] = "";
            continue;
        }
        const auto v = take_value();
        if (!v) {
            p.error = Message{"missing_value", {name}};
            return p;
        }
        a.options[name] = *v;
    }
    return p;
}

std::optional<long long> whole_number(const std::string &text) {
    bool ok = false;
    const long long v = QString::fromStdString(text).toLongLong(&ok, 10);
    if (!ok || !bare(text))
        return std::nullopt;
    return v;
}

std::optional<double> real_number(const std::string &text) {
    bool ok = false;
    // QString's conversion is the C locale's, whatever the system's.
    const double v = QString::fromStdString(text).toDouble(&ok);
    if (!ok || !std::isfinite(v) || !bare(text))
        return std::nullopt;
    return v;
}
