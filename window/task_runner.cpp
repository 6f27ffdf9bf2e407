#include "window/main_window.h"
#include "window/widgets.h"

#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/serial_worker.h"

SerialWorker *MainWindow::start_worker(Job fn, OkHandler on_ok, FailHandler on_fail) {
    auto *w = new SerialWorker(std::move(fn), this);
    worker = w;
    // Handlers run on the GUI thread: the window is their receiving context.
    connect(w, &SerialWorker::ok, this, [on_ok](const QVariant &v) { on_ok(v); });
    connect(w, &SerialWorker::fail, this, [on_fail](const JobFailure &e) { on_fail(e); });
    w->start();
    return w;
}

void MainWindow::wait_for_workers() {
    // A thread must never be destroyed while it runs; every job ends within its timeouts.
    for (SerialWorker *w : findChildren<SerialWorker *>(QString(), Qt::FindDirectChildrenOnly))
        w->wait();
}

void MainWindow::run_task(Job fn, OkHandler on_ok, FailHandler on_fail) {
    if (!link_open()) {
        status([this] { return say("not_connected"); }, true);
        return;
    }
    if (busy)
        return;
    busy = true;
    // A task whose link the operator has since closed or replaced ends unseen: its outcome
    // belongs to a link that is no longer shown.
    const unsigned generation = link_generation;
    start_worker(
        std::move(fn),
        [this, on_ok, generation](const QVariant &r) {
            if (generation == link_generation)
                task_done(r, on_ok);
        },
        [this, on_fail, generation](const JobFailure &e) {
            if (generation == link_generation)
                task_fail(e, on_fail);
        });
}

void MainWindow::task_done(const QVariant &result, const OkHandler &on_ok) {
    busy = false;
    if (on_ok)
        on_ok(result);
    else
        status(result.toString());
}

void MainWindow::task_fail(const JobFailure &error, const FailHandler &on_fail) {
    busy = false;
    if (on_fail)
        on_fail(error);
    else
        status([this, error] { return failure_text(error); }, true);
}

QString MainWindow::failure_text(const JobFailure &f) const {
    return f.link ? link_error_text(*f.link, lang) : f.text;
}
