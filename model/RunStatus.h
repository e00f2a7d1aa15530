#pragma once

#include "model/TickStatistics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// What the window shows of a mode run, as words and chart cells; the view only draws it.
struct RunStatus {
    // The probe a mode runs: its number (1..3; 0 for none), what it is called and where it goes.
    struct Mode {
        int number = 0;
        std::string title;  // "HTTP GET"
        std::string target; // "http://10.0.0.5/"
        std::string host;
        std::optional<double> limitSeconds; // the probe's own time limit, if it has one
        std::string check = {};      // what it checks: "a GET within 1 s; only status 200 counts"
        std::string waitingFor = {}; // what a tick of it waits for: "the web server"
    };
    // A tick that is still waiting for an answer.
    struct Progress {
        std::string line;  // "Waiting for the database… 1.2 s of 2 s"
        double height = 0; // 0..1 of the chart: the time so far on the latency scale
    };
    // One tick in the strip chart.
    struct Cell {
        bool ok = false;
        double height = 1;             // 0..1 of the chart: latency on a log scale; 1 when failed
        bool interfaceChanged = false; // the route's interface differs from the tick before
    };

    // One layer of the diagnosis as the panel shows it, from before it is tried to its end.
    struct Layer {
        enum class Mark { Waiting, Trying, Ok, Failed, NotTried };
        Mark mark = Mark::Waiting;
        std::string words;  // "TCP to port 80": what the layer is, in plain words
        std::string time;   // "0.08 ms" once tried
        std::string note;   // "Connection refused", "via lo from 127.0.0.1", "needs the login"
        std::string detail; // a failed layer's detail, its line breaks kept
        std::string next;   // a failed layer's next step
    };
    // Every text a mode run can show in a place, so that a view keeps room for the widest and
    // a tick changes words there, never positions.
    struct Room {
        std::vector<std::string> words;   // "Measuring", "Good", ...
        std::vector<std::string> counts;  // "tick 4 of 5", "score 5 of 5"
        std::vector<std::string> reasons; // each failure in words
        std::vector<std::string> nexts;   // each next step, with the run's values or the longest
        std::string since;                // "since 00:00:00"
        std::vector<std::string> numbers; // the run's numbers at their widest
        bool operator==(const Room&) const = default;
    };

    int activeMode = 0;
    std::string target; // "HTTP GET http://10.0.0.5/", or "Press 1, 2 or 3 to start"
    // The state and the score in the short form of a line of text (the terminal's, the
    // service's status): "Good", "Unstable", "Poor", "Down", "Measuring 3/5"; empty when idle.
    std::string state;
    std::string score; // "4/5" from the fifth tick
    // The same on the panel, where the count of ticks and the score read apart: the word alone
    // ("Measuring", "Good", ...) and beside it "tick 3 of 5" before the fifth tick, "score 4 of
    // 5" from it.
    std::string word;
    std::string count;
    std::string lastTick; // "OK in 2.4 ms", or the failure in plain words
    std::string next;     // a failed tick's next step: what to check, with the run's values
    std::string detail;   // the failure's detail when it says more, its line breaks kept
    Room room;
    std::string since;       // "since 14:02:11": the start of the current run of ok or failed ticks
    std::string counts;      // "57 of 60 ok, 5.0% loss"
    std::string latency;     // "median 2.4 ms, p95 3.1 ms"
    std::string outage;      // "longest outage 3 ticks (3.0 s)"
    std::vector<Cell> chart; // the last 60 ticks, oldest first
    std::string chartCaption;          // how to read the chart, with its scale
    std::string link;                  // "via wlan0 from 192.168.1.5", "…, cellular"
    std::string linkChange;            // "link changed: eth0 → wlan0 at 14:02:11", for a while
    std::vector<Mode> guide;           // before the first press: the modes to choose from
    std::string accessibleName;        // "netcheck: Good, score 5 of 5, SQL SELECT 10.0.0.5"
    std::string accessibleDescription; // the other lines, joined
    // The last tick's record whole, for a view that shows each tick (the terminal's lines).
    std::optional<TickRecord> lastRecord;
    // The diagnosis in place of a mode run: every layer of the ladder, tried or still to try,
    // then once all are done the verdict in a sentence and the broken layer's next step.
    std::vector<Layer> layers;
    std::string verdict;
    std::string verdictNext;

    // The panel's colours as 0xRRGGBB, for every view that draws them. Text and chart colours
    // keep at least 4.5:1 contrast against the panel; a failed cell is hatched, so that it
    // differs from an ok one without colour vision too.
    static constexpr uint32_t panelRgb = 0x1F2328;
    static constexpr uint32_t textRgb = 0xFFFFFF;
    static constexpr uint32_t quietTextRgb = 0xC9D1D9;
    static constexpr uint32_t okCellRgb = 0x58A6FF;
    static constexpr uint32_t failedCellRgb = 0xFFA657;
    static constexpr uint32_t markerRgb = 0xFFFFFF;
    static constexpr uint32_t pendingCellRgb = 0xFFFFFF; // the newest slot while its tick waits

    // The ok cells' heights span this range on a log scale; the top is the probe's limit.
    static constexpr double chartFloorMs = 0.1;
    static constexpr double chartCeilingMs = 1000; // for a probe without a limit
    // The top of mode's scale: its probe's limit.
    static double chartTopMs(const Mode& mode);
    // Where ms stands on that scale with its top at ceilingMs: 0 (the floor or below) to 1.
    static double chartHeight(double ms, double ceilingMs);

    // attempts: ticks of the run so far; score: after the clamp, from the fifth tick.
    static RunStatus of(const Mode& mode, int attempts, std::optional<int> score,
                        const TickStatistics& statistics);
    // The same into this status, whatever it held, its texts reusing their memory: for a
    // status made again each tick.
    void update(const Mode& mode, int attempts, std::optional<int> shownScore,
                const TickStatistics& statistics);
    // How long a tick may go without an answer before the panel says what it waits for.
    static constexpr double progressShownAfterMs = 500;
    // What a tick of mode that has waited elapsedMs so far shows.
    static Progress waiting(const Mode& mode, double elapsedMs);
    // 5 "Good", 3 or 4 "Unstable", 1 or 2 "Poor", 0 "Down".
    static std::string stateWord(int score);
    // "ok", "failed", "not tried", ...: a layer's mark in words, which read without colour.
    static std::string markWords(Layer::Mark mark);
    // "✓", "✗", "–", ...: the same mark as a sign that stands beside the words.
    static std::string markSign(Layer::Mark mark);
    // "No answer within 1 s", "Connection refused", "HTTP 503", ...
    static std::string failureWords(const ProbeOutcome& outcome,
                                    std::optional<double> limitSeconds);
    // The words each place of mode's run may show.
    static Room roomFor(const Mode& mode);
    // "14:02:11", local time.
    static std::string clockTime(std::chrono::system_clock::time_point time);
    // "0.42 ms", "2.4 ms", "23 ms", "1.25 s"
    static std::string duration(double ms);
    // "57 of 60 ok, 5.0% loss"
    static std::string countsLine(long long ok, long long attempts, double lossPercent);
    // "median 2.4 ms, p95 3.1 ms"
    static std::string latencyLine(double medianMs, double p95Ms);
    static constexpr const char* noLatency = "no latency yet: no tick was ok";
    // "longest outage 3 ticks (3.0 s)", "longest outage 1 tick", "no outage"
    static std::string outageLine(int ticks, double seconds);
    // Outside text made fit for one line: control characters, line and paragraph separators
    // and broken UTF-8 become spaces or U+FFFD, runs of blanks one space. Beyond longestLine
    // bytes, enough for the widest panel (the view elides the rest), it is cut with an ellipsis.
    static std::string oneLine(std::string_view text);
    static constexpr size_t longestLine = 600;
    // Outside text made fit for a few lines: as oneLine, but its line breaks are kept, one for
    // each run of them, and it is kept whole.
    static std::string lines(std::string_view text);

  private:
    // The mode the room was made for (its number, host and limit): a status made again for the
    // same mode keeps its room.
    std::optional<std::tuple<int, std::string, std::optional<double>>> roomMadeFor_;
};
