// The application delegate: launch builds the window and the idle runner; lifecycle events
// change nothing; the session answers leave the error flag alone, so a failed statement
// counts against its own tick only.
#include "LogCapture.h"
#include "ManualTimerScheduler.h"
#include "RecordingView.h"
#include "app/AppDelegate.h"
#include "base/TextFormat.h"
#include "eventloop/Application.h"

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

TEST(AppDelegate, SessionAnswersLeaveTheErrorFlagClear) {
    AppDelegate delegate;
    auto runner = std::make_shared<ViewController>("ViewController",
                                                   std::make_shared<ManualTimerScheduler>());
    runner->setView(std::make_shared<RecordingView>());
    runner->selectPressed(nullptr);
    delegate.sqlErrorReceived("ERROR:  boom\n");
    EXPECT_FALSE(ViewController::sessionErrorFlag());
    delegate.sessionFatallyDisconnected();
    EXPECT_FALSE(ViewController::sessionErrorFlag());
    delegate.sqlErrorReceived(std::nullopt);
    EXPECT_FALSE(ViewController::sessionErrorFlag());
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
