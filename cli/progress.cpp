/*
 * A background thread wakes every quarter second and redraws one standard-error line with the
 * current step and the whole seconds since construction. setStep and the thread share step_ under
 * mutex_. stop sets done_, wakes and joins the thread, then erases the line if one was drawn.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace velta::cli {

Progress::Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) == 1) {
    if (enabled_) {
        start_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] { loop(); });
    }
}

Progress::~Progress() { stop(); }

void Progress::setStep(const QString &step) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = step.toStdString();
}

void Progress::stop() {
    if (!enabled_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Cleared so that a later stop, such as the destructor's, returns early instead of joining
    // again.
    enabled_ = false;
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void Progress::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start_)
                           .count();
        // Nothing is drawn in the first second or before setStep names a step.
        if (s >= 1 && !step_.empty()) {
            std::fprintf(stderr, "\r\033[Kvelta-cli: %s... %lld s", step_.c_str(),
                         static_cast<long long>(s));
            std::fflush(stderr);
            shown_ = true;
        }
    }
}

}  // namespace velta::cli
