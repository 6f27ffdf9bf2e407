// The window's saves on record: what a save's record holds as found, and how the record's own
// outcome follows the save's on the status line and the message bar.

#include "window/main_window.h"

#include "window/history_keeper.h"
#include "window/monitor_window.h"
#include "window/serial_worker.h"

#include <QLatin1Char>

#include <algorithm>

void MainWindow::told_save(Wording words, bool error) {
    save_words = words;
    save_error = error;
    status(std::move(words), error);
}

void MainWindow::after_save_read(const SaveOutcome &outcome) {
    // A write or the read-back that failed leaves the registers unknown: the next save finds
    // nothing it could record as found.
    if (outcome.write_error || outcome.check.error || !outcome.check.held) {
        last_read.reset();
        return;
    }
    // The read-back is the latest read of the three registers; the temperature stays the last
    // one read (a read-back does not read it). Without a read before, nothing is known of it.
    if (!last_read)
        return;
    FoundRead now = *last_read;
    now.words.type = outcome.check.held->type;
    now.words.min = outcome.check.held->min;
    now.words.max = outcome.check.held->max;
    last_read = std::make_shared<const FoundRead>(now);
}

void MainWindow::save_recorded(const SaveRecorded &recorded) {
    save_jobs.erase(std::remove_if(save_jobs.begin(), save_jobs.end(),
                                   [](const QPointer<SerialWorker> &job) {
                                       // The one ending is deleted once this returns.
                                       return job.isNull() || !job->isRunning();
                                   }),
                    save_jobs.end());
    const bool unrecorded = recorded.how == SaveRecorded::How::failed;
    // A window closing would take the news with it: it stays, and the operator closes it again
    // once told.
    if (unrecorded && pending == AfterSave::close)
        pending = AfterSave::nothing;
    // A Disconnect that waited is done first, so that what it says does not replace the news.
    after_save();
    if (recorded.words) {
        // After the save's own outcome, never instead of it: the operator reads both.
        const bool error = save_error || unrecorded;
        const Wording words = [this, outcome = save_words, record = recorded.words] {
            const QString said = record(lang);
            return outcome ? outcome() + QLatin1Char('\n') + said : said;
        };
        status(words, error);
        show_msg(words, error);
    }
    if (monitor && recorded.how != SaveRecorded::How::none)
        monitor->history_changed();
}
