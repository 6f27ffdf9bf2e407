// korvel-cli built without the record of saves (a Qt without its SQL module): its saves are
// not recorded, --history is taken as the other builds take it, and the commands that read the
// history say that this build has none.

#include "cli/history.h"

#include "cli/texts.h"

std::string history_url(const Args &args) {
    const std::string *v = args.value("--history");
    return v ? *v : std::string();
}

std::optional<std::string> history_file(const Args &) {
    return std::nullopt;
}

std::optional<int> check_history(Context &) {
    return std::nullopt;
}

struct SaveRecorder::Held {};

SaveRecorder::SaveRecorder(const Context &c) : c_(c) {}

SaveRecorder::~SaveRecorder() = default;

RecordOutcome SaveRecorder::record(const SaveFacts &) {
    return {};
}

namespace {
int no_history(Context &c) {
    if (c.out.json())
        c.out.object(Json{{"error", {{"kind", "usage"}, {"text", text("en", "no_history")}}}});
    else
        c.out.error(text(c.out.lang(), "no_history"));
    return EXIT_USAGE;
}
} // namespace

int run_history(Context &c) {
    return no_history(c);
}

int run_certificate(Context &c) {
    return no_history(c);
}

void name_the_program_on_record() {}
