#include "window/main_window.h"
#include "window/widgets.h"

#include "device/rules.h"
#include "device/session.h"
#include "device/settings.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/history_keeper.h"
#include "window/serial_worker.h"
#include "window/user_settings.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QStyle>

#include <algorithm>

// The four words of a read, as received, with the plan they were read by.
struct ReadValues {
    Words words;
    ReadPlan plan;
};
Q_DECLARE_METATYPE(ReadValues)
Q_DECLARE_METATYPE(SaveOutcome)

void MainWindow::read_all() {
    status([this] { return say("reading"); });
    const Checked<ReadPlan> plan = plan_read(config);
    if (!plan.ok()) {
        status([this, why = *plan.error] { return refusal_text(why, lang); }, true);
        return;
    }
    const std::shared_ptr<Session> link = client;
    run_task(
        [link, plan = *plan.value]() -> JobResult {
            const WordsRead r = link->read(plan);
            if (r.error)
                return JobResult::failure(*r.error);
            return JobResult::success(QVariant::fromValue(ReadValues{*r.value, plan}));
        },
        [this](const QVariant &values) { read_done(values); });
}

void MainWindow::read_done(const QVariant &values) {
    const ReadValues v = values.value<ReadValues>();
    // What a save records as found, whether or not the window accepts what it shows.
    last_read = std::make_shared<const FoundRead>(FoundRead{v.words, v.plan});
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
    show_temperature(QString::fromStdString(shown.temperature));
    for (const auto &[key, value] :
         {std::pair<const char *, double>{"min", shown.min}, {"max", shown.max}}) {
        if (range_accepted(value))
            continue;
        status(
            [this, key = key, value = value] {
                return fill_all(say("held_not_accepted"),
                                {field_name(key, lang), QString::number(value, 'f', 1),
                                 QString::number(RANGE_LOW, 'f', 1),
                                 QString::number(RANGE_HIGH, 'f', 1)});
            },
            true, key);
        return;
    }
    if (!shown.type_name) {
        status(
            [this, code = shown.type_code] {
                return fill(say("unknown_type"), QString::number(code));
            },
            true);
        return;
    }
    status([this] { return say("read_done"); });
}

void MainWindow::show_temperature(const QString &text) {
    last_temperature = text;
    last_temperature_time = QDateTime::currentDateTime();
    temperature_stale = false;
    word_temperature();
}

void MainWindow::mark_temperature_stale() {
    if (last_temperature.isEmpty() || temperature_stale)
        return;
    temperature_stale = true;
    word_temperature();
}

void MainWindow::word_temperature() {
    auto *label = controls.lbl_temp_value;
    if (last_temperature.isEmpty())
        return;
    label->setText(temperature_stale ? fill_all(say("temp_last"),
                                                {last_temperature, last_temperature_time.toString(
                                                                       QStringLiteral("HH:mm:ss"))})
                                     : last_temperature);
    // The style sheet greys a stale reading and sets it smaller: it is no longer the measure.
    if (label->property("stale").toBool() != temperature_stale) {
        label->setProperty("stale", temperature_stale);
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
}

void MainWindow::save_all() {
    // What a box shows is what would be written: an entry it does not hold as a value (half
    // typed) is no value at all.
    for (RangeBox *box : {controls.spn_min, controls.spn_max})
        if (!box->hasAcceptableInput()) {
            mark(box, true);
            status([this, text = box->text()] { return fill(say("bad_entry"), text); }, true);
            return;
        }
    if (!link_open()) {
        status([this] { return say("not_connected"); }, true);
        return;
    }
    if (busy)
        return;
    status([this] { return say("saving"); });
    const Asked asked{controls.combo_type->currentText().toStdString(), controls.spn_min->value(),
                      controls.spn_max->value()};
    const Checked<SavePlan> plan = plan_save(config, asked);
    if (!plan.ok()) {
        status([this, why = *plan.error] { return refusal_text(why, lang); }, true);
        return;
    }
    busy = true;
    const std::shared_ptr<Session> link = client;
    const unsigned generation = link_generation;
    SaveFacts facts{link->target(),
                    last_read ? std::optional<Words>(last_read->words) : std::nullopt,
                    last_read ? last_read->plan : ReadPlan{},
                    asked,
                    *plan.value,
                    {},
                    remembered_technician().toStdString(),
                    remembered_tag().toStdString()};
    // The outcome is told as soon as the save ends; the record is written after it, on the same
    // thread, and its own outcome follows.
    const auto handover = std::make_shared<OutcomeHandover>();
    // Not through run_task's gate: a save's outcome is always told, even when the link was
    // lost while it ran, and the window's close and Disconnect wait for it (and its record).
    SerialWorker *job = start_worker(
        [this, link, facts, handover, generation, config = config,
         url = history_url()]() mutable -> JobResult {
            facts.outcome = link->save_verified(facts.plan);
            handover->put(facts.outcome);
            QMetaObject::invokeMethod(
                this,
                [this, handover, generation, plan = facts.plan] {
                    if (const auto outcome = handover->take())
                        save_ended(generation, plan, *outcome);
                },
                Qt::QueuedConnection);
            return JobResult::success(QVariant::fromValue(record_save(url, facts, config)));
        },
        [this, generation, handover, plan = *plan.value](const QVariant &v) {
            if (const auto outcome = handover->take())
                save_ended(generation, plan, *outcome);
            save_recorded(v.value<SaveRecorded>());
        },
        [this, generation, handover, plan = *plan.value](const JobFailure &e) {
            // Only a job that broke on its own (it tells the link's failures as values): before
            // the save's end, or while its record was made.
            if (const auto outcome = handover->take()) {
                save_ended(generation, plan, *outcome);
            } else if (!handover->given()) {
                SaveOutcome broke;
                broke.write_error = e.link;
                save_ended(generation, plan, broke, e.text);
            }
            save_recorded({});
        });
    save_jobs.push_back(job);
}

bool MainWindow::save_under_way() const {
    return std::any_of(save_jobs.begin(), save_jobs.end(),
                       [](const QPointer<SerialWorker> &job) { return !job.isNull(); });
}

void MainWindow::save_ended(unsigned generation, const SavePlan &plan, const SaveOutcome &outcome,
                            const QString &broke) {
    // The link was lost while the save ran (a Disconnect waits for the save instead).
    const bool cut = generation != link_generation;
    if (!cut)
        busy = false;
    controls.btn_connect->setEnabled(true);
    const Verification &check = outcome.check;
    if (!cut)
        after_save_read(outcome);
    if (outcome.write_error || !broke.isEmpty() || check.error) {
        const Wording problem = [this, outcome, broke, cut] {
            QString text = outcome.write_error ? link_error_text(*outcome.write_error, lang)
                           : !broke.isEmpty()  ? broke
                                               : fill(say("save_unverified"),
                                                      link_error_text(*outcome.check.error, lang));
            return cut ? fill(say("save_cut"), text) : text;
        };
        told_save(problem, true);
        // Said on the message bar as well when the window goes on to disconnect or close, or
        // has lost the link: the status line will show that.
        if (cut || pending != AfterSave::nothing)
            show_msg(problem, true);
        return;
    }
    // The boxes show what the transmitter holds now, read back: rounding may have made it
    // differ from what was typed, and a transmitter may keep another value than the one sent.
    if (check.held) {
        const Shown held = shown_after_save(*check.held, plan, config);
        controls.spn_min->setValue(held.min);
        controls.spn_max->setValue(held.max);
        if (held.type_name) {
            const int at = controls.combo_type->findText(QString::fromStdString(*held.type_name));
            if (at >= 0)
                controls.combo_type->setCurrentIndex(at);
        }
    }
    if (!check.mismatches.empty()) {
        std::vector<MismatchShown> shown;
        for (const Mismatch &mismatch : check.mismatches)
            shown.push_back(mismatch_shown(mismatch, plan, config));
        const Wording text = [this, shown] {
            QStringList said;
            for (const MismatchShown &m : shown) {
                const auto value = [&m](double v, const std::optional<std::string> &name) {
                    if (m.field != "type")
                        return QString::number(v, 'f', 1);
                    return name ? QString::fromStdString(*name) : QString::number(v, 'f', 0);
                };
                said << fill_all(say("save_mismatch"),
                                 {field_name(m.field, lang), value(m.held, m.held_name),
                                  value(m.wrote, m.wrote_name)});
            }
            return said.join(QLatin1String("; "));
        };
        told_save(text, true);
        show_msg(text, true);
        return;
    }
    save_done();
}

void MainWindow::save_done() {
    told_save([this] { return say("saved"); }, false);
    show_msg([this] { return say("updated"); });
}

void MainWindow::after_save() {
    const AfterSave what = pending;
    pending = AfterSave::nothing;
    if (what == AfterSave::disconnect && (link_open() || opening))
        toggle_connect();
    else if (what == AfterSave::close)
        close();
}
