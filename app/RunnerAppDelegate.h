#pragma once

#include "app/ViewController.h"
#include "eventloop/ApplicationDelegate.h"
#include "metrics/TickMetrics.h"
#include "pgsession/TorvoPGSessionDelegate.h"
#include "runner/TimerScheduler.h"

#include <memory>

// What the application delegates of both front ends share: the test runner they make at
// launch, its metrics, and the answers to every database session's failure reports. The
// window's (AppDelegate) and the terminal's (TerminalAppDelegate) add what they show it in.
class RunnerAppDelegate : public ApplicationDelegate,
                          public TorvoPGSessionDelegate,
                          public std::enable_shared_from_this<RunnerAppDelegate> {
  public:
    // metrics: where the runner's ticks are counted for /metrics; none when not served.
    explicit RunnerAppDelegate(std::shared_ptr<TickMetrics> metrics = nullptr)
        : metrics_(std::move(metrics)) {}

    void applicationWillResignActive(Application&) override {}
    void applicationDidEnterBackground(Application&) override {}
    void applicationWillEnterForeground(Application&) override {}
    void applicationDidBecomeActive(Application&) override {}
    void applicationWillTerminate(Application&) override {}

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
    std::shared_ptr<ViewController> makeRunner(std::shared_ptr<TimerScheduler> timers);

  private:
    std::shared_ptr<TickMetrics> metrics_;
    std::shared_ptr<ViewController> viewController_;
};
