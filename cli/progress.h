#pragma once
// "velta-cli: <step>... 3 s" on standard error while a run goes on, after its
// first second, only on a terminal.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velta::cli {

class Progress {
public:
    explicit Progress(bool enabled);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void setStep(const QString &step);
    // Ends the line; nothing more is printed.
    void stop();

private:
    void loop();

    bool enabled_;
    bool done_ = false;
    bool shown_ = false;
    std::string step_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace velta::cli
