// The status window's update for one tick (the new status on the panel, the background colour,
// then the paint it causes), from 320x480 to 2560x1440 on Qt's offscreen platform: median and
// worst of 1,000 ticks, and how many of the panel's widgets a tick repaints; and the update for
// one layer of the diagnosis (the ladder's words, the rows filled in, the paint), per layer of
// 200 walks.
#include "bench/BenchStats.h"
#include "diagnosis/DiagnosisLadder.h"
#include "model/RunStatus.h"
#include "window/FormLoader.h"
#include "window/StatusPanel.h"
#include "window/WidgetView.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    // The filter sees each event before the watched widget does. Returning false lets the event go
    // on to it, so the widget still paints and the timing includes that work; true would swallow
    // the event.
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Builds the record for tick i from i alone, apart from the two clock readings, so every run sees
// the same sequence. Ticks 0, 9, 18 and so on are refused and the rest succeed, while the latency
// cycles from 18 to 30 ms: i = 27 gives a failure at 19 ms.
TickRecord scripted(int i) {
    TickRecord record;
    record.time = std::chrono::system_clock::now();
    record.steadyTime = std::chrono::steady_clock::now();
    record.mode = "select";
    record.ms = 18.0 + (i % 13);
    record.outcome = i % 9 == 0 ? ProbeOutcome::failed(FailureClass::Refused,
                                                       "connection to server at \"10.0.0.5\", port "
                                                       "9567 failed: Connection refused")
                                : ProbeOutcome::success();
    return record;
}

void run(int width, int height) {
    auto view = FormLoader::instantiate("ViewController", {});
    QWidget* widget = view->widget();
    widget->resize(width, height);
    widget->show();
    PaintCounter counter;
    // findChildren searches recursively, so nested widgets and containers are counted too, but not
    // the top widget itself. The list is taken once, after show(); a widget created later would
    // not be counted.
    const auto leaves = widget->findChildren<QWidget*>();
    for (QWidget* child : leaves) {
        child->installEventFilter(&counter);
    }
    RunStatus::Mode mode{3, "SQL SELECT", "10.0.0.5:9567/kbtdata_zel_voting", "10.0.0.5", 2.0};
    TickStatistics statistics;
    int tick = 0;
    // Captures by reference, so the statistics and the tick number carry on from the warm-up into
    // the timed calls.
    auto oneTick = [&] {
        statistics.add(scripted(tick));
        ++tick;
        // tick is already incremented here, so it runs from 1. Ticks 1 to 4 give a yellow
        // background and no score; from tick 5 on the score stays at 5 and the background green,
        // which covers all the timed ticks.
        int score = std::min(5, tick);
        view->setBackgroundColor(score == 5 ? HealthColor::Green : HealthColor::Yellow);
        view->showStatus(
            RunStatus::of(mode, tick, tick >= 5 ? std::optional(score) : std::nullopt, statistics));
        // Qt only queues a repaint when a widget is updated. Without this call the paint would
        // fall outside the timed stretch and the counter would miss it.
        QApplication::processEvents(); // the update request: layout and paint
    };
    for (int i = 0; i < 100; ++i) { // a full chart, fonts and caches warm
        oneTick();
    }
    // Drops the paints of the warm-up, so that dividing by 1000.0 below gives the mean per timed
    // tick.
    counter.paints = 0;
    auto samples = BenchStats::time(1000, oneTick);
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    BenchStats::print("tick update and paint at " + size + ", median", BenchStats::median(samples),
                      "us (target < 2000)");
    BenchStats::print("tick update and paint at " + size + ", worst of 1000",
                      BenchStats::max(samples), "us");
    BenchStats::print("the run's type at " + size, widget->findChild<StatusPanel*>()->unit(), "px");
    BenchStats::print("widgets repainted per tick at " + size + ", of " +
                          std::to_string(leaves.size()),
                      counter.paints / 1000.0, "");
}

void diagnose(int width, int height) {
    auto view = FormLoader::instantiate("ViewController", {});
    QWidget* widget = view->widget();
    widget->resize(width, height);
    widget->show();
    using Layer = DiagnosisLadder::Layer;
    std::vector<double> samples;
    // The first 20 of the 220 walks only warm up, which leaves 200 walks with one sample per
    // layer.
    for (int walk = 0; walk < 220; ++walk) {
        DiagnosisLadder ladder("10.0.0.5");
        // Shows the new, still empty ladder and paints it before any timing, so clearing the
        // previous walk's rows is not charged to the first layer.
        view->showStatus(ladder.panel());
        QApplication::processEvents();
        for (Layer layer : DiagnosisLadder::layers) {
            ProbeOutcome outcome =
                layer == Layer::WebConnect || layer == Layer::Get
                    ? ProbeOutcome::failed(FailureClass::Refused, "TCP connect to 10.0.0.5 port "
                                                                  "80: Connection refused")
                    : ProbeOutcome::success();
            // The figure changes from walk to walk, 0.3 to 6.3 in steps of 1, so a row's text
            // differs from the one before: walk 9 gives 2.3. Adding to the ladder stays outside
            // the timing; building the panel from it is inside.
            ladder.add({layer, true, outcome, 0.3 + walk % 7});
            auto update = BenchStats::time(1, [&] {
                view->showStatus(ladder.panel());
                QApplication::processEvents();
            });
            if (walk >= 20) { // fonts and caches warm
                samples.push_back(update.front());
            }
        }
    }
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    BenchStats::print("the diagnosis's type at " + size, widget->findChild<StatusPanel*>()->unit(),
                      "px");
    BenchStats::print("diagnosis update per layer at " + size + ", median",
                      BenchStats::median(samples), "us (target < 2000)");
    BenchStats::print("diagnosis update per layer at " + size + ", worst of " +
                          std::to_string(samples.size()),
                      BenchStats::max(samples), "us");
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, since that is when Qt chooses its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchStats::printLoad();
    // Only the first entry spells out std::pair; the list's element type is deduced from it and
    // the other braces convert to it.
    for (auto [width, height] : {std::pair{320, 480}, {480, 800}, {1920, 1080}, {2560, 1440}}) {
        run(width, height);
    }
    for (auto [width, height] : {std::pair{320, 480}, {480, 800}, {1920, 1080}, {2560, 1440}}) {
        diagnose(width, height);
    }
    BenchStats::printLoad();
}
