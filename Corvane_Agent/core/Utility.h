#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/url/Url.h"

// The agent's one shared helper object. It keeps the little state that several subsystems share
// and is the home of many operations, each group defined in a source file of its own.
namespace corvane {

class Utility {
public:
    // The one instance, created on first use from any thread and kept for the life of the process.
    static Utility& shared();

    Utility() = default;
    Utility(const Utility&) = delete;
    Utility& operator=(const Utility&) = delete;

    // The shared date formatter, reset to the Gregorian calendar before every use. Its users set a
    // format and format or parse in one step, so the whole use runs under the formatter's lock.
    template <typename Use>
    auto withFormatterMain(Use&& use) -> decltype(use(std::declval<DateFormatter&>())) {
        std::lock_guard lock(formatterMutex_);
        if (!formatterMain_) {
            formatterMain_.emplace("");
        }
        formatterMain_->setCalendar(DateFormatter::kGregorian);
        return use(*formatterMain_);
    }

    // True while the screens sleep.
    bool systemIsInSleepState() const { return systemIsInSleepState_.load(); }
    void setSystemIsInSleepState(bool sleeping) { systemIsInSleepState_.store(sleeping); }

    // The screen resolution read at start-up; empty until then.
    std::string currentResolution() const;
    void setCurrentResolution(std::string resolution);

    // The file address of the data folder "/Library/Application Support/CorvaneVornMac" under the
    // root folder, whether or not it exists; never creates it. A missing "Library/Application
    // Support" is created; when that fails the file system's error is returned.
    static Result<Url> dataFolderURL();

private:
    std::mutex formatterMutex_;
    std::optional<DateFormatter> formatterMain_;  // guarded by formatterMutex_; made on first use

    std::atomic<bool> systemIsInSleepState_{false};

    mutable std::mutex resolutionMutex_;
    std::string currentResolution_;  // guarded by resolutionMutex_
};

}  // namespace corvane
