// The report as one page, opened in the real browser (Debian's chromium, headless) inside the
// test's own network namespace, with every request it might make sent to a proxy of the test's
// own on loopback: a day with a known outage, read from the page's DOM and from screenshots at
// a phone's size and at A4 width, kept in tests/artefacts/; hostile texts escaped; hostile lines
// only counted.
#include "Command.h"
#include "RunKeys.h"
#include "StateHome.h"
#include "TcpServer.h"
#include "model/NextStep.h"
#include "model/RunStatus.h"
#include "model/TickRecord.h"
#include "records/RecordFile.h"
#include "records/RecordLine.h"
#include "report/HtmlReport.h"
#include "report/RecordReport.h"
#include "report/ReportCommand.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

// 2026-12-15T00:00:00Z
const Clock::time_point midnight = Clock::from_time_t(1797292800);
// The outage: every tick from 10:00 to 10:29:50 UTC fails (the last one's second ends at
// 10:29:51).
constexpr int outageFirstMinute = 600, outageMinutes = 30;
const std::filesystem::path artefacts = NETCHECK_ARTEFACT_DIR;

// Where every request of the browser goes: keeps the first line of each ("GET
// http://example.invalid/x.png HTTP/1.1", "CONNECT host:443 HTTP/1.1") and closes it.
class Sink : public TcpServer {
  public:
    explicit Sink(uint16_t port) : TcpServer("127.0.0.1", port) { start(); }
    ~Sink() override { stop(); }

    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  protected:
    void serve(int fd) override {
        std::string head;
        char c;
        pollfd wait{fd, POLLIN, 0};
        while (head.size() < 512 && poll(&wait, 1, 2000) == 1 && read(fd, &c, 1) == 1 &&
               c != '\r' && c != '\n') {
            head += c;
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

constexpr uint16_t sinkPort = 3128;

// A select run all day, a tick every 10 s, its ticks failing in the outage; the line's own
// texts hostile where a server could put them.
std::string dayLines() {
    std::string lines;
    for (int i = 0; i < 24 * 360; ++i) {
        TickRecord tick;
        tick.time = midnight + std::chrono::seconds(10 * i);
        tick.mode = "select";
        tick.host = "10.0.0.5";
        tick.attempt = i + 1;
        int minute = i / 6;
        bool failed = minute >= outageFirstMinute && minute < outageFirstMinute + outageMinutes;
        tick.ms = failed ? 0.4 : 15 + i % 7;
        tick.outcome =
            failed ? ProbeOutcome::failed(FailureClass::Refused,
                                          "<img src=\"http://example.invalid/x.png\">\x1b[31m\n<b>")
                   : ProbeOutcome::success();
        if (failed) {
            tick.next = "<script>fetch('http://example.invalid/')</script>";
        }
        lines += RunKeys::added(tick.toJson(), "a1", 100) + "\n";
    }
    return lines;
}

// "GET http://host/path HTTP/1.1" or "CONNECT host:443 HTTP/1.1": host.
std::string hostOf(const std::string& request) {
    size_t at = request.find(' ');
    std::string target = at == std::string::npos ? "" : request.substr(at + 1);
    if (size_t scheme = target.find("://"); scheme != std::string::npos) {
        target.erase(0, scheme + 3);
    }
    return target.substr(0, target.find_first_of(":/ "));
}

struct Image {
    int width = 0, height = 0;
    std::string rgb;
    uint32_t at(int x, int y) const {
        size_t i =
            3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x));
        return static_cast<uint32_t>(static_cast<unsigned char>(rgb[i])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(rgb[i + 1])) << 8 |
               static_cast<unsigned char>(rgb[i + 2]);
    }
};

Image readPng(const std::filesystem::path& png) {
    std::string ppm = Command::run({"convert", png.string(), "-depth", "8", "ppm:-"});
    std::istringstream in(ppm);
    std::string magic;
    int max = 0;
    Image image;
    in >> magic >> image.width >> image.height >> max;
    in.get();
    image.rgb = ppm.substr(static_cast<size_t>(in.tellg()));
    return image;
}

class Browser {
  public:
    // The browser's profile, made by its first start and removed by each test.
    static std::filesystem::path profile() {
        return std::filesystem::temp_directory_path() /
               ("netcheck-chromium-" + std::to_string(getpid()));
    }
    // chromium with every request through the sink, no sandbox (the tests run as root), no GPU.
    static std::vector<std::string> command(const std::vector<std::string>& more) {
        std::vector<std::string> argv = {"chromium",
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--hide-scrollbars",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--no-default-browser-check",
                                         "--disable-extensions",
                                         "--disable-default-apps",
                                         "--disable-domain-reliability",
                                         "--disable-client-side-phishing-detection",
                                         "--force-device-scale-factor=1",
                                         "--user-data-dir=" + profile().string(),
                                         "--proxy-server=127.0.0.1:" + std::to_string(sinkPort),
                                         "--proxy-bypass-list=<-loopback>"};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    static std::string dom(const std::filesystem::path& page) {
        return quiet(command({"--dump-dom", "file://" + page.string()}));
    }
    static void screenshot(const std::filesystem::path& page, const std::filesystem::path& png,
                           int width, int height) {
        quiet(command({"--screenshot=" + png.string(),
                       "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                       "file://" + page.string()}));
    }

  private:
    // Without the browser's complaints about the D-Bus and the GPU a namespace lacks.
    static std::string quiet(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"});
        return Command::run(argv);
    }
};

class HtmlPage : public testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        std::filesystem::create_directories(artefacts);
    }
    void TearDown() override { std::filesystem::remove_all(Browser::profile()); }
    RecordReport::Options day() const {
        RecordReport::Options options;
        options.days = {std::chrono::floor<std::chrono::days>(midnight)};
        options.format = RecordReport::Format::Html;
        return options;
    }
    std::string page() const {
        std::ostringstream out, err;
        EXPECT_EQ(ReportCommand::print(home.records.string(), day(), out, err), 0) << err.str();
        return out.str();
    }
    StateHome home;
};

} // namespace

TEST_F(HtmlPage, ADayWithAnOutageInTheBrowser) {
    std::ofstream(home.records / RecordFile::fileName(midnight), std::ios::binary) << dayLines();
    std::string html = page();
    const std::filesystem::path file = artefacts / "report-day.html";
    std::ofstream(file, std::ios::binary) << html;

    Sink sink(sinkPort);
    // The browser asks its own services (its updater) whatever the page: the hosts it asks
    // for an empty page are its own.
    const std::filesystem::path empty = home.path / "empty.html";
    std::ofstream(empty, std::ios::binary) << "<!DOCTYPE html>";
    Browser::dom(empty);
    std::set<std::string> own;
    for (const std::string& request : sink.requests()) {
        own.insert(hostOf(request));
    }
    // The sink sees what a page fetches: a page that asks for an image, it sees.
    const std::filesystem::path fetching = home.path / "fetching.html";
    std::ofstream(fetching, std::ios::binary)
        << "<!DOCTYPE html><img src=\"http://example.invalid/x.png\">";
    Browser::dom(fetching);
    std::vector<std::string> seen = sink.requests();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& request) {
        return hostOf(request) == "example.invalid";
    })) << "the sink must see a page's request";

    std::string dom = Browser::dom(file);
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"phone", 390, 844}, {"a4", 794, 1123}};
    std::vector<Image> shots;
    for (const auto& size : sizes) {
        auto png = artefacts / ("report-day-" + std::string(size.name) + ".png");
        Browser::screenshot(file, png, size.width, size.height);
        shots.push_back(readPng(png));
    }
    std::vector<std::string> after = sink.requests();
    for (size_t i = seen.size(); i < after.size(); ++i) {
        EXPECT_TRUE(own.contains(hostOf(after[i]))) << "the page fetched: " << after[i];
    }
    for (const char* outside : {"://", "<script", "<img", "<link", "@import", "src="}) {
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }

    // The outage's start, end (its last tick's second), class, words and next step, from the
    // DOM; never the line's texts.
    const std::string next =
        NextStep::text(FailureClass::Refused, NextStep::of("select", "10.0.0.5", "", ""));
    for (const std::string& shown :
         {std::string("10:00<i> refused</i>"), std::string("<td>10:00:00</td><td>10:29:51</td>"),
          std::string("<b>refused</b></td><td>Connection refused</td>"), next}) {
        EXPECT_NE(dom.find(shown), std::string::npos) << shown;
    }
    EXPECT_EQ(dom.find("example.invalid"), std::string::npos);
    EXPECT_EQ(dom.find("<script"), std::string::npos);

    // The strip: the rows where the ok colour fills most of the width, its day from the first
    // ok pixel to the last; the outage's minutes there are failed colour and never ok colour,
    // and no other minute has the failed colour.
    for (size_t s = 0; s < shots.size(); ++s) {
        const Image& image = shots[s];
        SCOPED_TRACE(sizes[s].name);
        ASSERT_GT(image.width, 0);
        std::vector<int> rows;
        for (int y = 0; y < image.height && (rows.empty() || y == rows.back() + 1); ++y) {
            int ok = 0;
            for (int x = 0; x < image.width; ++x) {
                ok += image.at(x, y) == RunStatus::okCellRgb;
            }
            if (ok > image.width / 2) {
                rows.push_back(y);
            }
        }
        ASSERT_GT(rows.size(), 20u) << "no strip found";
        int middle = rows[rows.size() / 2], left = image.width, right = -1;
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, middle) == RunStatus::okCellRgb) {
                left = std::min(left, x);
                right = x;
            }
        }
        double perMinute = (right + 1 - left) / 1440.0;
        int from = left + static_cast<int>(outageFirstMinute * perMinute);
        int to = left + static_cast<int>((outageFirstMinute + outageMinutes) * perMinute);
        int failedInside = 0, okInside = 0, failedOutside = 0, inside = 0;
        for (int y : rows) {
            for (int x = left; x <= right; ++x) {
                uint32_t pixel = image.at(x, y);
                if (x > from + 1 && x < to - 1) {
                    ++inside;
                    failedInside += pixel == RunStatus::failedCellRgb;
                    okInside += pixel == RunStatus::okCellRgb;
                } else if (x < from - 2 || x > to + 2) {
                    failedOutside += pixel == RunStatus::failedCellRgb;
                }
            }
        }
        EXPECT_EQ(okInside, 0);
        // Hatched: the failure colour crossed by the panel's.
        EXPECT_GT(failedInside, inside / 5) << "of " << inside;
        EXPECT_EQ(failedOutside, 0);
    }
}

TEST_F(HtmlPage, HostileTextsAreEscaped) {
    const std::string hostile = "<script>alert(1)</script><b x='1' y=\"2\">&amp;\x1b[31m\x07\r\n";
    TickRecord tick;
    tick.time = midnight + 12h;
    tick.mode = "http";
    tick.host = hostile;
    tick.attempt = 1;
    tick.ms = 2;
    tick.outcome = ProbeOutcome::failed(FailureClass::Other, hostile);
    tick.outcome.interface = hostile;
    tick.outcome.source = hostile;
    tick.next = hostile;
    std::ofstream(home.records / RecordFile::fileName(midnight), std::ios::binary)
        << RunKeys::added(tick.toJson(), "r1", 100) << "\n";
    std::string html = page();
    for (const char* raw : {"<script", "<b ", "\x1b", "\x07", "\r", "alert(1)</"}) {
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    }
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;&lt;b x=&#39;1&#39; "
                        "y=&quot;2&quot;&gt;&amp;amp;"),
              std::string::npos)
        << "the host shown, escaped";
    EXPECT_EQ(HtmlReport::escape("a<b>&\"'\n\x1b"
                                 "c"),
              "a&lt;b&gt;&amp;&quot;&#39; c");
}

TEST_F(HtmlPage, HostileLinesAreOnlyCounted) {
    const auto path = home.records / RecordFile::fileName(midnight);
    const std::string lines = dayLines();
    std::ofstream(path, std::ios::binary) << lines;
    std::string clean = page();

    // The same records with lines a torn write, another program or a newer netcheck leaves
    // between them, and lines whose values are out of range.
    std::istringstream in(lines);
    std::string mixed;
    int n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        mixed += line + "\n";
        if (n % 1000 == 0) {
            mixed += line.substr(0, line.size() / 2) + "\n";
            mixed += "{\"hello\":\"<b>world</b>\"}\n";
            mixed += "{\"v\":2,\"time\":\"2026-12-15T12:00:00.000Z\",\"run\":\"z9\",\"mode\":"
                     "\"select\",\"attempt\":1,\"ok\":false,\"failure\":\"refused\",\"ms\":1}\n";
            mixed += "{\"v\":1,\"time\":\"2026-12-15T12:00:00.000Z\",\"run\":\"z8\",\"mode\":"
                     "\"select\",\"attempt\":1,\"ok\":false,\"failure\":\"refused\",\"ms\":-1}\n";
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << mixed;
    std::string dirty = page();
    const std::string none = "0 lines skipped";
    const std::string counted = "36 lines skipped as not records: 9 not JSON (torn or broken), "
                                "18 not a tick record, 9 of a newer record form";
    ASSERT_NE(clean.find(none), std::string::npos);
    ASSERT_NE(dirty.find(counted), std::string::npos) << dirty.substr(dirty.size() - 400);
    EXPECT_TRUE(dirty.replace(dirty.find(counted), counted.size(), none) == clean)
        << "the page differs beyond the count";
}
