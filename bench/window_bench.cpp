// The window during a stalled SQL tick (a database port that accepts and never answers, 2 s):
// a second X client pings it every 20 ms, as a window manager would, and the longest gap
// between two answers is the longest the window went unserved. Runs the real window under an
// Xvfb of its own at 480x800, 1920x1080 and 2560x1440; the throwaway PostgreSQL server is
// stopped while the port is held.
#include "ManualTimerScheduler.h"
#include "PgCluster.h"
#include "TestHttpServer.h"
#include "XClient.h"
#include "XServer.h"
#include "app/ViewController.h"
#include "bench/BenchStats.h"
#include "window/Screen.h"
#include "window/WidgetView.h"
#include "window/Window.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <thread>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// One stalled tick in a window of width x height; prints its figures.
int stalledTick(const XServer& xvfb, int width, int height) {
    auto timers = std::make_shared<ManualTimerScheduler>();
    auto runner = std::make_shared<ViewController>("ViewController", timers);
    Window window(Screen::Rect{0, 0, width, height});
    window.setRootViewController(runner);
    QWidget* top = std::dynamic_pointer_cast<WidgetView>(runner->view())->widget()->window();
    top->setGeometry(0, 0, width, height);
    top->show();
    if (!QTest::qWaitForWindowExposed(top)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    std::string size = " at " + std::to_string(width) + "x" + std::to_string(height);
    PgCluster::stop();
    std::vector<double> gaps, latencies;
    int unanswered = 0;
    {
        TestHttpServer silent(runner->getHostname(), 9567);
        silent.setBehaviour(TestHttpServer::Behaviour::Silent);
        runner->selectPressed(nullptr);
        auto id = static_cast<uint32_t>(top->winId());
        std::atomic<bool> ticking{true};
        std::thread pinger([&] {
            XClient x(xvfb.display());
            while (silent.connections() == 0 && ticking) {
                std::this_thread::sleep_for(1ms);
            }
            auto next = Clock::now();
            std::optional<Clock::time_point> lastAnswer;
            while (ticking) {
                auto took = x.ping(id, 1s);
                auto now = Clock::now();
                if (!took) {
                    // A ping sent as the tick ended waits on a thread that no longer serves.
                    unanswered += ticking ? 1 : 0;
                    continue;
                }
                latencies.push_back(took->count() / 1000.0);
                if (lastAnswer) {
                    gaps.push_back(
                        std::chrono::duration<double, std::milli>(now - *lastAnswer).count());
                }
                lastAnswer = now;
                next += 20ms;
                std::this_thread::sleep_until(next);
            }
        });
        auto start = Clock::now();
        timers->fire();
        double tickSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        ticking = false;
        pinger.join();
        BenchStats::print("stalled select tick" + size, tickSeconds, "s");
    }
    PgCluster::start();
    BenchStats::print("pings answered during it (one every 20 ms)" + size, latencies.size(), "");
    BenchStats::print("pings unanswered within 1 s" + size, unanswered, "");
    BenchStats::print("ping answer" + size + ", median", BenchStats::median(latencies), "ms");
    BenchStats::print("ping answer" + size + ", worst", BenchStats::max(latencies), "ms");
    BenchStats::print("longest gap between two answers" + size + " (target < 50)",
                      BenchStats::max(gaps), "ms");
    return 0;
}

} // namespace

int main() {
    XServer xvfb("2560x1440x24");
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "window_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    BenchStats::printLoad();
    for (auto [width, height] : {std::pair{480, 800}, {1920, 1080}, {2560, 1440}}) {
        if (stalledTick(xvfb, width, height) != 0) {
            return 1;
        }
    }
    BenchStats::printLoad();
    return 0;
}
