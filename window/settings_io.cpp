#include "window/main_window.h"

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
    status(tr("reading"));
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
        status(fill(tr("unknown_type"), QString::number(shown.type_code)), true);
    const QString name = QString::fromStdString(shown.type_name.value_or(std::string()));
    auto *combo = ui.get<QComboBox>("combo_type");
    // Searching the list costs more than the rest of this: most reads find the type shown.
    if (combo->currentText() != name) {
        const int at = combo->findText(name);
        if (at >= 0)
            combo->setCurrentIndex(at);
    }
    ui.get<QDoubleSpinBox>("spn_min")->setValue(shown.min);
    ui.get<QDoubleSpinBox>("spn_max")->setValue(shown.max);
    ui.get<QLabel>("lbl_temp_value")->setText(QString::fromStdString(shown.temperature));
    if (shown.type_name)
        status(tr("read_done"));
}

void MainWindow::save_all() {
    status(tr("saving"));
    const Checked<SavePlan> plan = plan_save(
        config, ui.get<QComboBox>("combo_type")->currentText().toStdString(),
        ui.get<QDoubleSpinBox>("spn_min")->value(), ui.get<QDoubleSpinBox>("spn_max")->value());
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
            ui.get<QDoubleSpinBox>("spn_min")->setValue(range_from_word(words.first, min_scale));
            ui.get<QDoubleSpinBox>("spn_max")->setValue(range_from_word(words.second, max_scale));
            save_done();
        });
}

void MainWindow::save_done() {
    status(tr("saved"));
    show_msg(tr("updated"));
}
