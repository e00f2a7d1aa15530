// The select probe on the real Qt timer, against the throwaway PostgreSQL server's port 9567
// (scripts/netns-run --pg) taken over by a server that never answers.
#include "PgCluster.h"
#include "RecordingView.h"
#include "SessionTestKit.h"
#include "TestHttpServer.h"
#include "app/TerminalAppDelegate.h"
#include "app/ViewController.h"
#include "eventloop/QtTimerScheduler.h"
#include "eventloop/ServingWait.h"
#include "probes/SelectProbe.h"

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
    std::shared_ptr<TerminalAppDelegate> delegate = std::make_shared<TerminalAppDelegate>(
        ViewController::TestModeSelect, std::nullopt, TerminalView::Format::Text);
};

} // namespace

TEST_F(SelectTimer, SilentServerMakesTheNextTickLateButNeverDoubled) {
    // The real timer: each tick waits out the two-second connect timeout.
    // Waits that serve the event loop meanwhile, as the program's views do.
    struct ServingView : RecordingView {
        int wait(pollfd* fds, nfds_t count, int timeoutMs,
                 const std::function<void()>& whileWaiting) override {
            return ServingWait::poll(fds, count, timeoutMs, whileWaiting);
        }
    };
    int argc = 1;
    char name[] = "test_select_timer";
    char* argv[] = {name, nullptr};
    QCoreApplication qt(argc, argv);
    PgCluster::stop();
    TestHttpServer silent(host, 9567);
    silent.setBehaviour(TestHttpServer::Behaviour::Silent);
    std::vector<double> starts;
    auto origin = std::chrono::steady_clock::now();
    ProbeTable probes{
        {ViewController::TestModeSelect, [&](const std::string& host, const PollFunction& wait) {
             starts.push_back(
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count());
             return SelectProbe::probe(host, wait, delegate, [] { return false; });
         }}};
    ViewController timed("ViewController", std::make_shared<QtTimerScheduler>(), probes);
    timed.setView(std::make_shared<ServingView>());
    timed.selectPressed(nullptr);
    origin = std::chrono::steady_clock::now();
    QTimer::singleShot(5500, &qt, &QCoreApplication::quit);
    QCoreApplication::exec();
    timed.startTimerForTestMode(ViewController::TestModeNone); // stops the select ticks
    PgCluster::start();
    // Ticks at 1 s, then late at about 3 s, 5 s, ...: each starts when the one before has
    // ended, never two in a row at once.
    ASSERT_GE(starts.size(), 3u);
    EXPECT_NEAR(starts[0], 1.0, 0.15);
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], 1.9) << "tick " << i + 1;
        EXPECT_LT(starts[i] - starts[i - 1], 2.5) << "tick " << i + 1;
    }
    EXPECT_EQ(timed.attempts(), 0);
}
