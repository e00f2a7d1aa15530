#include "LogCapture.h"

#include "base/SystemLog.h"

LogCapture::LogCapture() {
    SystemLog::setObserver([this](const std::string& message) {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
    });
}

LogCapture::~LogCapture() {
    SystemLog::setObserver(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::string LogCapture::text() const {
    std::string all;
    for (const auto& line : lines()) {
        all += line;
        all += '\n';
    }
    return all;
}
