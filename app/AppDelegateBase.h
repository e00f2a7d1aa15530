#pragma once

#include "TorvoPGSessionDelegate.h"
#include "ViewController.h"
#include "platform/ApplicationDelegate.h"
#include "platform/TickMetrics.h"
#include "platform/TimerScheduler.h"

#include <memory>

// What the application delegates of both front ends share: the test runner they make at
// launch, its metrics, and the answers to every database session's failure reports. The
// window's (AppDelegate) and the terminal's (HeadlessAppDelegate) add what they show it in.
class AppDelegateBase : public platform::ApplicationDelegate,
                        public TorvoPGSessionDelegate,
                        public std::enable_shared_from_this<AppDelegateBase> {
  public:
    // metrics: where the runner's ticks are counted for /metrics; none when not served.
    explicit AppDelegateBase(std::shared_ptr<platform::TickMetrics> metrics = nullptr)
        : metrics_(std::move(metrics)) {}

    void applicationWillResignActive(platform::Application&) override {}
    void applicationDidEnterBackground(platform::Application&) override {}
    void applicationWillEnterForeground(platform::Application&) override {}
    void applicationDidBecomeActive(platform::Application&) override {}
    void applicationWillTerminate(platform::Application&) override {}

    // A failed query fails the select tick that ran it, and every later one until a test mode
    // starts again.
    void sqlErrorReceived(const Text& error) override;
    void sessionFatallyDisconnected() override;

    std::shared_ptr<ViewController> viewController() const { return viewController_; }
    void setViewController(std::shared_ptr<ViewController> controller) {
        viewController_ = std::move(controller);
    }

  protected:
    // The runner on the given timers, appending to the user's record folder, whose old day
    // files go first, counting its ticks in the metrics, its sessions reporting here.
    std::shared_ptr<ViewController> makeRunner(std::shared_ptr<platform::TimerScheduler> timers);

  private:
    std::shared_ptr<platform::TickMetrics> metrics_;
    std::shared_ptr<ViewController> viewController_;
};
