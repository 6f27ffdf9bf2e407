#include "window/main_window.h"
#include "window/widgets.h"

#include "device/rules.h"
#include "device/session.h"
#include "device/settings.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/serial_worker.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>

// The four words of a read, as received, with the plan they were read by.
struct ReadValues {
    Words words;
    ReadPlan plan;
};
Q_DECLARE_METATYPE(ReadValues)

void MainWindow::read_all() {
    status(say("reading"));
    const Checked<ReadPlan> plan = plan_read(config);
    if (!plan.ok()) {
        status(refusal_text(*plan.error, lang), true);
        return;
    }
    const std::shared_ptr<Session> link = client;
    run_task(
        [link, plan = *plan.value]() -> JobResult {
            const WordsRead r = link->read(plan);
            if (r.error)
                return JobResult::failure(*r.error);
            return JobResult::success(QVariant::fromValue(ReadValues{*r.words, plan}));
        },
        [this](const QVariant &values) { read_done(values); });
}

void MainWindow::read_done(const QVariant &values) {
    const ReadValues v = values.value<ReadValues>();
    const Shown shown = shown_values(v.words, v.plan, config);
    const QString name = QString::fromStdString(shown.type_name.value_or(std::string()));
    auto *combo = controls.combo_type;
    // Searching the list costs more than the rest of this: most reads find the type shown.
    if (combo->currentText() != name) {
        const int at = combo->findText(name);
        if (at >= 0)
            combo->setCurrentIndex(at);
    }
    // The boxes hold what the transmitter holds, accepted or not: a value outside what the
    // window accepts is shown as it is, marked, and named on the status line.
    controls.spn_min->setValue(shown.min);
    controls.spn_max->setValue(shown.max);
    controls.lbl_temp_value->setText(QString::fromStdString(shown.temperature));
    for (const auto &[key, value] :
         {std::pair<const char *, double>{"min", shown.min}, {"max", shown.max}}) {
        if (range_accepted(value))
            continue;
        status(fill_all(say("held_not_accepted"),
                        {field_name(key, lang), QString::number(value, 'f', 1),
                         QString::number(RANGE_LOW, 'f', 1), QString::number(RANGE_HIGH, 'f', 1)}),
               true);
        return;
    }
    if (!shown.type_name) {
        status(fill(say("unknown_type"), QString::number(shown.type_code)), true);
        return;
    }
    status(say("read_done"));
}

void MainWindow::save_all() {
    // What a box shows is what would be written: an entry it does not hold as a value (half
    // typed) is no value at all.
    for (RangeBox *box : {controls.spn_min, controls.spn_max})
        if (!box->hasAcceptableInput()) {
            mark(box, true);
            status(fill(say("bad_entry"), box->text()), true);
            return;
        }
    status(say("saving"));
    const Checked<SavePlan> plan =
        plan_save(config, controls.combo_type->currentText().toStdString(),
                  controls.spn_min->value(), controls.spn_max->value());
    if (!plan.ok()) {
        status(refusal_text(*plan.error, lang), true);
        return;
    }
    const std::shared_ptr<Session> link = client;
    const auto ended = [this] {
        saving = false;
        controls.btn_connect->setEnabled(true);
    };
    const bool was_busy = busy;
    run_task(
        [link, plan = *plan.value]() -> JobResult {
            if (const auto error = link->save(plan))
                return JobResult::failure(*error);
            return JobResult::success(true);
        },
        [this, ended, held = written_range(*plan.value)](const QVariant &) {
            ended();
            // What the registers now hold, which rounding may have made differ from what was
            // typed; known without asking the transmitter again.
            controls.spn_min->setValue(held.min);
            controls.spn_max->setValue(held.max);
            save_done();
            after_save();
        },
        [this, ended](const JobFailure &e) {
            ended();
            status(failure_text(e), true);
            // Said on the message bar as well when the window goes on to disconnect or close:
            // the status line will show that.
            if (pending != AfterSave::nothing)
                show_msg(failure_text(e), true);
            after_save();
        });
    // run_task refuses without an open link, or while another task runs.
    saving = !was_busy && busy;
}

void MainWindow::save_done() {
    status(say("saved"));
    show_msg(say("updated"));
}

void MainWindow::after_save() {
    const AfterSave what = pending;
    pending = AfterSave::nothing;
    if (what == AfterSave::disconnect && (link_open() || opening))
        toggle_connect();
    else if (what == AfterSave::close)
        close();
}
