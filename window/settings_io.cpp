#include "window/main_window.h"
#include "window/widgets.h"

#include "device/session.h"
#include "device/settings.h"
#include "link/encoding.h"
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
    if (!shown.type_name)
        status(fill(say("unknown_type"), QString::number(shown.type_code)), true);
    const QString name = QString::fromStdString(shown.type_name.value_or(std::string()));
    auto *combo = controls.combo_type;
    // Searching the list costs more than the rest of this: most reads find the type shown.
    if (combo->currentText() != name) {
        const int at = combo->findText(name);
        if (at >= 0)
            combo->setCurrentIndex(at);
    }
    controls.spn_min->setValue(shown.min);
    controls.spn_max->setValue(shown.max);
    controls.lbl_temp_value->setText(QString::fromStdString(shown.temperature));
    if (shown.type_name)
        status(say("read_done"));
}

void MainWindow::save_all() {
    status(say("saving"));
    const Checked<SavePlan> plan =
        plan_save(config, controls.combo_type->currentText().toStdString(),
                  controls.spn_min->value(), controls.spn_max->value());
    if (!plan.ok()) {
        status(refusal_text(*plan.error, lang), true);
        return;
    }
    // Both scales were found usable by the plan.
    const double min_scale = *scale_of(config, "min_scale").value;
    const double max_scale = *scale_of(config, "max_scale").value;
    const std::shared_ptr<Session> link = client;
    run_task(
        [link, plan = *plan.value]() -> JobResult {
            if (const auto error = link->save(plan))
                return JobResult::failure(*error);
            return JobResult::success(true);
        },
        [this, words = std::make_pair(plan.value->min_word, plan.value->max_word), min_scale,
         max_scale](const QVariant &) {
            // What the registers now hold, which rounding may have made differ from what was
            // typed; known without asking the transmitter again.
            controls.spn_min->setValue(range_from_word(words.first, min_scale));
            controls.spn_max->setValue(range_from_word(words.second, max_scale));
            save_done();
        });
}

void MainWindow::save_done() {
    status(say("saved"));
    show_msg(say("updated"));
}
