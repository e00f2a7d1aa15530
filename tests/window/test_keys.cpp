// The keys 1, 2 and 3 on the real window (Qt's offscreen platform, real timer, real shortcut
// path): a press switches the mode at once.
#include "app/ViewController.h"
#include "eventloop/QtTimerScheduler.h"
#include "window/FormLoader.h"
#include "window/WidgetView.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Probes replaced by a record of which mode ticked when.
struct TickLog {
    struct Tick {
        int mode;
        double at;
    };
    std::vector<Tick> ticks;
    Clock::time_point origin = Clock::now();

    // The probes capture this, so the log must outlive the runner that holds them; the test
    // declares it first for that reason. The mode is captured by value, giving each entry its own
    // number.
    ProbeTable probes() {
        ProbeTable table;
        for (int mode : {ViewController::TestModeHttpGet, ViewController::TestModeReachability,
                         ViewController::TestModeSelect}) {
            table[mode] = [this, mode](const std::string&, const PollFunction&) {
                ticks.push_back(
                    {mode, std::chrono::duration<double>(Clock::now() - origin).count()});
                return ProbeOutcome::success();
            };
        }
        return table;
    }
};

} // namespace

TEST(Keys, KeyPressedJustBeforeATickMakesThatTickTheNewMode) {
    // Qt reads the platform name when the application object is built, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test_keys";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    TickLog log;
    ViewController runner("ViewController", std::make_shared<QtTimerScheduler>(), log.probes());
    QWidget* widget = std::dynamic_pointer_cast<WidgetView>(FormLoader::load(runner))->widget();
    widget->show();
    widget->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget));

    QTest::keyClick(widget, Qt::Key_1);
    ASSERT_EQ(runner.testMode(), ViewController::TestModeHttpGet) << "the key acts at once";
    // Restarts the clock at the first key press, so recorded times count from there.
    log.origin = Clock::now();
    // 30 ms before the first HTTP tick is due.
    QTimer::singleShot(970, widget, [&] {
        QTest::keyClick(widget, Qt::Key_2);
        EXPECT_EQ(runner.testMode(), ViewController::TestModeReachability);
    });
    // Leaves room for the tick at 1.97 s and stops before the next at about 2.97 s.
    QTimer::singleShot(2300, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    ASSERT_FALSE(log.ticks.empty());
    // A tick from the replaced HTTP timer would appear here with the old mode.
    for (const auto& tick : log.ticks) {
        EXPECT_EQ(tick.mode, ViewController::TestModeReachability) << "tick at " << tick.at;
    }
    EXPECT_NEAR(log.ticks.front().at, 1.97, 0.1) << "the new mode's timer starts at the press";
}
