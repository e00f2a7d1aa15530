// The status panel of the real window under Xvfb (1920x1080 screen), at 480x800 and 1920x1080:
// real probes against the test's own HTTP server and the throwaway PostgreSQL server, ticks
// fired by hand, texts read from the widgets and colours from the X server's pixels.
#include "Command.h"
#include "HostRunner.h"
#include "LogCapture.h"
#include "ManualTimerScheduler.h"
#include "PgCluster.h"
#include "StoppedCluster.h"
#include "TestHttpServer.h"
#include "Undo.h"
#include "WaitUntil.h"
#include "Weston.h"
#include "XClient.h"
#include "XServer.h"
#include "app/CommandLine.h"
#include "app/ViewController.h"
#include "diagnosis/DiagnosisLadder.h"
#include "model/NextStep.h"
#include "model/ProbeModes.h"
#include "model/ScoreWindow.h"
#include "terminal/TerminalView.h"
#include "window/AdaptiveLayout.h"
#include "window/DiagnosisView.h"
#include "window/ElidedLabel.h"
#include "window/GuideView.h"
#include "window/ReadingView.h"
#include "window/RunView.h"
#include "window/Screen.h"
#include "window/StatusPanel.h"
#include "window/StripChart.h"
#include "window/WidgetView.h"
#include "window/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

struct Size {
    int width;
    int height;
};
const Size portrait{480, 800}, desktop{1920, 1080};

std::string sizeName(const Size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The display and the application, made for the first test that shows the window and kept as
// long as the test program; the application goes first, while its display is still there. An
// Xvfb as large as the largest size, or, when NETCHECK_TEST_WESTON says WIDTHxHEIGHT@SCALE, a
// weston of that output and Qt on Wayland.
class PanelDisplay : public ::testing::Environment {
  public:
    void open() {
        if (app_) {
            return;
        }
        int width = 0, height = 0, scale = 0;
        const char* weston = getenv("NETCHECK_TEST_WESTON");
        if (weston && std::sscanf(weston, "%dx%d@%d", &width, &height, &scale) == 3) {
            weston_ = std::make_unique<Weston>(width, height, scale);
            setenv("XDG_RUNTIME_DIR", weston_->runtimeDir().c_str(), 1);
            setenv("WAYLAND_DISPLAY", weston_->socket().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "wayland", 1);
            setenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1", 1);
            unsetenv("DISPLAY");
        } else {
            xvfb_ = std::make_unique<XServer>("2560x1440x24");
            setenv("DISPLAY", xvfb_->display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        xvfb_.reset();
        weston_.reset();
    }
    static const Weston* weston() { return weston_.get(); }

  private:
    std::unique_ptr<XServer> xvfb_;
    static inline std::unique_ptr<Weston> weston_;
    std::unique_ptr<QApplication> app_;
    int argc_ = 1;
    char name_[11] = "test_panel";
    char* argv_[2] = {name_, nullptr};
};

PanelDisplay* const display =
    static_cast<PanelDisplay*>(::testing::AddGlobalTestEnvironment(new PanelDisplay));

const QRgb green = qRgb(0, 255, 0), yellow = qRgb(255, 255, 0), orange = qRgb(255, 128, 0),
           red = qRgb(255, 0, 0);

QRgb healthColour(int score) {
    return score == 5 ? green : score >= 3 ? yellow : score >= 1 ? orange : red;
}

std::string hex(QRgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", colour & 0xFFFFFF);
    return text;
}

// A colour-vision-deficiency simulation (Machado, Oliveira and Fernandes 2009, severity 1).
using Matrix = std::array<std::array<double, 3>, 3>;
const Matrix protanopia = {{{0.152286, 1.052583, -0.204868},
                            {0.114503, 0.786281, 0.099216},
                            {-0.003882, -0.048116, 1.051998}}};
const Matrix deuteranopia = {{{0.367322, 0.860646, -0.227968},
                              {0.280085, 0.672501, 0.047413},
                              {-0.011820, 0.042940, 0.968881}}};

QImage simulate(const QImage& image, const Matrix& m) {
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            double c[3] = {double(qRed(line[x])), double(qGreen(line[x])), double(qBlue(line[x]))};
            int v[3];
            for (int k = 0; k < 3; ++k) {
                v[k] =
                    std::clamp(int(m[k][0] * c[0] + m[k][1] * c[1] + m[k][2] * c[2] + 0.5), 0, 255);
            }
            line[x] = qRgb(v[0], v[1], v[2]);
        }
    }
    return out;
}

// The share of pixels that differ by more than a little between two images of one size.
double differingShare(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            int d = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                    std::abs(qBlue(p) - qBlue(q));
            differing += d > 48 ? 1 : 0;
        }
    }
    return double(differing) / (a.width() * a.height());
}

// WCAG 2 contrast ratio of two colours.
double contrast(QRgb a, QRgb b) {
    auto luminance = [](QRgb c) {
        auto channel = [](int v) {
            double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class Panel : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        display->open();
        ASSERT_NE(qApp, nullptr) << "no display";
    }

    // Opens the real window at size, its ticks fired by the test; fails when it did not show.
    // host: the test host in place of the built-in one.
    ::testing::AssertionResult open(Size size, const std::string& host = "") {
        window.reset();
        runner.reset();
        timers = std::make_shared<ManualTimerScheduler>();
        runner = host.empty() ? std::make_shared<ViewController>("ViewController", timers)
                              : std::make_shared<HostRunner>(timers, host);
        window = std::make_unique<Window>(Screen::Rect{0, 0, size.width, size.height});
        window->setRootViewController(runner);
        top = std::dynamic_pointer_cast<WidgetView>(runner->view())->widget()->window();
        top->setGeometry(0, 0, size.width, size.height);
        if (PanelDisplay::weston()) {
            top->showFullScreen(); // the output is as large as the window
        } else {
            top->show();
        }
        if (!QTest::qWaitForWindowExposed(top)) {
            return ::testing::AssertionFailure() << "the window was not exposed";
        }
        top->activateWindow();
        // Weston's headless output has no seat, so no window there is ever active.
        if (!PanelDisplay::weston() && !QTest::qWaitForWindowActive(top)) {
            return ::testing::AssertionFailure() << "the window did not become active";
        }
        panel = top->findChild<StatusPanel*>();
        if (panel == nullptr) {
            return ::testing::AssertionFailure() << "no status panel";
        }
        settle();
        return ::testing::AssertionSuccess();
    }
    // check at the portrait and the desktop size, each in a window of its own; a size whose
    // window does not open fails and is left out.
    void atEachSize(const std::function<void(Size)>& check) {
        for (Size size : {portrait, desktop}) {
            SCOPED_TRACE(sizeName(size));
            auto opened = open(size);
            EXPECT_TRUE(opened);
            if (opened) {
                check(size);
            }
        }
    }
    void TearDown() override {
        window.reset();
        runner.reset();
        EXPECT_EQ(log.text().find(password()), std::string::npos);
    }
    static std::string password() {
        const char* p = getenv("TORVO_PG_PASSWORD");
        return p && *p ? p : "password that is not set";
    }

    // Until the X server shows what the widgets last painted: events handled, and two looks
    // at the window in a row alike.
    void settle() {
        QImage last;
        EXPECT_TRUE(waitUntil(std::chrono::seconds(5), [&] {
            QCoreApplication::processEvents();
            QImage now = grab();
            bool same = now == last;
            last = now;
            return same;
        })) << "the window kept changing";
    }
    QImage grab() {
        if (PanelDisplay::weston()) { // no screen to grab from on Wayland: what the window drew
            return top->grab().toImage().convertToFormat(QImage::Format_RGB32);
        }
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, 0, 0, top->width(), top->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    void press(Qt::Key key) {
        QTest::keyClick(top, key);
        settle();
    }
    void tick() {
        timers->fire();
        settle();
    }
    // What the X server shows of the window.
    QImage screenshot() {
        settle();
        return grab();
    }
    QRect onWindow(const QWidget* widget) {
        return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size());
    }
    static std::string text(const ElidedLabel* label) { return label->text().toStdString(); }

    // Every visible text, button and the chart lies inside the window, apart from the others;
    // every text of the panel lies inside it, and each shows its whole text but those cut may
    // be, which show a start of it and the marker of a cut.
    void expectLaidOut(const std::string& when, const std::set<const ElidedLabel*>& cut = {}) {
        SCOPED_TRACE(when);
        std::vector<QWidget*> leaves;
        for (QWidget* w : top->findChildren<QWidget*>()) {
            bool leaf = qobject_cast<QAbstractButton*>(w) || qobject_cast<ElidedLabel*>(w) ||
                        qobject_cast<StripChart*>(w);
            if (leaf && w->isVisible()) {
                leaves.push_back(w);
            }
        }
        EXPECT_GE(leaves.size(), 14u);
        QRect windowRect(0, 0, top->width(), top->height());
        QRect panelRect = onWindow(panel);
        for (size_t i = 0; i < leaves.size(); ++i) {
            QRect r = onWindow(leaves[i]);
            std::string name = leaves[i]->metaObject()->className() + std::string(" ") +
                               leaves[i]->objectName().toStdString();
            EXPECT_TRUE(windowRect.contains(r)) << name << " leaves the window";
            if (panel->isAncestorOf(leaves[i])) {
                EXPECT_TRUE(panelRect.contains(r)) << name << " leaves the panel";
            }
            for (size_t j = i + 1; j < leaves.size(); ++j) {
                EXPECT_FALSE(r.intersects(onWindow(leaves[j])))
                    << name << " overlaps " << leaves[j]->metaObject()->className() << " "
                    << leaves[j]->objectName().toStdString();
            }
            if (auto* label = qobject_cast<ElidedLabel*>(leaves[i])) {
                expectShown(label, cut.count(label) != 0);
            }
            if (auto* button = qobject_cast<QAbstractButton*>(leaves[i])) {
                QFont bold = button->font();
                bold.setBold(true);
                EXPECT_LT(QFontMetrics(bold).horizontalAdvance(button->text()), button->width())
                    << "the label of " << button->text().toStdString() << " is cut";
            }
        }
        for (auto* button : top->findChildren<QAbstractButton*>()) {
            QFont bold = button->font();
            bold.setBold(true);
            int needed = QFontMetrics(bold).horizontalAdvance(button->text());
            EXPECT_LE(button->width(),
                      needed + 4 * AdaptiveLayout::unitFor(top->width(), top->height()))
                << button->text().toStdString() << " is wider than it needs to be";
        }
        // The health colour frames the panel on every side.
        int frame = AdaptiveLayout::frameFor(top->height());
        EXPECT_GE(frame, 24);
        EXPECT_GE(panelRect.left(), frame);
        EXPECT_GE(panelRect.top(), frame);
        EXPECT_LE(panelRect.right(), top->width() - frame);
    }

    // The label draws its whole text, every line of it within its height; or, when it may be
    // cut, a start of the text and the marker, in every line its height holds.
    static void expectShown(const ElidedLabel* label, bool mayBeCut = false) {
        std::string name = label->objectName().toStdString() + " \"" + text(label) + "\"";
        int lines = label->linesFor(label->width());
        if (label->maximumLines() > 0) {
            lines = std::min(lines, label->maximumLines());
        }
        EXPECT_GE(label->height(), label->heightOfLines(lines)) << name << " is cut at its foot";
        if (!mayBeCut || !label->isCut()) {
            EXPECT_EQ(label->shownText().toStdString(), text(label)) << name << " is elided";
            return;
        }
        QString shown = label->shownText();
        EXPECT_TRUE(shown.endsWith(RunView::cutMarker)) << name;
        QString start = shown.chopped(RunView::cutMarker.size());
        EXPECT_TRUE(label->text().startsWith(start)) << name;
    }

    // Opens the words whole with a tap on the panel; gives every paragraph, each shown whole.
    QStringList openReader() {
        QTest::mouseClick(panel, Qt::LeftButton, {}, panel->rect().center());
        settle();
        EXPECT_TRUE(panel->reading());
        QStringList read;
        for (const ElidedLabel* label : panel->reader()->labels()) {
            read.append(label->text());
            expectShown(label);
        }
        return read;
    }
    // Goes back from the words whole with a tap on them.
    void closeReader() {
        QTest::mouseClick(panel->reader(), Qt::LeftButton, {}, panel->reader()->rect().center());
        settle();
        EXPECT_FALSE(panel->reading());
    }

    // The background colour in the frame: above, left and right of the panel, and below it.
    void expectFrame(QRgb colour, const std::string& when) {
        SCOPED_TRACE(when);
        QImage shot = screenshot();
        QRect p = onWindow(panel);
        int half = AdaptiveLayout::frameFor(top->height()) / 2;
        const QPoint points[] = {{half, half},
                                 {half, p.center().y()},
                                 {top->width() - half, p.center().y()},
                                 {p.center().x(), half},
                                 {p.left() + 2, p.bottom() + half}};
        for (QPoint point : points) {
            EXPECT_EQ(hex(shot.pixel(point)), hex(colour))
                << "at " << point.x() << "," << point.y();
        }
    }
    // The state word's region of a screenshot: inside the panel, so no health colour in it.
    QImage stateRegion() {
        QRect r = onWindow(panel->run()->state());
        r.setRight(onWindow(panel).right() - 4);
        return screenshot().copy(r);
    }
    // Sets the HTTP server's answer, ticks, and checks the state and score shown after it.
    void tickTo(TestHttpServer& http, int status, const std::string& state,
                const std::string& score) {
        http.setStatus(status);
        tick();
        EXPECT_EQ(text(panel->run()->state()), state);
        EXPECT_EQ(text(panel->run()->score()), score);
    }

    std::shared_ptr<ManualTimerScheduler> timers;
    std::shared_ptr<ViewController> runner;
    std::unique_ptr<Window> window;
    QWidget* top = nullptr;
    StatusPanel* panel = nullptr;
    LogCapture log;
};

} // namespace

TEST_F(Panel, HttpStatesInWordsAndFrameColoursAtBothSizes) {
    const std::string host = ViewController("ViewController", nullptr).getHostname();
    atEachSize([&](Size size) {
        auto http = std::make_unique<TestHttpServer>(host, 80);
        EXPECT_EQ(text(panel->target()), "Press 1, 2 or 3 to start");
        EXPECT_EQ(text(panel->run()->state()), "");
        EXPECT_EQ(top->accessibleName().toStdString(), "netcheck: Press 1, 2 or 3 to start");
        expectLaidOut("idle");

        press(Qt::Key_1);
        EXPECT_EQ(text(panel->target()), "HTTP GET http://" + host + "/");
        EXPECT_EQ(text(panel->run()->state()), "Measuring");
        EXPECT_EQ(text(panel->run()->score()), "tick 0 of 5");
        for (auto* button : top->findChildren<QAbstractButton*>()) {
            EXPECT_EQ(button->isChecked(), button->objectName() == "httpGetButton");
            EXPECT_EQ(button->font().bold(), button->isChecked());
        }
        std::map<std::string, QImage> states;
        for (int n = 1; n <= 4; ++n) {
            tickTo(*http, 200, "Measuring", "tick " + std::to_string(n) + " of 5");
        }
        auto afterOkRunBegan = std::chrono::system_clock::now();
        expectFrame(qRgb(255, 255, 255), "measuring");
        states["Measuring"] = stateRegion();
        expectLaidOut("measuring");

        tickTo(*http, 200, "Good", "score 5 of 5");
        EXPECT_EQ(text(panel->run()->lastTick()).rfind("OK in ", 0), 0u)
            << text(panel->run()->lastTick());
        EXPECT_EQ(text(panel->run()->counts()), "5 of 5 ok, 0.0% loss");
        EXPECT_EQ(text(panel->run()->outage()), "no outage");
        EXPECT_EQ(text(panel->run()->since()).size(), std::string("since 12:00:00").size());
        EXPECT_EQ(top->accessibleName().toStdString(),
                  "netcheck: Good, score 5 of 5, HTTP GET " + host);
        expectFrame(green, "good");
        states["Good"] = stateRegion();
        expectLaidOut("good");

        std::string sinceOk = text(panel->run()->since());
        const std::pair<const char*, int> falls[] = {
            {"Unstable", 4}, {"Unstable", 3}, {"Poor", 2}, {"Poor", 1}, {"Down", 0}};
        for (auto [word, score] : falls) {
            if (score == 4) { // the failures start in a later second than the successes
                EXPECT_TRUE(waitUntil(std::chrono::seconds(2), [&] {
                    using std::chrono::floor, std::chrono::seconds;
                    return floor<seconds>(std::chrono::system_clock::now()) >
                           floor<seconds>(afterOkRunBegan);
                }));
            }
            tickTo(*http, 503, word, "score " + std::to_string(score) + " of 5");
            EXPECT_EQ(text(panel->run()->lastTick()), "HTTP 503");
            EXPECT_EQ(panel->run()->detail()->text().toStdString(), "");
            expectFrame(healthColour(score), word);
            if (!states.count(word)) {
                states[word] = stateRegion();
            }
            expectLaidOut(word);
        }
        EXPECT_NE(text(panel->run()->since()), sinceOk) << "a run of failures began";
        EXPECT_EQ(text(panel->run()->counts()), "5 of 10 ok, 50.0% loss");
        EXPECT_EQ(top->accessibleName().toStdString(),
                  "netcheck: Down, score 0 of 5, HTTP GET " + host);
        EXPECT_NE(top->accessibleDescription().toStdString().find("HTTP 503, since "),
                  std::string::npos)
            << top->accessibleDescription().toStdString();

        // The server goes away, then comes back.
        http.reset();
        tick();
        EXPECT_EQ(text(panel->run()->lastTick()), "Connection refused");
        EXPECT_NE(panel->run()->detail()->text().toStdString(), "");
        EXPECT_EQ(text(panel->run()->outage()).rfind("longest outage 6 ticks (", 0), 0u)
            << text(panel->run()->outage());
        http = std::make_unique<TestHttpServer>(host, 80);
        tick();
        EXPECT_EQ(text(panel->run()->state()), "Poor");
        EXPECT_EQ(text(panel->run()->lastTick()).rfind("OK in ", 0), 0u);
        EXPECT_EQ(text(panel->run()->counts()), "6 of 12 ok, 50.0% loss");
        expectLaidOut("back");
        // The same window turned to the other size keeps everything whole.
        Size other = size.width == portrait.width ? desktop : portrait;
        top->setGeometry(0, 0, other.width, other.height);
        settle();
        expectLaidOut("resized to " + sizeName(other));

        // Seen through deuteranopia and protanopia, the five state regions still differ: the
        // words differ, not the colours, for the panel behind them is the same dark grey.
        EXPECT_EQ(states.size(), 5u);
        for (const auto& [name, matrix] :
             {std::pair{"deuteranopia", deuteranopia}, std::pair{"protanopia", protanopia}}) {
            for (auto a = states.begin(); a != states.end(); ++a) {
                for (auto b = std::next(a); b != states.end(); ++b) {
                    QImage sa = simulate(a->second, matrix), sb = simulate(b->second, matrix);
                    QSize common = sa.size().boundedTo(sb.size());
                    EXPECT_GT(differingShare(sa.copy(QRect({0, 0}, common)),
                                             sb.copy(QRect({0, 0}, common))),
                              0.02)
                        << name << ": " << a->first << " and " << b->first << " look alike";
                }
            }
        }
    });
}

TEST_F(Panel, SelectFailureInWordsFollowsTheDatabaseServer) {
    ASSERT_TRUE(open(portrait));
    press(Qt::Key_3);
    EXPECT_EQ(text(panel->target()),
              "SQL SELECT " + runner->getHostname() + ":9567/kbtdata_zel_voting");
    for (int n = 0; n < 5; ++n) {
        tick();
    }
    EXPECT_EQ(text(panel->run()->state()), "Good");
    EXPECT_EQ(top->accessibleName().toStdString(),
              "netcheck: Good, score 5 of 5, SQL SELECT " + runner->getHostname());
    PgCluster::stop();
    tick();
    EXPECT_EQ(text(panel->run()->state()), "Unstable");
    EXPECT_EQ(text(panel->run()->lastTick()), "Connection refused");
    // libpq's two lines stay two lines.
    QStringList detail = panel->run()->detail()->text().split('\n');
    ASSERT_EQ(detail.size(), 2) << text(panel->run()->detail());
    EXPECT_TRUE(detail[0].endsWith("Connection refused")) << detail[0].toStdString();
    EXPECT_TRUE(detail[1].startsWith("Is the server running")) << detail[1].toStdString();
    // The next step under the reason, whole, on as many lines as it needs; nothing in a tooltip.
    const std::string next = "Nothing on " + runner->getHostname() +
                             " accepts connections on port 9567: start the server there, or "
                             "open the port in its firewall";
    EXPECT_EQ(panel->run()->next()->text().toStdString(), next);
    EXPECT_EQ(panel->run()->next()->shownText().toStdString(), next);
    for (QWidget* w : top->findChildren<QWidget*>()) {
        EXPECT_TRUE(w->toolTip().isEmpty()) << w->objectName().toStdString();
    }
    EXPECT_LT(panel->run()->next()->y(), panel->run()->detail()->y())
        << "under the reason, over the detail";
    expectFrame(yellow, "server down");
    expectLaidOut("server down");
    PgCluster::start();
    tick();
    EXPECT_EQ(text(panel->run()->lastTick()).rfind("OK in ", 0), 0u)
        << text(panel->run()->lastTick());
    EXPECT_EQ(panel->run()->next()->text().toStdString(), "") << "an ok tick has no next step";
    EXPECT_EQ(text(panel->run()->counts()), "6 of 7 ok, 14.3% loss");
}

namespace {

// What a chart slot shows in a screenshot, read down its middle column.
enum class Seen { Empty, Ok, Failed, Other };

const char* seenName(Seen seen) {
    switch (seen) {
    case Seen::Empty:
        return "empty";
    case Seen::Ok:
        return "ok";
    case Seen::Failed:
        return "failed";
    case Seen::Other:
        break;
    }
    return "other";
}

Seen readSlot(const QImage& shot, QRect slot) {
    int x = slot.center().x();
    int panel = 0, ok = 0, failed = 0, other = 0, failedTop = 0, failedBottom = 0;
    // The last row is the chart's base line.
    for (int y = slot.top(); y < slot.bottom() - 1; ++y) {
        QRgb p = shot.pixel(x, y) & 0xFFFFFF;
        bool top = y<slot.top() + slot.height() / 4, bottom = y> slot.bottom() - slot.height() / 4;
        if (p == (StatusPanel::panelColor & 0xFFFFFF)) {
            ++panel;
        } else if (p == (StatusPanel::okCellColor & 0xFFFFFF)) {
            ++ok;
        } else if (p == (StatusPanel::failedCellColor & 0xFFFFFF)) {
            ++failed;
            failedTop += top ? 1 : 0;
            failedBottom += bottom ? 1 : 0;
        } else {
            ++other;
        }
    }
    if (other > 0 || (ok > 0 && failed > 0)) {
        return Seen::Other;
    }
    if (ok > 0) {
        // A bar standing on the base line.
        QRgb foot = shot.pixel(x, slot.bottom() - 2) & 0xFFFFFF;
        return foot == (StatusPanel::okCellColor & 0xFFFFFF) ? Seen::Ok : Seen::Other;
    }
    if (failed > 0) {
        // Full height, and hatched: the panel's colour shows through in stripes.
        return failedTop > 0 && failedBottom > 0 && panel > slot.height() / 20 ? Seen::Failed
                                                                               : Seen::Other;
    }
    return Seen::Empty;
}

} // namespace

TEST_F(Panel, StripChartCellsCountedFromAScreenshot) {
    const std::string script =
        "+++++--+-+++---+++++-+-+-++++++++--++++++-+++++-++++---+++-+++++--+++";
    atEachSize([&](Size) {
        TestHttpServer http(runner->getHostname(), 80);
        press(Qt::Key_1);
        for (size_t n : {size_t{23}, script.size()}) {
            for (size_t i = panel->run()->chart()->cells().size(); i < n; ++i) {
                http.setStatus(script[i] == '+' ? 200 : 503);
                timers->fire();
            }
            QImage shot = screenshot();
            QPoint origin = panel->run()->chart()->mapTo(top, QPoint(0, 0));
            size_t shown = std::min<size_t>(n, StripChart::slotCount);
            std::string expected, seen;
            for (int slot = 0; slot < StripChart::slotCount; ++slot) {
                size_t firstShown = StripChart::slotCount - shown;
                size_t tick = n - shown + (slot - firstShown);
                expected += size_t(slot) < firstShown ? '.' : script[tick];
                Seen s = readSlot(shot, panel->run()->chart()->slotRect(slot).translated(origin));
                seen += s == Seen::Empty    ? '.'
                        : s == Seen::Ok     ? '+'
                        : s == Seen::Failed ? '-'
                                            : '?';
            }
            EXPECT_EQ(seen, expected) << "after " << n << " ticks (. empty, + ok, - failed, ? "
                                      << seenName(Seen::Other) << ")";
        }
    });
}

TEST_F(Panel, InterfaceChangeIsMarkedBetweenTwoTicks) {
    ASSERT_TRUE(open(desktop));
    RunStatus status;
    status.activeMode = 2;
    status.target = "Reachability 10.0.0.5";
    for (int i = 0; i < 10; ++i) {
        status.chart.push_back({true, 0.5, i == 6});
    }
    runner->view()->showStatus(status);
    QImage shot = screenshot();
    QPoint origin = panel->run()->chart()->mapTo(top, QPoint(0, 0));
    QRect changed = panel->run()->chart()->slotRect(StripChart::slotCount - 4).translated(origin);
    QRect same = panel->run()->chart()->slotRect(StripChart::slotCount - 5).translated(origin);
    for (int y = changed.top(); y < changed.bottom() - 1; y += 7) {
        EXPECT_EQ(hex(shot.pixel(changed.left(), y)), hex(StatusPanel::markerColor)) << y;
        EXPECT_NE(hex(shot.pixel(same.left(), y)), hex(StatusPanel::markerColor)) << y;
    }
}

TEST_F(Panel, EveryFailureClassInPlainWords) {
    ASSERT_TRUE(open(portrait));
    const std::pair<FailureClass, std::string> cases[] = {
        {FailureClass::Dns, "Host name not found"},
        {FailureClass::NoRoute, "No route to host"},
        {FailureClass::LinkDown, "Link is down"},
        {FailureClass::CellularNotAllowed, "Cellular not allowed"},
        {FailureClass::Refused, "Connection refused"},
        {FailureClass::Timeout, "No answer within 1 s"},
        {FailureClass::Reset, "Connection reset"},
        {FailureClass::Protocol, "Unexpected answer"},
        {FailureClass::HttpStatus, "HTTP 503"},
        {FailureClass::Auth, "Password rejected"},
        {FailureClass::Database, "Database unavailable"},
        {FailureClass::Query, "Query failed"},
        {FailureClass::Lost, "Connection lost"},
        {FailureClass::ServerBusy, "Server has no free connection"},
        {FailureClass::ServerUnavailable, "Server not accepting connections"},
        {FailureClass::Other, "Failed"},
    };
    for (const auto& [failure, words] : cases) {
        SCOPED_TRACE(failureClassName(failure));
        TickStatistics statistics;
        TickRecord record;
        record.time = std::chrono::system_clock::now();
        record.outcome = ProbeOutcome::failed(
            failure, failure == FailureClass::HttpStatus ? "HTTP 503" : "the library's own text");
        statistics.add(record);
        runner->view()->showStatus(RunStatus::of(
            runner->modeDescription(ViewController::TestModeHttpGet), 1, {}, statistics));
        settle();
        EXPECT_EQ(text(panel->run()->lastTick()), words);
        EXPECT_EQ(panel->run()->detail()->text().toStdString(),
                  failure == FailureClass::HttpStatus ? "" : "the library's own text");
        expectLaidOut(words);
    }
}

// Outside text of any length and make: cut on the panel with a marker, never wider than the
// window, its line breaks kept and its control characters blanks; a tap shows it whole.
TEST_F(Panel, HostileDetailIsCutWithAMarkerAndReadWholeOnATap) {
    std::string hostile = "\x1b[31mred\x1b[0m\r\nsecond line\tand a tab \xff\xfe\xc3(";
    hostile += std::string(100000, 'x');
    atEachSize([&](Size size) {
        TickStatistics statistics;
        TickRecord record;
        record.time = std::chrono::system_clock::now();
        record.outcome = ProbeOutcome::failed(FailureClass::Other, hostile);
        statistics.add(record);
        runner->view()->showStatus(RunStatus::of(
            runner->modeDescription(ViewController::TestModeSelect), 1, {}, statistics));
        settle();
        EXPECT_EQ(top->width(), size.width);
        EXPECT_EQ(top->height(), size.height);
        QString shown = panel->run()->detail()->shownText();
        QString kept = panel->run()->detail()->text();
        EXPECT_TRUE(kept.startsWith("[31mred [0m\nsecond line and a tab \uFFFD\uFFFD\uFFFD(xxx"))
            << kept.left(60).toStdString();
        EXPECT_TRUE(kept.endsWith(" more bytes left out]"))
            << "what the outcome keeps, whole: " << kept.right(60).toStdString();
        EXPECT_TRUE(shown.startsWith("[31mred [0m\nsecond line")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(RunView::cutMarker)) << "cut, and says so";
        for (QChar c : kept) {
            EXPECT_FALSE(c.category() == QChar::Other_Control && c != '\n') << int(c.unicode());
        }
        expectLaidOut("hostile detail", {panel->run()->detail()});

        // A tap shows every word of it; a long text moves, and a tap goes back.
        QStringList read = openReader();
        ASSERT_TRUE(panel->reading());
        EXPECT_TRUE(read.contains(kept)) << "the detail whole";
        EXPECT_GT(panel->reader()->scrollRange(), 0);
        press(Qt::Key_PageDown);
        EXPECT_GT(panel->reader()->scrollOffset(), 0) << "the words move on";
        EXPECT_TRUE(onWindow(panel).contains(onWindow(panel->reader())));
        closeReader();
        EXPECT_TRUE(panel->run()->detail()->isVisible());
        // The same by key: Space there and back, Escape back too.
        press(Qt::Key_Space);
        EXPECT_TRUE(panel->reading());
        press(Qt::Key_Space);
        EXPECT_FALSE(panel->reading());
        press(Qt::Key_Space);
        press(Qt::Key_Escape);
        EXPECT_FALSE(panel->reading());
        EXPECT_TRUE(panel->run()->detail()->isVisible());
        // A mode's key starts a run anew, which has nothing to read yet.
        press(Qt::Key_Space);
        ASSERT_TRUE(panel->reading());
        press(Qt::Key_2);
        EXPECT_FALSE(panel->reading());
        EXPECT_TRUE(panel->run()->chart()->isVisible());
    });
}

TEST_F(Panel, ATickRepaintsOnlyWhatChanged) {
    ASSERT_TRUE(open(desktop));
    TestHttpServer http(runner->getHostname(), 80);
    press(Qt::Key_1);
    for (int n = 0; n < 6; ++n) {
        tick();
    }
    ASSERT_EQ(text(panel->run()->state()), "Good");
    struct Counter : QObject {
        std::map<QObject*, int> paints;
        bool eventFilter(QObject* watched, QEvent* event) override {
            paints[watched] += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        w->installEventFilter(&counter);
    }
    // No paint left over from the ticks before: a round of events that paints nothing.
    ASSERT_TRUE(waitUntil(std::chrono::seconds(2), [&] {
        counter.paints.clear();
        QCoreApplication::processEvents();
        return std::all_of(counter.paints.begin(), counter.paints.end(),
                           [](const auto& entry) { return entry.second == 0; });
    }));
    tick(); // Good, 5/5 again: the same mode, state and score; new numbers and a new cell
    EXPECT_GT(counter.paints[panel->run()->chart()], 0) << "the chart gained a cell";
    EXPECT_GT(counter.paints[panel->run()->counts()], 0) << "7 of 7 ok";
    for (QWidget* same : std::initializer_list<QWidget*>{
             panel->target(), panel->run()->state(), panel->run()->score(), panel->run()->since(),
             panel->run()->outage()}) {
        EXPECT_EQ(counter.paints[same], 0)
            << same->metaObject()->className() << " " << same->objectName().toStdString();
    }
    for (auto* button : top->findChildren<QAbstractButton*>()) {
        EXPECT_EQ(counter.paints[button], 0) << button->text().toStdString();
    }
}

TEST(PanelColours, TextAndChartKeepContrastAgainstThePanel) {
    const std::pair<const char*, QRgb> colours[] = {
        {"text", StatusPanel::textColor},      {"quiet text", StatusPanel::quietTextColor},
        {"ok cell", StatusPanel::okCellColor}, {"failed cell", StatusPanel::failedCellColor},
        {"marker", StatusPanel::markerColor},
    };
    for (const auto& [name, colour] : colours) {
        EXPECT_GE(contrast(colour, StatusPanel::panelColor), 4.5) << name;
    }
    // Ok and failed cells differ in lightness too, not in hue alone.
    EXPECT_GE(contrast(StatusPanel::failedCellColor, StatusPanel::okCellColor), 1.3);
}

TEST_F(Panel, IdleScreenTeachesTheThreeModesAtBothSizes) {
    const std::string help = CommandLine::help();
    atEachSize([&](Size) {
        auto modes = ProbeModes::all(runner->getHostname());
        if (panel->guide()->entries().size() != modes.size()) {
            ADD_FAILURE() << panel->guide()->entries().size() << " modes in the guide";
            return;
        }
        for (size_t i = 0; i < modes.size(); ++i) {
            SCOPED_TRACE(modes[i].title);
            const auto& entry = panel->guide()->entries()[i];
            EXPECT_TRUE(entry.key->isVisible());
            EXPECT_EQ(text(entry.key), std::to_string(i + 1));
            EXPECT_EQ(text(entry.title), modes[i].title);
            EXPECT_EQ(text(entry.target), modes[i].target);
            EXPECT_EQ(text(entry.check), modes[i].check);
            // The help says the same, from the same words.
            for (const std::string& words : {modes[i].title, modes[i].target, modes[i].check}) {
                EXPECT_NE(help.find(words), std::string::npos) << words;
            }
            // Readable at arm's length on a handheld: no text under 18 pixels.
            for (const ElidedLabel* part : {entry.key, entry.title, entry.target, entry.check}) {
                EXPECT_GE(part->fontInfo().pixelSize(), 18) << text(part);
            }
        }
        EXPECT_EQ(text(panel->target()), "Press 1, 2 or 3 to start");
        expectLaidOut("idle");
        // Each mode's text lies inside the panel, as drawn.
        QImage shot = screenshot();
        for (const auto& entry : panel->guide()->entries()) {
            QRect r = onWindow(entry.title);
            int light = 0;
            for (int x = r.left(); x <= r.right(); ++x) {
                light += (shot.pixel(x, r.center().y()) & 0xFFFFFF) ==
                                 (StatusPanel::textColor & 0xFFFFFF)
                             ? 1
                             : 0;
            }
            EXPECT_GT(light, 0) << text(entry.title) << " is not drawn";
        }

        press(Qt::Key_2);
        for (const auto& entry : panel->guide()->entries()) {
            EXPECT_FALSE(entry.title->isVisible()) << "the guide gives way to the run";
        }
        EXPECT_TRUE(panel->run()->chart()->isVisible());
    });
}

// Key D stops the mode run and walks every layer once; a row per layer stands on the panel in
// place of the run, each with its mark in words, then the verdict, until a mode key starts a
// run again.
TEST_F(Panel, KeyDShowsTheLadderUntilAModeKey) {
    atEachSize([&](Size) {
        TestHttpServer http(runner->getHostname(), 80);
        EXPECT_TRUE(panel->guide()->diagnosis()->isVisible()) << "the idle guide names the key";
        EXPECT_EQ(text(panel->guide()->diagnosis()), ProbeModes::diagnosisGuide);
        press(Qt::Key_1);
        tick();
        press(Qt::Key_D);
        EXPECT_EQ(timers->fire(), 0) << "the mode run goes on under the ladder";
        const auto& rows = panel->diagnosis()->rows();
        ASSERT_EQ(rows.size(), DiagnosisLadder::layers.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(text(rows[i].words), DiagnosisLadder::words(DiagnosisLadder::layers[i]));
            // The sign and the mark in words: beside it in a column, or opening the note's line.
            EXPECT_TRUE(text(rows[i].mark) == "\u2713 ok" ||
                        (text(rows[i].mark) == "\u2713" && text(rows[i].note).starts_with("ok")))
                << text(rows[i].mark) << " / " << text(rows[i].note);
            EXPECT_FALSE(text(rows[i].time).empty());
        }
        std::string verdict = text(panel->diagnosis()->verdict());
        EXPECT_TRUE(verdict.starts_with("Every layer to " + runner->getHostname() +
                                        " answered: all 7 ok in "))
            << verdict;
        EXPECT_TRUE(panel->diagnosis()->isVisible());
        EXPECT_FALSE(panel->run()->chart()->isVisible()) << "the ladder is no mode run";
        EXPECT_FALSE(panel->run()->state()->isVisible());
        EXPECT_FALSE(panel->guide()->entries().front().title->isVisible());
        for (auto* button : top->findChildren<QAbstractButton*>()) {
            EXPECT_EQ(button->isChecked(), button->objectName() == "diagnoseButton")
                << button->text().toStdString();
        }
        expectFrame(qRgb(255, 255, 255), "diagnosis");
        expectLaidOut("diagnosis");
        // The verdict is drawn: its place holds text-coloured pixels.
        QRect r = onWindow(panel->diagnosis()->verdict());
        QImage shot = screenshot();
        int light = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                light += (shot.pixel(x, y) & 0xFFFFFF) == (StatusPanel::textColor & 0xFFFFFF);
            }
        }
        EXPECT_GT(light, 50) << "the verdict is not drawn";
        EXPECT_EQ(top->accessibleName().toStdString(), "netcheck: " + verdict);

        press(Qt::Key_2);
        EXPECT_FALSE(panel->diagnosis()->isVisible()) << "a mode key ends the ladder";
        EXPECT_TRUE(panel->run()->chart()->isVisible());
    });
}

namespace {

// From a small handheld to a large desktop screen, portrait and landscape.
const Size layoutSizes[] = {{320, 480},  {480, 800},   {800, 480},
                            {1280, 800}, {1920, 1080}, {2560, 1440}};

// A mode run's status as the runner builds it after ticks ticks, every one ok but the last,
// which failed as given, with the next step the runner gives it.
RunStatus failedTick(const RunStatus::Mode& mode, FailureClass failure, const std::string& detail,
                     int ticks = 7) {
    TickStatistics statistics;
    auto now = std::chrono::system_clock::now();
    auto steadyNow = std::chrono::steady_clock::now();
    int score = 0;
    for (int i = 1; i <= ticks; ++i) {
        bool last = i == ticks;
        TickRecord record;
        record.time = now - std::chrono::seconds(ticks - i);
        record.steadyTime = steadyNow - std::chrono::seconds(ticks - i);
        record.mode = std::string(ProbeModes::recordName(mode.number));
        record.host = mode.host;
        record.attempt = i;
        record.ms = last ? 0.4 : 2.5;
        record.outcome = last ? ProbeOutcome::failed(failure, detail) : ProbeOutcome::success();
        record.outcome.interface = "lo";
        record.outcome.source = "127.0.0.1";
        score += last ? -1 : 1;
        if (i >= ScoreWindow::firstScoredTick) {
            score = ScoreWindow::clamp(score);
            record.score = score;
        }
        if (last) {
            record.next =
                NextStep::text(failure, NextStep::of(record.mode, mode.host, "lo", "127.0.0.1"));
        }
        statistics.add(record);
    }
    return RunStatus::of(
        mode, ticks, ticks >= ScoreWindow::firstScoredTick ? std::optional(score) : std::nullopt,
        statistics);
}

// The ladder of a walk against host with the web server down: both web layers refused, the
// rest up; done layers alone, or every one.
RunStatus walked(const std::string& host, size_t done) {
    using Layer = DiagnosisLadder::Layer;
    DiagnosisLadder ladder(host);
    for (size_t i = 0; i < done && i < DiagnosisLadder::layers.size(); ++i) {
        Layer layer = DiagnosisLadder::layers[i];
        ProbeOutcome outcome = ProbeOutcome::success();
        if (layer == Layer::Route) {
            outcome.interface = "lo";
            outcome.source = "127.0.0.1";
        } else if (layer == Layer::WebConnect || layer == Layer::Get) {
            outcome = ProbeOutcome::failed(
                FailureClass::Refused, "TCP connect to " + host + " port 80: Connection refused");
        }
        ladder.add({layer, true, outcome, 0.2 + static_cast<double>(i)});
    }
    return ladder.panel();
}

const std::string refusedByLibpq = "connection to server at \"127.0.0.1\", port 9567 failed: "
                                   "Connection refused\n\tIs the server running on that host and "
                                   "accepting TCP/IP connections?\n";

// A thousand characters of words a library might say, of mixed length.
std::string thousandCharacters() {
    std::string text;
    const char* words[] = {"the",        "server",   "closed", "connection", "unexpectedly;",
                           "this",       "probably", "means",  "it",         "terminated",
                           "abnormally", "before",   "or",     "while",      "processing",
                           "request."};
    for (size_t i = 0; text.size() < 1000; ++i) {
        text += std::string(words[i % std::size(words)]) + " ";
    }
    return text.substr(0, 1000);
}

struct LayoutCase {
    const char* name;
    std::function<RunStatus(const std::string& host)> status;
    bool detailMayBeCut = false;
};

const LayoutCase layoutCases[] = {
    {"refused",
     [](const std::string& host) {
         return failedTick(ProbeModes::of(ProbeModes::select, host), FailureClass::Refused,
                           refusedByLibpq);
     }},
    {"timeout",
     [](const std::string& host) {
         return failedTick(ProbeModes::of(ProbeModes::httpGet, host), FailureClass::Timeout,
                           "Operation timed out after 1000 milliseconds with 0 bytes received");
     }},
    {"link down",
     [](const std::string& host) {
         RunStatus status = failedTick(ProbeModes::of(ProbeModes::reachability, host),
                                       FailureClass::LinkDown, "eth0 has no carrier");
         status.link = "via eth0 from 10.0.0.9";
         status.linkChange = "link changed: wlan0 \u2192 eth0 at 12:00:00";
         return status;
     }},
    {"a detail of 1,000 characters",
     [](const std::string& host) {
         return failedTick(ProbeModes::of(ProbeModes::select, host), FailureClass::Other,
                           thousandCharacters());
     },
     true},
    {"diagnosis walking", [](const std::string& host) { return walked(host, 2); }},
    {"diagnosis finished",
     [](const std::string& host) { return walked(host, DiagnosisLadder::layers.size()); }},
};

} // namespace

// One window of each size, in a process of its own; the states shown in it one after another.
class PanelSizes : public Panel, public ::testing::WithParamInterface<Size> {
  protected:
    // Every label the window shows now.
    std::vector<const ElidedLabel*> shownLabels() {
        std::vector<const ElidedLabel*> out;
        for (const ElidedLabel* label : top->findChildren<ElidedLabel*>()) {
            if (label->isVisible()) {
                out.push_back(label);
            }
        }
        return out;
    }
    // What the words whole show, opened by a tap on the panel and closed by one on them.
    QStringList readWhole() {
        QStringList read = openReader();
        EXPECT_TRUE(onWindow(panel).contains(onWindow(panel->reader())));
        closeReader();
        return read;
    }
    // On Wayland, the compositor's own picture of the window: the panel's dark corners inside
    // the frame, and the next step drawn where its label stands, nothing past its last line.
    void expectOnTheCompositor(const ElidedLabel* next, const std::string& when) {
        SCOPED_TRACE(when);
        const Weston* weston = PanelDisplay::weston();
        if (!weston) {
            return;
        }
        int scale = static_cast<int>(top->devicePixelRatioF() + 0.5);
        const uint32_t dark = StatusPanel::panelColor & 0xFFFFFF;
        Screenshot shot;
        EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] {
            QCoreApplication::processEvents();
            Screenshot again = weston->screenshot();
            bool same = again.rgb == shot.rgb;
            shot = std::move(again);
            return same;
        })) << "the compositor's picture kept changing";
        ASSERT_EQ(shot.width, top->width() * scale);
        QRect p = onWindow(panel);
        for (QPoint corner : {p.topLeft() + QPoint(2, 2), p.topRight() + QPoint(-2, 2),
                              p.bottomLeft() + QPoint(2, -2), p.bottomRight() + QPoint(-2, -2)}) {
            EXPECT_EQ(shot.pixel(corner.x() * scale, corner.y() * scale), dark)
                << corner.x() << "," << corner.y();
        }
        uint32_t frame = shot.pixel(4 * scale, 4 * scale);
        EXPECT_NE(frame, dark);
        EXPECT_EQ(shot.pixel((p.left() - 4) * scale, p.center().y() * scale), frame);
        QRect r = onWindow(next);
        int lines = std::min(next->linesFor(next->width()),
                             next->maximumLines() > 0 ? next->maximumLines() : 1000);
        int drawnTo = r.top() + next->heightOfLines(lines);
        int light = 0, below = 0;
        for (int y = r.top() * scale; y <= r.bottom() * scale; ++y) {
            for (int x = r.left() * scale; x <= r.right() * scale; x += 2) {
                bool text = shot.pixel(x, y) != dark;
                // A descender's edge may reach a device pixel past the line's box.
                (y < (drawnTo + 1) * scale ? light : below) += text ? 1 : 0;
            }
        }
        EXPECT_GT(light, 20) << "the next step is not drawn";
        EXPECT_EQ(below, 0) << "something is drawn under the next step's last line";
    }
};

// Every state at every size: the panel's texts inside it, none over another, none elided but
// a detail too long for its place, which a key shows whole; the next step as the terminal
// says it for the same tick; no layer's id on the screen.
TEST_P(PanelSizes, EveryStateStandsWholeInItsPlace) {
    Size size = GetParam();
    ASSERT_TRUE(open(size));
    const std::string host = runner->getHostname();
    for (const LayoutCase& c : layoutCases) {
        SCOPED_TRACE(c.name);
        RunStatus status = c.status(host);
        runner->view()->showStatus(status);
        settle();
        ASSERT_EQ(top->width(), size.width);
        std::set<const ElidedLabel*> cut;
        if (c.detailMayBeCut) {
            cut.insert(panel->run()->detail());
        }
        expectLaidOut(c.name, cut);
        if (!status.next.empty()) {
            EXPECT_TRUE(panel->run()->next()->isVisible());
            std::string line = TerminalView::tickLine(status);
            EXPECT_TRUE(line.ends_with("  next: " + text(panel->run()->next())))
                << line << "\nthe panel: " << text(panel->run()->next());
            expectOnTheCompositor(panel->run()->next(), c.name);
        }
        if (!status.detail.empty()) {
            EXPECT_EQ(text(panel->run()->detail()), status.detail);
            if (panel->run()->detail()->isCut()) {
                EXPECT_TRUE(readWhole().contains(QString::fromStdString(status.detail)));
            }
        }
        if (!status.layers.empty()) {
            const auto& rows = panel->diagnosis()->rows();
            ASSERT_EQ(rows.size(), status.layers.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(text(rows[i].words), status.layers[i].words);
                EXPECT_EQ(text(rows[i].time), status.layers[i].time);
            }
            EXPECT_EQ(text(panel->diagnosis()->verdict()), status.verdict);
            EXPECT_EQ(text(panel->diagnosis()->next()), status.verdictNext);
            for (const ElidedLabel* label : shownLabels()) {
                for (const char* id : {"tcp_80", "tcp_9567"}) {
                    EXPECT_EQ(text(label).find(id), std::string::npos) << text(label);
                }
            }
            if (!status.verdictNext.empty()) {
                expectOnTheCompositor(panel->diagnosis()->next(), c.name);
            }
        }
    }
}

// Outside words of every make, as a next step and as a detail: wrapped, or cut with the marker
// only where the words whole are still there on a key, never over another line or off the panel.
TEST_P(PanelSizes, BadInputStaysInItsPlace) {
    ASSERT_TRUE(open(GetParam()));
    std::string combining;
    for (int i = 0; i < 200; ++i) {
        combining += "e\u0301\u0316\u0317\u0318";
    }
    std::string controls;
    for (int c = 1; c < 0x20; ++c) {
        controls += "word" + std::string(1, static_cast<char>(c));
    }
    const std::pair<const char*, std::string> inputs[] = {
        {"a very long word", std::string(300, 'w')},
        {"a URL", "http://a-rather-long-host-name.test.invalid/with/a/path/that/goes/on/and/on"
                  "?query=" +
                      std::string(120, 'q') + "&more=yes#fragment"},
        {"10,000 characters of a server", std::string(10000, 'S')},
        {"right to left",
         "\u05D4\u05E9\u05E8\u05EA \u05DC\u05D0 \u05E2\u05D5\u05E0\u05D4 \u0627\u0644\u062E\u0627"
         "\u062F\u0645 \u0644\u0627 \u064A\u0633\u062A\u062C\u064A\u0628 \u202Eevil\u202C end"},
        {"combining characters", combining},
        {"control characters", controls},
    };
    for (const auto& [name, words] : inputs) {
        SCOPED_TRACE(name);
        RunStatus status = failedTick(ProbeModes::of(ProbeModes::select, runner->getHostname()),
                                      FailureClass::Other, words);
        // As the model hands them on: a next step's values made one clean line, a detail
        // cleaned with its line breaks kept.
        status.next = RunStatus::oneLine(words);
        status.detail = RunStatus::lines(words);
        runner->view()->showStatus(status);
        settle();
        expectLaidOut(name, {panel->run()->next(), panel->run()->detail()});
        if (panel->run()->next()->isCut() || panel->run()->detail()->isCut()) {
            QStringList read = readWhole();
            EXPECT_TRUE(read.contains(QString::fromStdString(status.next)));
            EXPECT_TRUE(read.contains(QString::fromStdString(status.detail)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PanelSizes, ::testing::ValuesIn(layoutSizes),
                         [](const ::testing::TestParamInfo<Size>& size) {
                             return sizeName(size.param);
                         });

// The Diagnose button, clicked as a finger or a mouse clicks it, walks the ladder against the
// real servers of the test's namespace; with the web server away the finished view names the
// web port's layer in words, its next step whole, and no layer's id.
TEST_F(Panel, DiagnoseButtonClickedShowsTheBrokenLayersNextStepWhole) {
    for (Size size : {portrait, desktop}) {
        SCOPED_TRACE(sizeName(size));
        ASSERT_TRUE(open(size));
        auto* button = top->findChild<QAbstractButton*>("diagnoseButton");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->size(), top->findChild<QAbstractButton*>("httpGetButton")->size())
            << "the four buttons are of one size";
        QPoint centre = button->mapTo(top, button->rect().center());
        Command::run({"xdotool", "mousemove", "--window", std::to_string(top->winId()),
                      std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
        EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] {
            QCoreApplication::processEvents();
            return panel->diagnosis()->isVisible() &&
                   text(panel->diagnosis()->verdict()) != DiagnosisLadder::walking;
        })) << "no verdict";
        settle();
        const std::string host = runner->getHostname();
        EXPECT_EQ(text(panel->diagnosis()->verdict()),
                  "The first broken layer is TCP to port 80 on " + host + ": Connection refused.");
        const std::string next = NextStep::text(FailureClass::Refused, {host, "80", "lo", host});
        EXPECT_EQ(text(panel->diagnosis()->next()), next);
        EXPECT_EQ(panel->diagnosis()->next()->shownText().toStdString(), next) << "in full";
        EXPECT_TRUE(button->isChecked());
        for (const ElidedLabel* label : top->findChildren<ElidedLabel*>()) {
            for (const char* id : {"tcp_80", "tcp_9567"}) {
                EXPECT_EQ(text(label).find(id), std::string::npos) << text(label);
            }
        }
        expectLaidOut("diagnosed");
    }
}

TEST_F(Panel, LinkOfEachModeOnLoopback) {
    ASSERT_TRUE(open(portrait));
    TestHttpServer http(runner->getHostname(), 80);
    press(Qt::Key_1);
    EXPECT_EQ(panel->run()->link()->text().toStdString(), "")
        << "nothing read before the first tick";
    for (Qt::Key key : {Qt::Key_1, Qt::Key_2, Qt::Key_3}) {
        SCOPED_TRACE(key - Qt::Key_0);
        press(key);
        tick();
        EXPECT_EQ(panel->run()->link()->text().toStdString(), "via lo from 127.0.0.1");
        EXPECT_EQ(panel->run()->linkChange()->text().toStdString(), "");
    }
}

TEST_F(Panel, LinkChangeBetweenTicksIsSaidInWords) {
    // Two links in the test's namespace; the route to the host runs over one, then the other.
    const std::string host = "10.9.9.9";
    std::vector<std::unique_ptr<Undo>> links;
    for (const auto& [name, address] : {std::pair{"ncA", "10.1.1.1/24"}, {"ncB", "10.2.2.1/24"}}) {
        std::string peer = std::string(name) + "p";
        Command::run({"ip", "link", "add", name, "type", "veth", "peer", "name", peer});
        links.push_back(
            std::make_unique<Undo>(std::vector<std::string>{"ip", "link", "del", name}));
        Command::run({"ip", "addr", "add", address, "dev", name});
        Command::run({"ip", "link", "set", name, "up"});
        Command::run({"ip", "link", "set", peer, "up"});
    }
    Command::run({"ip", "route", "add", host + "/32", "dev", "ncA", "src", "10.1.1.1"});
    ASSERT_TRUE(open(desktop, host));
    press(Qt::Key_2);
    tick();
    EXPECT_EQ(panel->run()->link()->text().toStdString(), "via ncA from 10.1.1.1");
    EXPECT_EQ(panel->run()->linkChange()->text().toStdString(), "");
    QRect changeRect = onWindow(panel->run()->linkChange());
    auto lightPixels = [&](const QImage& shot) {
        int n = 0;
        for (int x = changeRect.left(); x <= changeRect.right(); ++x) {
            for (int y = changeRect.top(); y <= changeRect.bottom(); ++y) {
                n += (shot.pixel(x, y) & 0xFFFFFF) == (StatusPanel::textColor & 0xFFFFFF) ? 1 : 0;
            }
        }
        return n;
    };
    EXPECT_EQ(lightPixels(screenshot()), 0) << "no change to tell yet";

    Command::run({"ip", "route", "replace", host + "/32", "dev", "ncB", "src", "10.2.2.1"});
    tick();
    EXPECT_EQ(panel->run()->link()->text().toStdString(), "via ncB from 10.2.2.1");
    std::string change = panel->run()->linkChange()->text().toStdString();
    EXPECT_TRUE(std::regex_match(change, std::regex("link changed: ncA \u2192 ncB at "
                                                    "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << change;
    changeRect = onWindow(panel->run()->linkChange());
    EXPECT_GT(lightPixels(screenshot()), 20) << "the change is drawn";
    EXPECT_EQ(panel->run()->linkChange()->shownText(), panel->run()->linkChange()->text())
        << "not cut";
    // It stays in words on the next tick over the same link.
    tick();
    EXPECT_EQ(panel->run()->linkChange()->text().toStdString(), change);
    expectLaidOut("link changed");
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The database port held by a listener that accepts and never answers: each SQL tick waits out
// its 2 s connect limit. The real server is stopped meanwhile.
class SilentDatabase {
  public:
    explicit SilentDatabase(const std::string& host) : silent_(host, 9567) {
        silent_.setBehaviour(TestHttpServer::Behaviour::Silent);
    }
    // Once a tick waits on the port.
    bool waitForTick(int before) {
        return waitUntil(
            3s, [&] { return silent_.connections() > before; }, 1ms);
    }
    int connections() const { return silent_.connections(); }

  private:
    StoppedCluster stopped_;
    TestHttpServer silent_;
};

} // namespace

class SlowTick : public Panel {
  protected:
    void SetUp() override {
        ASSERT_TRUE(open(desktop));
        database = std::make_unique<SilentDatabase>(runner->getHostname());
        press(Qt::Key_3);
        x = std::make_unique<XClient>(getenv("DISPLAY"));
    }
    void TearDown() override {
        x.reset();
        database.reset();
        Panel::TearDown();
    }
    // One SQL tick on this thread (it holds it for 2 s) while during runs on another from the
    // moment the tick waits on the port; gives the tick's length in seconds.
    double slowTick(const std::function<void()>& during) {
        int before = database->connections();
        std::thread other([&] {
            if (database->waitForTick(before)) {
                during();
            }
        });
        auto start = Clock::now();
        timers->fire();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        other.join();
        return seconds;
    }
    static double millisecondsSince(Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    std::unique_ptr<SilentDatabase> database;
    std::unique_ptr<XClient> x;
};

TEST_F(SlowTick, ResizedWindowIsLaidOutForItsNewSizeAtOnce) {
    const uint32_t background = 0xFFFFFF, dark = StatusPanel::panelColor & 0xFFFFFF;
    const int frame = AdaptiveLayout::frameFor(portrait.height);
    std::string id = std::to_string(top->winId());
    bool laidOut = false;
    double ms = 0;
    double tickSeconds = slowTick([&] {
        auto start = Clock::now();
        Command::run({"xdotool", "windowsize", id, std::to_string(portrait.width),
                      std::to_string(portrait.height)});
        // The frame of background on both sides of the narrow panel, the panel inside it.
        laidOut = waitUntil(
            150ms,
            [&] {
                return x->pixel(frame / 2, 400) == background &&
                       x->pixel(portrait.width - frame / 2, 400) == background &&
                       x->pixel(portrait.width - frame - 4, 300) == dark;
            },
            1ms);
        ms = millisecondsSince(start);
    });
    EXPECT_GT(tickSeconds, 1.9) << "the tick waited out its limit";
    EXPECT_TRUE(laidOut) << "after " << ms << " ms";
    settle();
    EXPECT_EQ(top->width(), portrait.width);
    expectLaidOut("resized during a tick");
}

TEST_F(SlowTick, WindowUncoveredIsRepaintedAtOnce) {
    const QPoint frameSpot(12, 500), panelSpot(onWindow(panel).left() + 6, 500);
    uint32_t frameBefore = 0, panelBefore = 0;
    bool covered = false, repainted = false;
    double ms = 0;
    slowTick([&] {
        frameBefore = x->pixel(frameSpot.x(), frameSpot.y());
        panelBefore = x->pixel(panelSpot.x(), panelSpot.y());
        x->cover(0, 400, 400, 200, 0xFF00FF);
        covered = waitUntil(1s, [&] { return x->pixel(panelSpot.x(), panelSpot.y()) == 0xFF00FF; });
        auto start = Clock::now();
        x->uncover();
        repainted = waitUntil(
            150ms,
            [&] {
                return x->pixel(frameSpot.x(), frameSpot.y()) == frameBefore &&
                       x->pixel(panelSpot.x(), panelSpot.y()) == panelBefore;
            },
            1ms);
        ms = millisecondsSince(start);
    });
    EXPECT_EQ(frameBefore, 0xFFFFFFu);
    EXPECT_EQ(panelBefore, StatusPanel::panelColor & 0xFFFFFF);
    EXPECT_TRUE(covered);
    EXPECT_TRUE(repainted) << "after " << ms << " ms";
}

TEST_F(SlowTick, WindowManagerPingIsAnswered) {
    auto window = static_cast<uint32_t>(top->winId());
    std::vector<double> answers;
    int unanswered = 0;
    slowTick([&] {
        // Pings one after another over 1.5 s of the 2 s tick.
        auto start = Clock::now();
        while (Clock::now() - start < 1500ms) {
            auto took = x->ping(window, 100ms);
            if (took) {
                answers.push_back(took->count() / 1000.0);
            } else {
                ++unanswered;
            }
        }
    });
    EXPECT_EQ(unanswered, 0);
    EXPECT_GE(answers.size(), 10u);
    for (double ms : answers) {
        EXPECT_LT(ms, 100);
    }
}

TEST_F(SlowTick, WaitIsShownInWordsAndInTheChartAndGoesWhenTheTickEnds) {
    struct Reading {
        double ms;
        std::string text;
    };
    std::vector<Reading> readings;
    std::vector<bool> chartPending;
    auto start = Clock::now();
    // What the label and the chart draw, as they draw it.
    struct Watch : QObject {
        std::function<void(QObject*)> painted;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                painted(watched);
            }
            return false;
        }
    } watch;
    watch.painted = [&](QObject* watched) {
        if (watched == panel->run()->waiting()) {
            readings.push_back({millisecondsSince(start), text(panel->run()->waiting())});
        } else {
            chartPending.push_back(panel->run()->chart()->pending().has_value());
        }
    };
    panel->run()->waiting()->installEventFilter(&watch);
    panel->run()->chart()->installEventFilter(&watch);
    QRect newest = panel->run()
                       ->chart()
                       ->slotRect(StripChart::slotCount - 1)
                       .translated(panel->run()->chart()->mapTo(top, QPoint(0, 0)));
    uint32_t edge = 0, middle = 0;
    slowTick([&] {
        // The newest slot drawn as a tick in progress: an outline, hollow inside.
        const uint32_t outline = StatusPanel::pendingCellColor & 0xFFFFFF;
        waitUntil(1900ms, [&] {
            return (edge = x->pixel(newest.left() + 3, newest.bottom() - 3)) == outline;
        });
        middle = x->pixel(newest.center().x() + 1, newest.bottom() - 6);
    });
    panel->run()->waiting()->removeEventFilter(&watch);
    panel->run()->chart()->removeEventFilter(&watch);
    EXPECT_EQ(edge, StatusPanel::pendingCellColor & 0xFFFFFF);
    EXPECT_EQ(middle, StatusPanel::panelColor & 0xFFFFFF);

    std::regex waiting("Waiting for the database\u2026 ([0-9]\\.[0-9]) s of 2 s");
    std::vector<Reading> waits;
    for (const Reading& r : readings) {
        if (std::regex_match(r.text, waiting)) {
            waits.push_back(r);
        }
    }
    ASSERT_GE(waits.size(), 2u);
    EXPECT_GE(waits.front().ms, 500) << "said only once the tick has waited half a second";
    EXPECT_LT(waits.front().ms, 700);
    EXPECT_GT(waits.back().ms, 1800);
    for (size_t i = 1; i < waits.size(); ++i) {
        EXPECT_LE(waits[i].ms - waits[i - 1].ms, 250) << "at least four updates a second";
    }
    // Two readings half a second apart differ, and say the time so far.
    for (double at : {800.0, 1300.0}) {
        auto first = std::find_if(waits.begin(), waits.end(), [&](auto& r) { return r.ms >= at; });
        auto later =
            std::find_if(waits.begin(), waits.end(), [&](auto& r) { return r.ms >= at + 500; });
        if (later == waits.end()) {
            ADD_FAILURE() << "no reading 0.5 s after " << at << " ms";
            continue;
        }
        EXPECT_NE(first->text, later->text) << at;
        std::smatch number;
        std::regex_match(later->text, number, waiting);
        EXPECT_NEAR(std::stod(number[1]), later->ms / 1000, 0.25) << later->text;
    }
    EXPECT_TRUE(std::count(chartPending.begin(), chartPending.end(), true) > 0);
    settle();
    EXPECT_EQ(text(panel->run()->lastTick()), "No answer within 2 s") << "the outcome, as before";
    EXPECT_FALSE(panel->run()->chart()->pending());
    EXPECT_EQ(panel->run()->chart()->cells().size(), 1u);
}

// A tick that waits, then fails, moves nothing: every part of the panel stands where it stood
// before the tick, while it waits and once its outcome shows, tick after tick, at both sizes.
TEST_F(SlowTick, NothingMovesBeforeDuringOrAfterAStalledTick) {
    for (Size size : {desktop, portrait}) {
        SCOPED_TRACE(sizeName(size));
        if (size.width != desktop.width) {
            ASSERT_TRUE(open(size));
            press(Qt::Key_3);
        }
        auto places = [this] {
            std::map<const QWidget*, QRect> out;
            for (const QWidget* w : panel->findChildren<QWidget*>()) {
                if (w->isVisible()) {
                    out[w] = onWindow(w);
                }
            }
            return out;
        };
        // While the tick waits: taken as the waiting line paints, on the thread that serves.
        struct Watch : QObject {
            std::function<void()> painted;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) {
                    painted();
                }
                return false;
            }
        } watch;
        std::map<const QWidget*, QRect> during;
        watch.painted = [&] {
            if (during.empty() && !panel->run()->waiting()->text().isEmpty()) {
                during = places();
            }
        };
        panel->run()->waiting()->installEventFilter(&watch);
        const auto before = places();
        EXPECT_EQ(text(panel->run()->lastTick()), "") << "no tick yet";
        for (int stall = 1; stall <= 2; ++stall) {
            SCOPED_TRACE("stalled tick " + std::to_string(stall));
            during.clear();
            EXPECT_GT(slowTick([] {}), 1.9) << "the tick waited out its limit";
            settle();
            EXPECT_FALSE(during.empty()) << "the wait was never shown";
            EXPECT_EQ(text(panel->run()->lastTick()), "No answer within 2 s");
            EXPECT_FALSE(text(panel->run()->next()).empty());
            for (const auto& [when, seen] :
                 {std::pair{"while it waits", during}, std::pair{"after it", places()}}) {
                EXPECT_EQ(seen.size(), before.size()) << when;
                for (const auto& [widget, rect] : before) {
                    auto at = seen.find(widget);
                    EXPECT_TRUE(at != seen.end() && at->second == rect)
                        << widget->objectName().toStdString() << " moved " << when;
                }
            }
        }
        panel->run()->waiting()->removeEventFilter(&watch);
    }
}
