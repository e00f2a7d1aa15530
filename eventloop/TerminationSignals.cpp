#include "eventloop/TerminationSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

TerminationSignals::TerminationSignals(std::function<void()> onSignal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd_ = FileDescriptor(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                     [fd = fd_.get(), onSignal = std::move(onSignal)] {
                         signalfd_siginfo info;
                         while (read(fd, &info, sizeof info) == sizeof info) {
                         }
                         onSignal();
                     });
}

// The signals stay blocked: one that comes while the program writes its summary is let go
// rather than ending it halfway.
TerminationSignals::~TerminationSignals() = default;
