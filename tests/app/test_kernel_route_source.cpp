// The kernel's route as the runner reads it: the link of HTTP ticks through the subscription to
// route changes, over two veth links in a network namespace of the test's own.
#include "ManualTimerScheduler.h"
#include "NetnsLinks.h"
#include "RecordingView.h"
#include "WaitUntil.h"
#include "app/KernelRouteSource.h"
#include "model/ProbeModes.h"
#include "net/ReachabilityFlags.h"
#include "runner/TestRunner.h"

#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t R = ReachabilityFlags::Reachable;

// An HTTP probe that scores +1 at once, so that a tick is its link line and little more.
ProbeTable instantHttp() {
    return {{ProbeModes::httpGet,
             [](const std::string&, const PollFunction&) { return ProbeOutcome::success(); }}};
}

} // namespace

// The link line of HTTP ticks, read through the subscription to route changes: the route moved
// from one link to another is said on the next tick, as when every tick read it, and the ticks
// in between read nothing from the kernel.
TEST(KernelRouteSource, HttpTicksSayTheLinkChangedWithinATick) {
    auto timers = std::make_shared<ManualTimerScheduler>();
    auto a = vethLink("wa0", "10.61.0.1/24");
    auto b = vethLink("wb0", "10.62.0.1/24");
    Command::run({"ip", "route", "add", watchedHost + "/32", "dev", "wa0", "src", "10.61.0.1"});
    waitUntil(linkSettles, [&] { return ReachabilityFlags::read(watchedHost) == R; });
    auto view = std::make_shared<RecordingView>();
    auto routes = std::make_shared<KernelRouteSource>();
    std::string host = watchedHost;
    TestRunner http(timers, instantHttp(), routes, {[&] { return host; }, [&] { return view; }});
    http.startTimerForTestMode(ProbeModes::httpGet);
    ASSERT_TRUE(routes->watchedRoute().subscribed());
    timers->fire();
    EXPECT_EQ(view->statuses.back().link, "via wa0 from 10.61.0.1");
    EXPECT_EQ(view->statuses.back().linkChange, "");
    uint64_t readings = routes->watchedRoute().readings();
    for (int i = 0; i < 20; ++i) {
        timers->fire();
    }
    EXPECT_EQ(routes->watchedRoute().readings(), readings) << "ticks over an unchanged route";
    EXPECT_EQ(view->statuses.back().link, "via wa0 from 10.61.0.1");

    Command::run({"ip", "route", "replace", watchedHost + "/32", "dev", "wb0", "src", "10.62.0.1"});
    timers->fire();
    EXPECT_EQ(view->statuses.back().link, "via wb0 from 10.62.0.1");
    EXPECT_TRUE(std::regex_match(view->statuses.back().linkChange,
                                 std::regex("link changed: wa0 \u2192 wb0 at "
                                            "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << view->statuses.back().linkChange;
    EXPECT_EQ(routes->watchedRoute().readings(), readings + 1);

    // A mode started again reads the route afresh, and so does a tick for another host.
    http.startTimerForTestMode(ProbeModes::httpGet);
    timers->fire();
    EXPECT_EQ(routes->watchedRoute().readings(), readings + 2);
    host = "127.0.0.1";
    timers->fire();
    EXPECT_EQ(view->statuses.back().link, "via lo from 127.0.0.1");
    EXPECT_EQ(routes->watchedRoute().readings(), readings + 3);
    // A name may resolve elsewhere without the kernel saying so: read on every tick.
    host = "no-such-host.invalid";
    timers->fire();
    timers->fire();
    EXPECT_EQ(view->statuses.back().link, "no route to the host");
    EXPECT_EQ(routes->watchedRoute().readings(), readings + 5);
}
