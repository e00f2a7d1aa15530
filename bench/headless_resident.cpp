// The terminal front end alone for 1,000 reachability ticks, as netcheck runs it headless: a
// program that links Qt Core and no Qt GUI library. Prints its resident KiB.
#include "ManualTimerScheduler.h"
#include "ProcessMemory.h"
#include "app/ViewController.h"
#include "terminal/TerminalView.h"

#include <QCoreApplication>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    auto timers = std::make_shared<ManualTimerScheduler>();
    auto runner = std::make_shared<ViewController>("ViewController", timers);
    auto folder = std::filesystem::temp_directory_path() /
                  ("netcheck-headless-resident-" + std::to_string(getpid()));
    runner->setRecordFile(std::make_shared<RecordFile>(folder.string()));
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    runner->setView(std::make_shared<TerminalView>(TerminalView::Format::Text, devNull));
    runner->reachabilityPressed(nullptr);
    for (int i = 0; i < 1000; ++i) {
        timers->fire();
        QCoreApplication::processEvents();
    }
    std::printf("%ld\n", ProcessMemory::residentKiB());
    runner.reset();
    close(devNull);
    std::filesystem::remove_all(folder);
    return 0;
}
