// The application delegates: launch builds the window and the idle runner; lifecycle events
// change nothing; what the sessions report to them leaves each select tick to its own outcome,
// so a failed statement counts against its own tick only.
#include "LogCapture.h"
#include "ManualTimerScheduler.h"
#include "ProxiedCluster.h"
#include "RecordingView.h"
#include "app/AppDelegate.h"
#include "app/TerminalAppDelegate.h"
#include "base/TextFormat.h"
#include "eventloop/Application.h"

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A front end's application delegate that also counts the session reports it hears before it
// answers them as it always does.
template <typename Delegate> class Hearing : public Delegate {
  public:
    using Delegate::Delegate;
    void sqlErrorReceived(const Text& error) override {
        ++errors;
        Delegate::sqlErrorReceived(error);
    }
    void sessionFatallyDisconnected() override {
        ++fatalDisconnects;
        Delegate::sessionFatallyDisconnected();
    }
    int errors = 0;
    int fatalDisconnects = 0;
};

// Select ticks over real sessions reporting to delegate, through a proxy in front of the real
// server: a tick whose statement fails, and one whose connection is lost for good, each counts
// -1; the next tick, with the server healthy, counts +1 whatever the delegate heard.
template <typename Delegate>
void expectEachTickByItsOwnOutcome(std::shared_ptr<Delegate> delegate) {
    LogCapture log;
    auto timers = std::make_shared<ManualTimerScheduler>();
    auto runner = std::make_shared<ViewController>("ViewController", timers);
    runner->setView(std::make_shared<RecordingView>());
    runner->setSessionDelegate(delegate);
    runner->selectPressed(nullptr);
    const std::pair<const char*, PgProxy::OnQuery> faults[] = {
        {"a failed statement", PgProxy::OnQuery::AnswerWithError},
        {"a connection lost for good", PgProxy::OnQuery::Cut},
    };
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        ProxiedCluster server(runner->getHostname());
        server.proxy().setOnQuery(fault);
        int before = runner->successes();
        timers->fire();
        EXPECT_EQ(runner->successes() - before, -1);
        server.proxy().setOnQuery(PgProxy::OnQuery::Forward);
        before = runner->successes();
        timers->fire();
        EXPECT_EQ(runner->successes() - before, 1) << "the tick after it scores by its own outcome";
    }
    EXPECT_EQ(delegate->errors, 1) << "the failed statement was reported";
    EXPECT_EQ(delegate->fatalDisconnects, 1) << "the lost connection was reported";
}

} // namespace

TEST(AppDelegate, SessionReportsLeaveTheNextSelectTickToItsOwnOutcome) {
    {
        SCOPED_TRACE("the window's delegate");
        expectEachTickByItsOwnOutcome(std::make_shared<Hearing<AppDelegate>>());
    }
    {
        SCOPED_TRACE("the terminal's delegate");
        expectEachTickByItsOwnOutcome(std::make_shared<Hearing<TerminalAppDelegate>>(
            ViewController::TestModeSelect, std::nullopt, TerminalView::Format::Text));
    }
}

TEST(AppDelegate, LaunchShowsAnIdleRunnerAndLifecycleEventsChangeNothing) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "test_keys";
    char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    // The launch prunes the record folder: a folder of the test's own, not the user's.
    auto stateHome = std::filesystem::temp_directory_path() /
                     ("netcheck-delegate-state-" + std::to_string(getpid()));
    setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    std::filesystem::create_directories(stateHome / "netcheck");
    // The oldest of fifteen old days goes; the fourteen newest stay, however old.
    for (int day = 1; day <= 15; ++day) {
        std::ofstream(stateHome / "netcheck" / TextFormat::format("ticks-2000-01-%02d.jsonl", day))
            << "{}\n";
    }
    LogCapture log;
    auto delegate = std::make_shared<AppDelegate>();
    auto& application = Application::sharedApplication();
    EXPECT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(
        application, {{"url", "netcheck://open?x=1"}, {"source", "other.app"}}));
    ASSERT_TRUE(delegate->window());
    ASSERT_TRUE(delegate->viewController());
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->viewController());
    auto runner = delegate->viewController();
    EXPECT_EQ(runner->testMode(), ViewController::TestModeNone);
    EXPECT_EQ(runner->attempts(), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Removed the tick record files older than 14 days in " +
                               (stateHome / "netcheck").string() + ": ticks-2000-01-01.jsonl"});

    runner->startTimerForTestMode(ViewController::TestModeNone + 7);
    runner->onTick();
    runner->onTick();
    delegate->applicationWillResignActive(application);
    delegate->applicationDidEnterBackground(application);
    delegate->applicationWillEnterForeground(application);
    delegate->applicationDidBecomeActive(application);
    delegate->applicationWillTerminate(application);
    EXPECT_EQ(runner->testMode(), 7);
    EXPECT_EQ(runner->attempts(), 2);
    EXPECT_EQ(runner->successes(), 0);
    delegate.reset(); // the window goes while Qt is still there
    EXPECT_FALSE(std::filesystem::exists(stateHome / "netcheck/ticks-2000-01-01.jsonl"))
        << "old records are removed at launch";
    EXPECT_TRUE(std::filesystem::exists(stateHome / "netcheck/ticks-2000-01-02.jsonl"));
    unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(stateHome);
}
