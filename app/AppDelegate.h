#pragma once

#include "TorvoPGSessionDelegate.h"
#include "ViewController.h"
#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <optional>

// The application delegate: builds the one window with the test runner at launch, and answers
// every database session's failure reports.
class AppDelegate : public platform::ApplicationDelegate, public TorvoPGSessionDelegate {
  public:
    // startMode: a test mode the window starts with, as if its key had been pressed at launch.
    // metrics: where the runner's ticks are counted for /metrics; none when not served.
    explicit AppDelegate(std::optional<int32_t> startMode = std::nullopt,
                         std::shared_ptr<platform::TickMetrics> metrics = nullptr)
        : startMode_(startMode), metrics_(std::move(metrics)) {}

    bool applicationDidFinishLaunchingWithOptions(platform::Application& application,
                                                  const LaunchOptions& options) override;
    void applicationWillResignActive(platform::Application&) override {}
    void applicationDidEnterBackground(platform::Application&) override {}
    void applicationWillEnterForeground(platform::Application&) override {}
    void applicationDidBecomeActive(platform::Application&) override {}
    void applicationWillTerminate(platform::Application&) override {}

    // A failed query fails the select tick that ran it, and every later one until a test mode
    // starts again.
    void sqlErrorReceived(const Text& error) override;
    void sessionFatallyDisconnected() override;

    std::shared_ptr<platform::Window> window() const { return window_; }
    void setWindow(std::shared_ptr<platform::Window> window) { window_ = std::move(window); }
    std::shared_ptr<ViewController> viewController() const { return viewController_; }
    void setViewController(std::shared_ptr<ViewController> controller) {
        viewController_ = std::move(controller);
    }

  protected:
    // The runner on the main loop's timers, appending to the user's record folder, whose old
    // day files go first, and counting its ticks in the metrics.
    std::shared_ptr<ViewController> makeRunner() const;

  private:
    std::optional<int32_t> startMode_;
    std::shared_ptr<platform::TickMetrics> metrics_;
    std::shared_ptr<ViewController> viewController_;
    std::shared_ptr<platform::Window> window_;
};
