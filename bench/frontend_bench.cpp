// The two front ends of the one runner: a headless tick (the terminal view's line) beside the
// window's tick (the offscreen window's panel, colour and paint), the same HTTP GET probe
// against the same loopback server, interleaved; and the resident memory of each front end
// after 1,000 ticks, each in a process of its own made as the program makes it (the window
// on a QApplication, on the offscreen platform and on an X server at 1920x1080 as on a desktop;
// the terminal on a QCoreApplication, in headless_resident, which links no Qt GUI library).
#include "Command.h"
#include "ManualTimerScheduler.h"
#include "ProcessMemory.h"
#include "TestHttpServer.h"
#include "XServer.h"
#include "app/ViewController.h"
#include "bench/BenchStats.h"
#include "terminal/TerminalView.h"
#include "window/Screen.h"
#include "window/Window.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// A runner with manual timers, keeping its records in a folder of its own.
struct Runner {
    std::shared_ptr<ManualTimerScheduler> timers = std::make_shared<ManualTimerScheduler>();
    std::shared_ptr<ViewController> controller =
        std::make_shared<ViewController>("ViewController", timers);
    std::filesystem::path folder;

    explicit Runner(const std::string& name)
        : folder(std::filesystem::temp_directory_path() /
                 ("netcheck-frontend-bench-" + name + "-" + std::to_string(getpid()))) {
        controller->setRecordFile(std::make_shared<RecordFile>(folder.string()));
    }
    ~Runner() { std::filesystem::remove_all(folder); }
    // One tick, then what it leaves for the event loop (the window's layout and paint).
    void tick() {
        timers->fire();
        QCoreApplication::processEvents();
    }
};

// The window as the program makes it: the interface file's view in a window on the screen.
std::unique_ptr<Window> showWindow(Runner& runner) {
    auto window = std::make_unique<Window>(Screen::mainScreenBounds());
    window->setRootViewController(runner.controller);
    window->makeKeyAndVisible();
    return window;
}

std::shared_ptr<TerminalView> terminal(int fd) {
    return std::make_shared<TerminalView>(TerminalView::Format::Text, fd);
}

void compareTicks(int argc, char** argv) {
    QApplication qt(argc, argv);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Runner window("window"), headless("headless");
    auto shown = showWindow(window);
    headless.controller->setView(terminal(devNull));
    TestHttpServer server(window.controller->getHostname(), 80);
    server.setBodySize(612);
    window.controller->httpGetPressed(nullptr);
    headless.controller->httpGetPressed(nullptr);
    const int n = 2000;
    for (int round = 0; round < 2; ++round) { // the first round warms up (fonts, a full chart)
        auto [w, h] = BenchStats::interleaved(
            n, [&] { window.tick(); }, [&] { headless.tick(); });
        if (round == 1) {
            double wm = BenchStats::median(w), hm = BenchStats::median(h);
            BenchStats::print("window tick (HTTP GET, panel, colour, paint), median", wm, "us");
            BenchStats::print("headless tick (HTTP GET, terminal line), median", hm, "us");
            BenchStats::print("ratio headless/window (target <= 1.02)", hm / wm, "");
            BenchStats::print("failed ticks, window",
                              window.controller->statistics().attempts() -
                                  window.controller->statistics().ok(),
                              "");
            BenchStats::print("failed ticks, headless",
                              headless.controller->statistics().attempts() -
                                  headless.controller->statistics().ok(),
                              "");
            BenchStats::printLoad();
        }
    }
    close(devNull);
}

// The window alone for 1,000 reachability ticks; prints its resident KiB.
int windowResidentAfterTicks(int argc, char** argv) {
    QApplication qt(argc, argv);
    Runner runner("memory");
    auto window = showWindow(runner);
    runner.controller->reachabilityPressed(nullptr);
    for (int i = 0; i < 1000; ++i) {
        runner.tick();
    }
    std::printf("%ld\n", ProcessMemory::residentKiB());
    window.reset();
    runner.controller.reset();
    return 0;
}

// The resident KiB of a front end's program on a Qt platform.
double resident(std::vector<std::string> command, const char* platform) {
    setenv("QT_QPA_PLATFORM", platform, 1);
    return std::stod(Command::run(command));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--resident-window") {
        return windowResidentAfterTicks(argc, argv);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    BenchStats::printLoad();
    compareTicks(argc, argv);
    // The terminal in a program that links Qt Core alone, as netcheck does.
    double headless = resident({HEADLESS_RESIDENT}, "offscreen");
    double offscreen = resident({argv[0], "--resident-window"}, "offscreen");
    XServer xvfb("1920x1080x24");
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    double x11 = resident({argv[0], "--resident-window"}, "xcb");
    BenchStats::print("resident after 1000 ticks, headless (before: 22.3)", headless / 1024, "MiB");
    BenchStats::print("resident after 1000 ticks, window (offscreen)", offscreen / 1024, "MiB");
    BenchStats::print("resident after 1000 ticks, window (X11, 1920x1080)", x11 / 1024, "MiB");
    BenchStats::print("ratio headless/window offscreen", headless / offscreen, "");
    BenchStats::print("ratio headless/window X11 (target <= 0.45; before: 0.51)", headless / x11,
                      "");
    return 0;
}
