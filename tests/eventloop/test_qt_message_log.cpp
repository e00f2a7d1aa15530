// Qt's own messages in a headless run: each one a log line.
#include "FileLines.h"
#include "LogCapture.h"
#include "StandardError.h"
#include "eventloop/Application.h"
#include "eventloop/ApplicationDelegate.h"

#include <QSocketNotifier>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// A Qt message in a headless run is one of our log lines, as in the window.
TEST(QtMessageLog, QtMessagesOfAHeadlessRunAreLogLines) {
    class WarningDelegate : public ApplicationDelegate {
      public:
        bool applicationDidFinishLaunchingWithOptions(Application& application,
                                                      const LaunchOptions&) override {
            // The descriptor -1 is invalid, so the constructor itself provokes the warning, while
            // the application is already running. The notifier is not needed after that and goes
            // at the end of this method.
            QSocketNotifier invalid(-1, QSocketNotifier::Read); // Qt warns of it
            // A zero timer fires once the event loop turns, so the run ends from inside the loop
            // and not in the middle of launching. Without it nothing here would end the run.
            QTimer::singleShot(0, [&application] { application.terminate(); });
            return true;
        }
        void applicationWillResignActive(Application&) override {}
        void applicationDidEnterBackground(Application&) override {}
        void applicationWillEnterForeground(Application&) override {}
        void applicationDidBecomeActive(Application&) override {}
        void applicationWillTerminate(Application&) override {}
    };
    LogCapture log;
    int argc = 1;
    char name[] = "test_eventloop";
    char* argv[] = {name, nullptr};
    // Starts at -1 so that a status never assigned cannot pass for success.
    int status = -1;
    std::string written = StandardError::of([&] {
        status = Application::runHeadless(argc, argv,
                                          [] { return std::make_shared<WarningDelegate>(); });
    });
    EXPECT_EQ(status, 0);
    // The whole list is compared: the warning must arrive once, with no other message beside it.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Qt warning: QSocketNotifier: Invalid socket specified"});
    for (const std::string& line : linesOfText(written)) {
        // Log lines carry the program's name, taken from argv[0], at column 23. A message Qt
        // printed to standard error by itself would lack it there.
        EXPECT_EQ(line.find(" test_eventloop["), 23u) << "not a log line: " << line;
    }
}
