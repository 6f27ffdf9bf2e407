#include "window/main_window.h"

#include "link/encoding.h"
#include "link/modbus_client.h"
#include "window/serial_worker.h"
#include "window/texts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>

#include <map>

// The four words of a read, as received.
struct ReadValues {
    quint16 type = 0;
    quint16 min = 0;
    quint16 max = 0;
    quint16 temp = 0;
};
Q_DECLARE_METATYPE(ReadValues)

namespace {

// Whether the register map lacks `key` altogether (or gives it as null): the one failure that
// keeps its own fixed text.
bool address_missing(const Json &config, const QString &key) {
    const auto map = object_or_empty(config, "registers");
    if (!map.ok())
        return false;
    const auto at = map.value->find(key.toStdString());
    return at == map.value->end() || at->is_null();
}

// The addresses of `keys`, or the first lookup's message. An address that is there but cannot
// be used is an unusable value like any other, and says so.
std::optional<QString> look_up(const MainWindow &w, const QStringList &keys,
                               std::vector<int> &out) {
    for (const QString &key : keys) {
        const auto a = w.reg(key);
        if (!a.ok()) {
            const QString why = QString::fromStdString(a.error);
            return address_missing(w.config, key) ? why : fill(w.tr("bad_config"), why);
        }
        out.push_back(*a.value);
    }
    return std::nullopt;
}

} // namespace

void MainWindow::read_all() {
    status(tr("reading"));
    std::vector<int> a;
    if (const auto missing =
            look_up(*this, {"sensor_type", "min_value", "max_value", "temperature"}, a)) {
        status(*missing, true);
        return;
    }
    // Refused before anything is sent: a read could not be shown with such a scale.
    for (const char *key : {"min_scale", "max_scale"}) {
        const auto scale = scale_of(config, key);
        if (!scale.ok()) {
            status(fill(tr("bad_config"), QString::fromStdString(scale.error)), true);
            return;
        }
    }
    const std::shared_ptr<ModbusRTU> link = client;
    run_task(
        [link, a]() -> JobResult {
            ReadValues v;
            quint16 *const fields[] = {&v.type, &v.min, &v.max};
            for (int i = 0; i < 3; ++i) {
                const RegisterResult r = link->read_register(a[size_t(i)]);
                if (r.error)
                    return JobResult::failure(*r.error);
                *fields[i] = *r.value;
            }
            const RegisterResult t = link->read_input_register(a[3]);
            if (t.error)
                return JobResult::failure(*t.error);
            v.temp = *t.value;
            return JobResult::success(QVariant::fromValue(v));
        },
        [this](const QVariant &values) { read_done(values); });
}

void MainWindow::read_done(const QVariant &values) {
    const ReadValues v = values.value<ReadValues>();
    const auto types = object_or_empty(config, "sensor_types");
    // The last name in the file wins where several share a code; a code that cannot be read as a
    // whole number matches nothing.
    std::map<long long, QString> names;
    if (types.ok())
        for (const auto &entry : types.value->items()) {
            const auto code = to_whole(entry.value(), entry.key());
            if (code.ok())
                names[*code.value] = QString::fromStdString(entry.key());
        }
    QString name;
    const auto found = names.find(v.type);
    const bool known = found != names.end();
    if (known)
        name = found->second;
    else
        status(fill(tr("unknown_type"), QString::number(v.type)), true);
    auto *combo = ui.get<QComboBox>("combo_type");
    // Searching the list costs more than the rest of this: most reads find the type shown.
    if (combo->currentText() != name) {
        const int at = combo->findText(name);
        if (at >= 0)
            combo->setCurrentIndex(at);
    }

    const auto min_scale = scale_of(config, "min_scale");
    const auto max_scale = scale_of(config, "max_scale");
    // Checked before the read started; a configuration never changes during a run.
    if (min_scale.ok() && max_scale.ok()) {
        ui.get<QDoubleSpinBox>("spn_min")->setValue(range_from_word(v.min, *min_scale.value));
        ui.get<QDoubleSpinBox>("spn_max")->setValue(range_from_word(v.max, *max_scale.value));
    }
    ui.get<QLabel>("lbl_temp_value")->setText(QString::fromStdString(temperature_text(v.temp)));
    if (known)
        status(tr("read_done"));
}

void MainWindow::save_all() {
    status(tr("saving"));
    std::vector<int> a;
    if (const auto missing = look_up(*this, {"sensor_type", "min_value", "max_value"}, a)) {
        status(*missing, true);
        return;
    }
    const QString name = ui.get<QComboBox>("combo_type")->currentText();
    long long code = 0;
    const auto types = object_or_empty(config, "sensor_types");
    if (!types.ok()) {
        status(fill(tr("bad_config"), QString::fromStdString(types.error)), true);
        return;
    }
    const auto entry = types.value->find(name.toStdString());
    if (entry != types.value->end()) {
        const auto c = to_whole(*entry, name.toStdString());
        if (!c.ok()) {
            status(fill(tr("bad_config"), QString::fromStdString(c.error)), true);
            return;
        }
        code = *c.value;
    }
    if (code < 0 || code > 65535) {
        status(fill(tr("bad_type_code"), QString::number(code)), true);
        return;
    }
    // Nothing is written unless every value fits its register.
    struct Range {
        const char *spin, *scale, *label;
    };
    std::vector<long long> words;
    std::vector<double> scales;
    for (const Range &r :
         {Range{"spn_min", "min_scale", "min"}, Range{"spn_max", "max_scale", "max"}}) {
        const auto scale = scale_of(config, r.scale);
        if (!scale.ok()) {
            status(fill(tr("bad_config"), QString::fromStdString(scale.error)), true);
            return;
        }
        const double value = ui.get<QDoubleSpinBox>(r.spin)->value();
        const auto whole = scaled_whole(value, *scale.value);
        if (!whole || *whole < -32768 || *whole > 32767) {
            QString field = tr(r.label);
            if (field.endsWith(':'))
                field.chop(1);
            status(fill(tr("out_of_range"), field + " = " + QString::number(value, 'f', 1)), true);
            return;
        }
        words.push_back(raw16(*whole));
        scales.push_back(*scale.value);
    }
    const std::shared_ptr<ModbusRTU> link = client;
    run_task(
        [link, a, code, words]() -> JobResult {
            WriteResult w = link->write_registers(a[0], {code});
            if (w.ok)
                w = link->write_register(a[1], words[0]);
            if (w.ok)
                w = link->write_register(a[2], words[1]);
            if (!w.ok || w.error)
                return w.error ? JobResult::failure(*w.error) : JobResult::failure(QString());
            return JobResult::success(true);
        },
        [this, words, scales](const QVariant &) {
            // What the registers now hold, which rounding may have made differ from what was
            // typed; known without asking the transmitter again.
            ui.get<QDoubleSpinBox>("spn_min")->setValue(
                range_from_word(uint16_t(words[0]), scales[0]));
            ui.get<QDoubleSpinBox>("spn_max")->setValue(
                range_from_word(uint16_t(words[1]), scales[1]));
            save_done();
        });
}

void MainWindow::save_done() {
    status(tr("saved"));
    show_msg(tr("updated"));
}
