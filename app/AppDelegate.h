#pragma once

#include "app/RunnerAppDelegate.h"
#include "window/Window.h"

#include <cstdint>
#include <memory>
#include <optional>

// The application delegate: builds the one window with the test runner at launch, and answers
// every database session's failure reports.
class AppDelegate : public RunnerAppDelegate {
  public:
    // startMode: a test mode the window starts with, as if its key had been pressed at launch.
    // metrics: where the runner's ticks are counted for /metrics; none when not served.
    explicit AppDelegate(std::optional<int32_t> startMode = std::nullopt,
                         std::shared_ptr<TickMetrics> metrics = nullptr)
        : RunnerAppDelegate(std::move(metrics)), startMode_(startMode) {}

    bool applicationDidFinishLaunchingWithOptions(Application& application,
                                                  const LaunchOptions& options) override;

    std::shared_ptr<Window> window() const { return window_; }
    void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }

  private:
    std::optional<int32_t> startMode_;
    std::shared_ptr<Window> window_;
};
