// The select probe on the real Qt timer, against the throwaway PostgreSQL server's port 9567
// (scripts/netns-run --pg) taken over by a server that never answers.
#include "HeadlessAppDelegate.h"
#include "PgCluster.h"
#include "RecordingView.h"
#include "SessionTestKit.h"
#include "TestHttpServer.h"
#include "ViewController.h"
#include "platform/QtTimerScheduler.h"
#include "platform/WindowServingWait.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace {

class SelectTimer : public LoggedTest {
  protected:
    std::string host = ViewController("ViewController", nullptr).getHostname();
    // The terminal's application delegate, which every session reports to.
    std::shared_ptr<HeadlessAppDelegate> delegate = std::make_shared<HeadlessAppDelegate>(
        ViewController::TestModeSelect, std::nullopt, platform::TerminalView::Format::Text);
};

} // namespace

TEST_F(SelectTimer, SilentServerMakesTheNextTickLateButNeverDoubled) {
    // The real timer: each tick waits out the two-second connect timeout.
    class TimedRunner : public ViewController {
      public:
        using ViewController::ViewController;
        std::vector<double> starts;
        std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
        void onTick_select() override {
            starts.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count());
            ViewController::onTick_select();
        }
    };
    // Waits that serve the event loop meanwhile, as the program's views do.
    struct ServingView : RecordingView {
        int wait(pollfd* fds, nfds_t count, int timeoutMs,
                 const std::function<void()>& whileWaiting) override {
            return platform::WindowServingWait::poll(fds, count, timeoutMs, whileWaiting);
        }
    };
    int argc = 1;
    char name[] = "test_select_timer";
    char* argv[] = {name, nullptr};
    QCoreApplication qt(argc, argv);
    PgCluster::stop();
    TestHttpServer silent(host, 9567);
    silent.setBehaviour(TestHttpServer::Behaviour::Silent);
    TimedRunner timed("ViewController", std::make_shared<platform::QtTimerScheduler>());
    timed.setView(std::make_shared<ServingView>());
    timed.setSessionDelegate(delegate);
    timed.selectPressed(nullptr);
    timed.origin = std::chrono::steady_clock::now();
    QTimer::singleShot(5500, &qt, &QCoreApplication::quit);
    QCoreApplication::exec();
    timed.startTimerForTestMode(ViewController::TestModeNone); // stops the select ticks
    PgCluster::start();
    // Ticks at 1 s, then late at about 3 s, 5 s, ...: each starts when the one before has
    // ended, never two in a row at once.
    ASSERT_GE(timed.starts.size(), 3u);
    EXPECT_NEAR(timed.starts[0], 1.0, 0.15);
    for (size_t i = 1; i < timed.starts.size(); ++i) {
        EXPECT_GE(timed.starts[i] - timed.starts[i - 1], 1.9) << "tick " << i + 1;
        EXPECT_LT(timed.starts[i] - timed.starts[i - 1], 2.5) << "tick " << i + 1;
    }
    EXPECT_EQ(timed.attempts(), 0);
}
