#pragma once

#include "app/RunnerAppDelegate.h"
#include "terminal/ServiceNotifier.h"
#include "terminal/TerminalView.h"

#include <cstdint>
#include <memory>
#include <optional>

// The application delegate without a window: the runner starts one test mode at launch, its
// first tick at once, and shows each tick on standard output, until count ticks are done, a
// termination signal comes or the reader of the output goes away; then the mode run's numbers
// and the exit status. As a systemd service it tells systemd it is ready, that each tick ended
// and the state after it.
class TerminalAppDelegate : public RunnerAppDelegate {
  public:
    TerminalAppDelegate(int32_t mode, std::optional<int> count, TerminalView::Format format,
                        std::shared_ptr<TickMetrics> metrics = nullptr)
        : RunnerAppDelegate(std::move(metrics)), mode_(mode), count_(count), format_(format) {}

    bool applicationDidFinishLaunchingWithOptions(Application& application,
                                                  const LaunchOptions& options) override;
    // The summary, and the exit status: 0 when the last tick counted +1.
    void applicationWillTerminate(Application& application) override;

    std::shared_ptr<TerminalView> terminal() const { return terminal_; }

  private:
    int32_t mode_;
    std::optional<int> count_;
    TerminalView::Format format_;
    std::shared_ptr<TerminalView> terminal_;
    std::unique_ptr<ServiceNotifier> notifier_;
};
