// The link a route runs over: a change shown for a minute on the monotonic clock.
#include "RecordAt.h"
#include "model/LinkWatch.h"
#include "model/RunStatus.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A link change is shown for a minute on the monotonic clock, whatever the wall clock does.
TEST(LinkChange, AChangeIsShownForAMinuteOnTheMonotonicClock) {
    struct Case {
        const char* name;
        Clock::duration wallStep; // at the change
        std::chrono::seconds after;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"steady wall clock, 59 s", 0s, 59s, true},
        {"steady wall clock, 60 s", 0s, 60s, false},
        {"wall clock back 10 minutes, 61 s", -10min, 61s, false},
        {"wall clock forward 30 days, 1 s", 24h * 30, 1s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkWatch watch;
        auto steady = std::chrono::steady_clock::time_point(1h);
        watch.observe(LinkWatch::Link{"eth0", "10.0.0.2"}, noon, steady);
        watch.observe(LinkWatch::Link{"wlan0", "10.0.1.2"}, noon + 1s + c.wallStep, steady + 1s);
        RunStatus status;
        watch.describe(status, steady + 1s + c.after);
        EXPECT_EQ(status.link, "via wlan0 from 10.0.1.2");
        EXPECT_EQ(!status.linkChange.empty(), c.shown) << status.linkChange;
        if (c.shown) {
            EXPECT_EQ(status.linkChange, "link changed: eth0 \u2192 wlan0 at " +
                                             RunStatus::clockTime(noon + 1s + c.wallStep));
        }
    }
}
