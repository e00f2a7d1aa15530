// The real netcheck window on Wayland: a weston of the test's own (headless backend, pixman
// renderer) and netcheck on Qt's wayland platform alone, connected through a proxy that pings
// it as compositors do and notes what it binds and draws with. Colours come from the
// compositor's own screenshots, never from the program. Runs in a network namespace with
// servers of the test's own on the test host's ports.
#include "Command.h"
#include "NetcheckProcess.h"
#include "Process.h"
#include "StoppedCluster.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"
#include "WaylandProxy.h"
#include "Weston.h"
#include "XServer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int width = 480, height = 800;
constexpr uint32_t greenRgb = 0x00FF00;

// netcheck on the compositor's socket, through the proxy. Qt may take no other platform
// (QT_QPA_PLATFORM without a fallback list, no DISPLAY): on failure it ends. Qt's own window
// decorations are left out, so that the window's content is the whole output as under X
// without a window manager.
std::unique_ptr<NetcheckProcess> onWayland(const Weston& weston, const WaylandProxy& proxy,
                                           const std::vector<std::string>& args) {
    return std::make_unique<NetcheckProcess>(
        NETCHECK_BINARY, args,
        std::vector<std::string>{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + proxy.socket(),
                                 "XDG_RUNTIME_DIR=" + weston.runtimeDir(),
                                 "DISPLAY=", "QT_WAYLAND_DISABLE_WINDOWDECORATION=1"});
}

// Pixels whose colours differ by more than tolerance in a channel, the second image read at
// factor times the first's size, each of its pixels the mean of a factor x factor block.
size_t differing(const Screenshot& a, const Screenshot& b, int factor, int tolerance) {
    if (b.width != a.width * factor || b.height != a.height * factor) {
        return a.rgb.size();
    }
    size_t count = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            bool differs = false;
            for (int channel = 0; channel < 3; ++channel) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        sum += b.rgb[((static_cast<size_t>(y * factor + dy) * b.width) +
                                      static_cast<size_t>(x * factor + dx)) *
                                         3 +
                                     channel];
                    }
                }
                int mean = sum / (factor * factor);
                int own = a.rgb[(static_cast<size_t>(y) * a.width + x) * 3 + channel];
                differs = differs || std::abs(mean - own) > tolerance;
            }
            count += differs ? 1 : 0;
        }
    }
    return count;
}

// The background frame (24 pixels at least, at the output's scale) in every corner and at the
// middle of each side.
bool frameIs(const Screenshot& shot, uint32_t colour, int scale) {
    int inset = 8 * scale;
    int w = shot.width, h = shot.height;
    const std::pair<int, int> points[] = {
        {inset, inset}, {w - inset, inset}, {inset, h - inset}, {w - inset, h - inset},
        {w / 2, inset}, {w / 2, h - inset}, {inset, h / 2},     {w - inset, h / 2}};
    return std::all_of(std::begin(points), std::end(points),
                       [&](const auto& p) { return shot.pixel(p.first, p.second) == colour; });
}

// The idle window under Xvfb, as the X server shows it, once painted.
Screenshot idleUnderX() {
    XServer x(std::to_string(width) + "x" + std::to_string(height) + "x24");
    std::string path = "/tmp/netcheck-wayland-x-" + std::to_string(getpid());
    Process app({NETCHECK_BINARY},
                {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(),
                 "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "XDG_STATE_HOME=" + path},
                "/dev/null");
    std::filesystem::create_directory(path);
    path += "/x.png";
    Screenshot shot;
    // Painted and settled: two screenshots in a row alike, and not the root's black.
    waitUntil(
        20s,
        [&] {
            Command::run({"import", "-display", x.display(), "-window", "root", path});
            Screenshot next = Weston::read(path);
            bool settled = next.rgb == shot.rgb && next.pixel(4, 4) != 0;
            shot = std::move(next);
            return settled;
        },
        200ms);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    return shot;
}

} // namespace

TEST(Wayland, StartsNativelyAndPaintsItsModeAtEachScale) {
    TestHttpServer http(NETCHECK_TEST_HOST, 80);
    for (int scale : {1, 2}) {
        SCOPED_TRACE("output scale " + std::to_string(scale));
        Weston weston(width, height, scale);
        WaylandProxy proxy(weston.runtimeDir(), weston.socket());
        auto app = onWayland(weston, proxy, {"--mode", "http"});
        // The fifth tick gives the first score: green, all five answered.
        EXPECT_TRUE(waitUntil(20s, [&] { return app->countOf("Successes: 5") > 0; })) << app->log();
        Screenshot shot;
        EXPECT_TRUE(waitUntil(10s,
                              [&] {
                                  shot = weston.screenshot();
                                  return frameIs(shot, greenRgb, scale);
                              }))
            << "the compositor shows " << std::hex << shot.pixel(8, 8);
        EXPECT_EQ(shot.width, width * scale);
        EXPECT_EQ(shot.height, height * scale);
        // On Wayland itself, drawing at the output's scale into buffers as large as the output.
        std::set<std::string> bound = proxy.bound();
        EXPECT_TRUE(bound.count("xdg_wm_base") != 0 && bound.count("wl_shm") != 0);
        EXPECT_EQ(proxy.bufferScale(), scale);
        EXPECT_EQ(proxy.largestBuffer(), std::make_pair(width * scale, height * scale));
        EXPECT_FALSE(app->exitStatus(0ms).has_value()) << app->log();
        EXPECT_EQ(app->log().find("Qt warning"), std::string::npos) << app->log();
    }
}

TEST(Wayland, ShowsTheSamePanelAsX) {
    Screenshot x = idleUnderX();
    ASSERT_EQ(x.width, width);
    for (int scale : {1, 2}) {
        SCOPED_TRACE("output scale " + std::to_string(scale));
        Weston weston(width, height, scale);
        WaylandProxy proxy(weston.runtimeDir(), weston.socket());
        auto app = onWayland(weston, proxy, {});
        // At 1x the same pixels; at 2x each pixel of X's is a 2x2 block of about its colour:
        // the same layout and words at twice the size, drawn sharp at the output's scale.
        size_t count = 0;
        size_t allowed = scale == 1 ? 0 : x.rgb.size() / 3 / 50;
        bool same = waitUntil(
            20s,
            [&] {
                count = differing(x, weston.screenshot(), scale, 48);
                return count <= allowed;
            },
            200ms);
        EXPECT_TRUE(same) << count << " pixels differ from the X window's";
        std::printf("output scale %d: %zu of %d pixels differ from the X window's\n", scale, count,
                    width * height);
    }
}

TEST(Wayland, AnswersPingsDuringAStalledTick) {
    StoppedCluster stopped; // its port taken over by a server that never answers
    TestHttpServer silent(NETCHECK_TEST_HOST, 9567); // every SQL tick waits out its connect
    silent.setBehaviour(TestHttpServer::Behaviour::Silent);
    Weston weston(width, height, 1);
    WaylandProxy proxy(weston.runtimeDir(), weston.socket());
    auto app = onWayland(weston, proxy, {"--mode", "select"});
    ASSERT_TRUE(waitUntil(20s, [&] { return proxy.largestBuffer().first > 0; })) << app->log();
    proxy.ping(20ms);
    EXPECT_TRUE(waitUntil(20s, [&] { return app->countOf("Attempts: 2") > 0; })) << app->log();
    proxy.ping(0ms);
    // Both ticks waited out their 2 s limit while the pings went on.
    std::regex stalled(".*\"failure\":\"timeout\".*\"ms\":(19[5-9][0-9]|20[0-9][0-9])\\..*");
    auto records = app->records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_TRUE(std::regex_match(record, stalled)) << record;
    }
    auto pings = proxy.pings();
    EXPECT_GE(pings.size(), 40u) << "too few pings to cover two stalled ticks";
    auto longest = 0us;
    for (const auto& ping : pings) {
        if (ping.answered) {
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                            *ping.answered - ping.sent));
        }
    }
    EXPECT_TRUE(std::all_of(pings.begin(), pings.end() - 1,
                            [](const auto& ping) { return ping.answered.has_value(); }));
    EXPECT_LT(longest, 100ms);
    std::printf("%zu pings during two stalled ticks, the longest answered in %.1f ms\n",
                pings.size(), longest.count() / 1000.0);
}
