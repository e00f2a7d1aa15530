// The status panel of the real window under Xvfb (1920x1080 screen), at 480x800 and 1920x1080:
// real probes against the test's own HTTP server and the throwaway PostgreSQL server, ticks
// fired by hand, texts read from the widgets and colours from the X server's pixels.
#include "LogCapture.h"
#include "ManualTimerScheduler.h"
#include "PgCluster.h"
#include "Process.h"
#include "TestHttpServer.h"
#include "ViewController.h"
#include "platform/AdaptiveLayout.h"
#include "platform/ElidedLabel.h"
#include "platform/StatusPanel.h"
#include "platform/StripChart.h"
#include "platform/WidgetView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using platform::StatusPanel;

namespace {

struct Size {
    int width;
    int height;
};
const Size portrait{480, 800}, desktop{1920, 1080};

std::string sizeName(const Size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The X server and the application live as long as the test program.
QApplication* startApplication() {
    // Xvfb picks a free display itself and writes its number to this pipe once it is ready, so the
    // read below also waits for the server to start.
    int fds[2];
    if (pipe(fds) != 0) {
        return nullptr;
    }
    // Static, so the Process object isn't destroyed when this function returns.
    static Process xvfb({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         "1920x1080x24", "-nolisten", "tcp"},
                        {}, "/dev/null", fds[1]);
    // The parent's copy of the write end must be closed before reading. Otherwise, if Xvfb died,
    // the read would wait for ever instead of returning 0.
    close(fds[1]);
    char number[16] = {};
    ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n <= 0) {
        return nullptr;
    }
    // The number ends in a newline, which n - 1 drops: "99\n" gives n = 3 and DISPLAY ":99". Both
    // variables must be set before QApplication is built, as it connects while being constructed.
    setenv("DISPLAY", (":" + std::string(number, static_cast<size_t>(n - 1))).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // QApplication keeps references to argc and argv for its whole life, so they can't be ordinary
    // locals.
    static int argc = 1;
    static char name[] = "test_panel";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

const QRgb green = qRgb(0, 255, 0), yellow = qRgb(255, 255, 0), orange = qRgb(255, 128, 0),
           red = qRgb(255, 0, 0);

// The conditions are tried from the top, so 4 and 3 give yellow, 2 and 1 orange, and 0 or less
// red.
QRgb healthColour(int score) {
    return score == 5 ? green : score >= 3 ? yellow : score >= 1 ? orange : red;
}

// The mask drops the alpha byte, so 0xFF00FF00 becomes "#00FF00": seven characters and the
// terminator fill the buffer exactly.
std::string hex(QRgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", colour & 0xFFFFFF);
    return text;
}

// A colour-vision-deficiency simulation (Machado, Oliveira and Fernandes 2009, severity 1).
using Matrix = std::array<std::array<double, 3>, 3>;
// Rows give the output red, green and blue, columns weigh the input ones. Each row adds up to
// about 1, so greys stay as they are and only hues shift.
const Matrix protanopia = {{{0.152286, 1.052583, -0.204868},
                            {0.114503, 0.786281, 0.099216},
                            {-0.003882, -0.048116, 1.051998}}};
const Matrix deuteranopia = {{{0.367322, 0.860646, -0.227968},
                              {0.280085, 0.672501, 0.047413},
                              {-0.011820, 0.042940, 0.968881}}};

QImage simulate(const QImage& image, const Matrix& m) {
    // Converting to RGB32 makes each scan line an array of QRgb, which the cast below relies on.
    // The work is done on a copy; the caller's image is unchanged.
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            double c[3] = {double(qRed(line[x])), double(qGreen(line[x])), double(qBlue(line[x]))};
            int v[3];
            for (int k = 0; k < 3; ++k) {
                // Adding 0.5 rounds to the nearest value, and the clamp catches sums outside a
                // byte. Pure green under deuteranopia becomes (219, 171, 11); pure yellow under
                // protanopia would get a red of about 307, which is cut to 255.
                v[k] = std::clamp(int(m[k][0] * c[0] + m[k][1] * c[1] + m[k][2] * c[2] + 0.5), 0,
                                  255);
            }
            line[x] = qRgb(v[0], v[1], v[2]);
        }
    }
    return out;
}

// The share of pixels that differ by more than a little between two images of one size.
double differingShare(const QImage& a, const QImage& b) {
    // The loops follow the size of a, so b must be at least as large, and a must have at least one
    // pixel.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            int d = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                    std::abs(qBlue(p) - qBlue(q));
            // The three channel differences are summed: 16 in each makes 48 and is ignored, 17 in
            // each makes 51 and counts.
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
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) +
               0.0722 * channel(qBlue(c));
    };
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One X server and one QApplication serve the whole suite, while open() builds a new controller
// and window each time. A test then presses a key to choose the probe, calls tick() for each
// measurement, and reads labels or a screenshot. The helpers that press, tick or take a picture
// call settle(), so tests see the window after its events were handled.
class Panel : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Qt allows one application object in a process, so an existing one is reused.
        if (!app) {
            app = startApplication();
        }
        ASSERT_NE(app, nullptr) << "Xvfb did not start";
    }

    // Opens the real window at size, its ticks fired by the test.
    void open(Size size) {
        // A test may open several windows in turn, so the old window and controller go before
        // their successors are built.
        window.reset();
        runner.reset();
        timers = std::make_shared<ManualTimerScheduler>();
        runner = std::make_shared<ViewController>("ViewController", timers);
        window = std::make_unique<platform::Window>(
            platform::Screen::Rect{0, 0, size.width, size.height});
        window->setRootViewController(runner);
        top = std::dynamic_pointer_cast<platform::WidgetView>(runner->view())->widget()->window();
        // The window sits at the screen's origin, so window and screen coordinates agree;
        // screenshot() and the pixel checks depend on this.
        top->setGeometry(0, 0, size.width, size.height);
        top->show();
        // Pixels can be read only once the window is exposed, and key presses need it active, so
        // both are awaited.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        top->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        panel = top->findChild<StatusPanel*>();
        ASSERT_NE(panel, nullptr);
        settle();
    }
    void TearDown() override {
        window.reset();
        runner.reset();
        // Run after every test: whatever was probed, the database password must not have reached
        // the log.
        EXPECT_EQ(log.text().find(password()), std::string::npos);
    }
    static std::string password() {
        const char* p = getenv("TORVO_PG_PASSWORD");
        return p && *p ? p : "password that is not set";
    }

    // Repaints and layout changes depend on messages going to and from the X server, so one pass
    // over the event queue may not be enough. Five rounds with 10 ms pauses cost about 50 ms a
    // call.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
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
        // Window 0 is the whole screen, so this takes the pixels really displayed and not a fresh
        // rendering of the widgets.
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, 0, 0, top->width(), top->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Maps to the top-level window, so widgets with different parents can be compared.
    QRect onWindow(const QWidget* widget) {
        return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size());
    }
    std::string text(const QLabel* label) { return label->text().toStdString(); }

    // Every visible text, button and the chart lies inside the window, apart from the others,
    // and shows its whole text.
    void expectLaidOut(const std::string& when) {
        SCOPED_TRACE(when);
        // Containers are left out, since they necessarily overlap the widgets inside them.
        std::vector<QWidget*> leaves;
        for (QWidget* w : top->findChildren<QWidget*>()) {
            bool leaf = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                        qobject_cast<platform::ElidedLabel*>(w) ||
                        qobject_cast<platform::StripChart*>(w);
            if (leaf && w->isVisible()) {
                leaves.push_back(w);
            }
        }
        // Without a minimum, the checks below would pass for a window that shows nothing.
        ASSERT_GE(leaves.size(), 14u);
        QRect windowRect(0, 0, top->width(), top->height());
        QRect panelRect = onWindow(panel);
        for (size_t i = 0; i < leaves.size(); ++i) {
            QRect r = onWindow(leaves[i]);
            std::string name = leaves[i]->metaObject()->className() + std::string(" ") +
                               leaves[i]->objectName().toStdString();
            EXPECT_TRUE(windowRect.contains(r)) << name << " leaves the window";
            // Only direct children of the panel must stay inside it; other leaves need only stay
            // inside the window.
            if (leaves[i]->parentWidget() == panel) {
                EXPECT_TRUE(panelRect.contains(r)) << name << " leaves the panel";
            }
            // Starting at i + 1 compares each pair once and no widget with itself.
            for (size_t j = i + 1; j < leaves.size(); ++j) {
                EXPECT_FALSE(r.intersects(onWindow(leaves[j])))
                    << name << " overlaps " << leaves[j]->metaObject()->className();
            }
            if (auto* label = qobject_cast<QLabel*>(leaves[i]); label && !label->text().isEmpty()) {
                QFontMetrics metrics(label->font());
                // A wrapped label is cut when it is too low for the lines its width forces; a
                // single-line label when its text is wider, or its font higher, than the label.
                if (label->wordWrap()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                        << text(label) << " is cut";
                } else {
                    EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width())
                        << text(label) << " is cut";
                    EXPECT_GE(label->height(), metrics.height()) << text(label) << " is cut";
                }
            }
            if (auto* button = qobject_cast<QAbstractButton*>(leaves[i])) {
                QFont bold = button->font();
                // Measured in bold even while the button is unchecked, because checking it makes
                // the font bold and the label must still fit then.
                bold.setBold(true);
                EXPECT_LT(QFontMetrics(bold).horizontalAdvance(button->text()), button->width())
                    << "the label of " << button->text().toStdString() << " is cut";
            }
        }
        for (auto* button : top->findChildren<QAbstractButton*>()) {
            QFont bold = button->font();
            bold.setBold(true);
            int needed = QFontMetrics(bold).horizontalAdvance(button->text());
            // The upper bound: the bold text plus four layout units, so the buttons can't simply
            // be stretched over spare width.
            EXPECT_LE(button->width(), needed + 4 * platform::AdaptiveLayout::unitFor(
                                                       top->width(), top->height()))
                << button->text().toStdString() << " is wider than it needs to be";
        }
        // The health colour frames the panel on every side.
        int frame = platform::AdaptiveLayout::frameFor(top->height());
        EXPECT_GE(frame, 24);
        EXPECT_GE(panelRect.left(), frame);
        EXPECT_GE(panelRect.top(), frame);
        EXPECT_LE(panelRect.right(), top->width() - frame);
    }

    // The background colour in the frame: above, left and right of the panel, and below it.
    void expectFrame(QRgb colour, const std::string& when) {
        SCOPED_TRACE(when);
        QImage shot = screenshot();
        QRect p = onWindow(panel);
        // Samples are taken halfway into the frame, clear of the window's edge and the panel's:
        // with a frame of 24 pixels, 12 from each.
        int half = platform::AdaptiveLayout::frameFor(top->height()) / 2;
        const QPoint points[] = {{half, half},
                                 {half, p.center().y()},
                                 {top->width() - half, p.center().y()},
                                 {p.center().x(), half},
                                 {p.left() + 2, p.bottom() + half}};
        for (QPoint point : points) {
            // Compared as text, so a failure prints readable colours.
            EXPECT_EQ(hex(shot.pixel(point)), hex(colour))
                << "at " << point.x() << "," << point.y();
        }
    }
    // The state word's region of a screenshot: inside the panel, so no health colour in it.
    QImage stateRegion() {
        QRect r = onWindow(panel->state());
        // The region runs almost to the panel's right edge instead of ending with the label, so it
        // takes in the space beside a short word too.
        r.setRight(onWindow(panel).right() - 4);
        return screenshot().copy(r);
    }
    // Sets the HTTP server's answer, ticks, and checks the state and score shown after it.
    void tickTo(TestHttpServer& http, int status, const std::string& state,
                const std::string& score) {
        // The answer must be set before the tick, which is what sends the request.
        http.setStatus(status);
        tick();
        EXPECT_EQ(text(panel->state()), state);
        EXPECT_EQ(text(panel->score()), score);
    }

    static QApplication* app;
    std::shared_ptr<ManualTimerScheduler> timers;
    std::shared_ptr<ViewController> runner;
    std::unique_ptr<platform::Window> window;
    // Both pointers belong to the window's widget tree, so they are valid only until window is
    // reset; open() sets them again.
    QWidget* top = nullptr;
    StatusPanel* panel = nullptr;
    LogCapture log;
};

QApplication* Panel::app = nullptr;

} // namespace


TEST_F(Panel, HttpStatesInWordsAndFrameColoursAtBothSizes) {
    // A temporary controller, needed only for its host name, as runner doesn't exist before
    // open().
    const std::string host = ViewController("ViewController", nullptr).getHostname();
    for (Size size : {portrait, desktop}) {
        SCOPED_TRACE(sizeName(size));
        open(size);
        auto http = std::make_unique<TestHttpServer>(host, 80);
        EXPECT_EQ(text(panel->target()), "Press 1, 2 or 3 to start");
        EXPECT_EQ(text(panel->state()), "");
        EXPECT_EQ(top->accessibleName().toStdString(), "netcheck: Press 1, 2 or 3 to start");
        expectLaidOut("idle");

        press(Qt::Key_1);
        EXPECT_EQ(text(panel->target()), "HTTP GET http://" + host + "/");
        EXPECT_EQ(text(panel->state()), "Measuring 0/5");
        for (auto* button : top->findChildren<QAbstractButton*>()) {
            // Exactly the chosen mode's button is checked, and bold type marks it without relying
            // on colour.
            EXPECT_EQ(button->isChecked(), button->objectName() == "httpGetButton");
            EXPECT_EQ(button->font().bold(), button->isChecked());
        }
        std::map<std::string, QImage> states;
        // The score covers the last five ticks, so four good ones still read "Measuring" and the
        // fifth brings the first verdict.
        for (int n = 1; n <= 4; ++n) {
            tickTo(*http, 200, "Measuring " + std::to_string(n) + "/5", "");
        }
        // The frame is white until there is a score to colour it.
        expectFrame(qRgb(255, 255, 255), "measuring");
        states["Measuring"] = stateRegion();
        expectLaidOut("measuring");

        tickTo(*http, 200, "Good", "5/5");
        EXPECT_EQ(text(panel->lastTick()).rfind("OK in ", 0), 0u) << text(panel->lastTick());
        EXPECT_EQ(text(panel->counts()), "5 of 5 ok, 0.0% loss");
        EXPECT_EQ(text(panel->outage()), "no outage");
        // The time itself can't be predicted, so only the length of the text is compared.
        EXPECT_EQ(text(panel->since()).size(), std::string("since 12:00:00").size());
        EXPECT_EQ(top->accessibleName().toStdString(), "netcheck: Good, 5/5, HTTP GET " + host);
        expectFrame(green, "good");
        states["Good"] = stateRegion();
        expectLaidOut("good");

        std::string sinceOk = text(panel->since());
        // Each 503 pushes one success out of the last five ticks, so the score falls by one a
        // tick, from 4 to 0, passing through every word below "Good".
        const std::pair<const char*, int> falls[] = {
            {"Unstable", 4}, {"Unstable", 3}, {"Poor", 2}, {"Poor", 1}, {"Down", 0}};
        for (auto [word, score] : falls) {
            // The time is shown in whole seconds. Without the wait the failures could begin in the
            // second the successes did, and the later comparison of the two texts would fail.
            QTest::qWait(score == 4 ? 1100 : 0); // the failures start in a later second
            tickTo(*http, 503, word, std::to_string(score) + "/5");
            EXPECT_EQ(text(panel->lastTick()), "HTTP 503");
            EXPECT_EQ(panel->detail()->text().toStdString(), "");
            expectFrame(healthColour(score), word);
            // "Unstable" and "Poor" come up twice; the first picture of each is kept.
            if (!states.count(word)) {
                states[word] = stateRegion();
            }
            expectLaidOut(word);
        }
        EXPECT_NE(text(panel->since()), sinceOk) << "a run of failures began";
        // Unlike the score, the counts cover the whole run: five good ticks and five bad ones.
        EXPECT_EQ(text(panel->counts()), "5 of 10 ok, 50.0% loss");
        EXPECT_EQ(top->accessibleName().toStdString(), "netcheck: Down, 0/5, HTTP GET " + host);
        EXPECT_NE(top->accessibleDescription().toStdString().find("HTTP 503, since "),
                  std::string::npos)
            << top->accessibleDescription().toStdString();

        // The server goes away, then comes back.
        http.reset();
        tick();
        EXPECT_EQ(text(panel->lastTick()), "Connection refused");
        EXPECT_NE(panel->detail()->text().toStdString(), "");
        // The five 503 answers and the refused connection form one outage of six ticks, though
        // their causes differ.
        EXPECT_EQ(text(panel->outage()).rfind("longest outage 6 ticks (", 0), 0u)
            << text(panel->outage());
        http = std::make_unique<TestHttpServer>(host, 80);
        tick();
        // One success among the last five ticks gives a score of 1, hence "Poor" and not "Good".
        EXPECT_EQ(text(panel->state()), "Poor");
        EXPECT_EQ(text(panel->lastTick()).rfind("OK in ", 0), 0u);
        // Five good ticks, five 503s, one refusal and one recovery make 12, of which 6 were ok.
        EXPECT_EQ(text(panel->counts()), "6 of 12 ok, 50.0% loss");
        expectLaidOut("back");

        // Seen through deuteranopia and protanopia, the five state regions still differ: the
        // words differ, not the colours, for the panel behind them is the same dark grey.
        ASSERT_EQ(states.size(), 5u);
        for (const auto& [name, matrix] :
             {std::pair{"deuteranopia", deuteranopia}, std::pair{"protanopia", protanopia}}) {
            // Starting b after a gives the 10 pairs of five states, so 20 comparisons over both
            // matrices.
            for (auto a = states.begin(); a != states.end(); ++a) {
                for (auto b = std::next(a); b != states.end(); ++b) {
                    QImage sa = simulate(a->second, matrix), sb = simulate(b->second, matrix);
                    // The pictures may differ in size, while differingShare() needs equal ones, so
                    // both are cropped to the area they share from the top left.
                    QSize common = sa.size().boundedTo(sb.size());
                    EXPECT_GT(differingShare(sa.copy(QRect({0, 0}, common)),
                                             sb.copy(QRect({0, 0}, common))),
                              0.02)
                        << name << ": " << a->first << " and " << b->first << " look alike";
                }
            }
        }
    }
}

TEST_F(Panel, SelectFailureInWordsFollowsTheDatabaseServer) {
    open(portrait);
    press(Qt::Key_3);
    EXPECT_EQ(text(panel->target()),
              "SQL SELECT " + runner->getHostname() + ":9567/kbtdata_zel_voting");
    // Five good ticks fill the score first, so the one failure after them must show as 4/5.
    for (int n = 0; n < 5; ++n) {
        tick();
    }
    EXPECT_EQ(text(panel->state()), "Good");
    EXPECT_EQ(top->accessibleName().toStdString(),
              "netcheck: Good, 5/5, SQL SELECT " + runner->getHostname());
    // The checks until the restart don't end the test when they fail, so the server is started
    // again either way.
    PgCluster::stop();
    tick();
    EXPECT_EQ(text(panel->state()), "Unstable");
    EXPECT_EQ(text(panel->lastTick()), "Connection refused");
    EXPECT_NE(panel->detail()->text().indexOf("Connection refused"), -1);
    // The detail has to stay on one line, whatever the error text looked like.
    EXPECT_EQ(panel->detail()->text().indexOf('\n'), -1);
    // Four of the last five ticks were ok, which is yellow.
    expectFrame(yellow, "server down");
    expectLaidOut("server down");
    PgCluster::start();
    tick();
    EXPECT_EQ(text(panel->lastTick()).rfind("OK in ", 0), 0u) << text(panel->lastTick());
    // Five good ticks, one refused and one after the restart: 1 of 7 lost is 14.28...%, shown as
    // 14.3%.
    EXPECT_EQ(text(panel->counts()), "6 of 7 ok, 14.3% loss");
}
