/*
 * Turns the steps of a layer-by-layer diagnosis of one host into what people and programs read: a
 * text line per step, a verdict, a panel status and a JSON object. Everything is worked out afresh
 * from host_ and steps_, and nothing here changes them. The steps must stand in the order of the
 * layers, because the first failed step found is taken as the first broken layer. A layer may have
 * no step yet, a step that was not tried, or a tried one that is ok or failed, and the outputs
 * keep these apart.
 */
#include "diagnosis/DiagnosisLadder.h"

#include "base/TextCut.h"
#include "base/TextFormat.h"
#include "model/LinkWatch.h"
#include "model/NextStep.h"
#include "model/ProbeModes.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

using Layer = DiagnosisLadder::Layer;

// An absent value becomes JSON null, so its key stays in the object.
nlohmann::ordered_json textOrNull(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// "via lo from 127.0.0.1", in the words the panel gives the link.
std::string linkWords(const ProbeOutcome& outcome) {
    if (!outcome.interface) {
        return "";
    }
    // A throwaway LinkWatch sees this one link and describes it into an empty status, so the
    // wording comes from the same code as the panel's and cannot drift from it.
    LinkWatch watch;
    watch.observe(LinkWatch::Link{*outcome.interface, outcome.source.value_or(""), false}, {}, {});
    RunStatus status;
    watch.describe(status, {});
    return status.link;
}

} // namespace

std::string_view DiagnosisLadder::name(Layer layer) {
    // In the order of the layers.
    constexpr std::array<std::string_view, layers.size()> names = {
        "route", "path", "tcp_80", "http", "tcp_9567", "login", "select"};
    // The enum value is the index, so a new layer needs its name at the same position. The array
    // takes its size from layers: a forgotten name would compile and come out empty.
    return names[static_cast<size_t>(layer)];
}

// The long form, with host and port, for the JSON object and the verdict line; words(Layer) gives
// the short form for the panel.
std::string DiagnosisLadder::title(Layer layer) const {
    switch (layer) {
    case Layer::Route:
        return "Link and route to " + host_;
    case Layer::Path:
        return "Path to " + host_ + ", hop by hop";
    case Layer::WebConnect:
        return "TCP connect to " + host_ + ":" + ProbeModes::httpPort;
    case Layer::Get:
        return "HTTP GET http://" + host_ + "/";
    case Layer::DatabaseConnect:
        return "TCP connect to " + host_ + ":" + ProbeModes::selectPort;
    case Layer::Login:
        return std::string("PostgreSQL login as ") + ProbeModes::selectRole + " to " +
               ProbeModes::selectDatabase;
    case Layer::Select:
        break;
    }
    return "SELECT 1";
}

// Route and path have no limit. They must be sorted out first: their port is empty, so the
// comparison below would give them the select limit.
std::optional<double> DiagnosisLadder::limitSeconds(Layer layer) {
    if (layer == Layer::Route || layer == Layer::Path) {
        return std::nullopt;
    }
    // Each layer keeps the limit of the mode that reaches the same port.
    return port(layer) == ProbeModes::httpPort ? ProbeModes::httpLimitSeconds
                                               : ProbeModes::selectLimitSeconds;
}

// False does not mean the layer is ok: it is also the answer for a layer that has no step yet or
// was not tried.
bool DiagnosisLadder::failed(Layer layer) const {
    for (const Step& step : steps_) {
        if (step.layer == layer) {
            return step.tried && !step.outcome.ok;
        }
    }
    return false;
}

// Steps that were not tried are passed over, so a layer skipped because of an earlier failure is
// never named as the cause. Nothing is returned for an unfinished walk without a failure, too.
std::optional<Layer> DiagnosisLadder::firstBroken() const {
    for (const Step& step : steps_) {
        if (step.tried && !step.outcome.ok) {
            return step.layer;
        }
    }
    return std::nullopt;
}

// The sum of the steps' own times, not the time from start to end; pauses between steps are not in
// it.
double DiagnosisLadder::totalMs() const {
    double ms = 0;
    for (const Step& step : steps_) {
        ms += step.ms;
    }
    return ms;
}

// The layer's limit goes along with the outcome so that the failure can be worded against it.
std::string DiagnosisLadder::words(const Step& step) const {
    if (!step.tried) {
        return "not tried";
    }
    return step.outcome.ok ? "ok" : RunStatus::failureWords(step.outcome, limitSeconds(step.layer));
}

// Empty for the layers that use no port, which verdictFor takes as the sign to write "to" the host
// instead of "on" it.
std::string_view DiagnosisLadder::port(Layer layer) {
    switch (layer) {
    case Layer::Route:
    case Layer::Path:
        return "";
    case Layer::WebConnect:
    case Layer::Get:
        return ProbeModes::httpPort;
    case Layer::DatabaseConnect:
    case Layer::Login:
    case Layer::Select:
        break;
    }
    return ProbeModes::selectPort;
}

// The hop and stage come from the step itself, but the interface and source come from the route
// step, whichever layer failed. Both stay empty if there is no route step or it found none.
std::string DiagnosisLadder::next(const Step& step) const {
    NextStep::Values values{host_, std::string(port(step.layer)), "",
                            "",    step.outcome.hop.value_or(""), step.outcome.stage.value_or("")};
    for (const Step& read : steps_) {
        if (read.layer == Layer::Route) {
            values.interface = read.outcome.interface.value_or("");
            values.source = read.outcome.source.value_or("");
        }
    }
    return NextStep::text(step.outcome.failure.value_or(FailureClass::Other), values);
}

std::string DiagnosisLadder::stepLine(const Step& step) const {
    std::string line = std::string(name(step.layer));
    // Pads the name to 8 characters, the length of "tcp_9567", so that the columns line up. The
    // max keeps resize from cutting a longer name.
    line.resize(std::max<size_t>(line.size(), 8), ' ');
    line += "  " + words(step);
    // A step that was not tried has a reason in place of a time and an outcome, so the line ends
    // here.
    if (!step.tried) {
        return line + "  " + RunStatus::oneLine(step.reason);
    }
    line += "  " + RunStatus::duration(step.ms);
    if (std::string link = linkWords(step.outcome); !link.empty()) {
        line += "  " + link;
    }
    if (!step.outcome.ok) {
        line += "  " +
                std::string(failureClassName(step.outcome.failure.value_or(FailureClass::Other)));
        if (step.outcome.detail) {
            line += ": " + RunStatus::oneLine(*step.outcome.detail);
        }
        line += "  next: " + next(step);
    } else if (step.layer == Layer::Path && step.outcome.detail) {
        // A path that is ok still shows its detail, the hops; the detail of other ok layers is
        // left out.
        line += "  " + RunStatus::oneLine(*step.outcome.detail);
    }
    return line;
}

// For a finished walk: it counts the steps as they stand, so three ok steps would read "all 3 ok".
// Unlike verdict(), it does not check that every layer has one.
std::string DiagnosisLadder::verdictLine() const {
    if (auto broken = firstBroken()) {
        return "first broken layer: " + std::string(name(*broken)) + ", " + title(*broken);
    }
    return "no broken layer: all " + std::to_string(steps_.size()) + " ok in " +
           RunStatus::duration(totalMs());
}

// The connect layers carry their port number in these words, and verdictFor searches for it there.
std::string DiagnosisLadder::words(Layer layer) {
    switch (layer) {
    case Layer::Route:
        return "Link and route";
    case Layer::Path:
        return "Path, hop by hop";
    case Layer::WebConnect:
        return std::string("TCP to port ") + ProbeModes::httpPort;
    case Layer::Get:
        return "Web page (HTTP GET /)";
    case Layer::DatabaseConnect:
        return std::string("TCP to port ") + ProbeModes::selectPort;
    case Layer::Login:
        return "Database login";
    case Layer::Select:
        break;
    }
    return "SELECT 1";
}

std::string DiagnosisLadder::verdictFor(Layer layer, const std::string& failure) const {
    std::string_view layerPort = port(layer);
    // Names the port only if the layer's words do not. With 9567 as the select port, "TCP to port
    // 9567" is followed by " on " and the host alone, while "Database login" also gets " port
    // 9567". The empty port is tested first because a search for empty text succeeds at once and
    // would give route and path " on ".
    std::string place = layerPort.empty() ? " to " + host_
                        : words(layer).find(layerPort) != std::string::npos
                            ? " on " + host_
                            : " on " + host_ + " port " + std::string(layerPort);
    return "The first broken layer is " + words(layer) + place + ": " + failure + ".";
}

std::string DiagnosisLadder::verdict() const {
    // A failure is not announced until every layer has a step. Steps that were not tried count
    // towards that, so a walk that skipped layers still ends with a verdict.
    if (steps_.size() < layers.size()) {
        return walking;
    }
    for (const Step& step : steps_) {
        if (step.tried && !step.outcome.ok) {
            return verdictFor(step.layer, words(step));
        }
    }
    return "Every layer to " + host_ + " answered: all " + std::to_string(steps_.size()) +
           " ok in " + RunStatus::duration(totalMs()) + ".";
}

// Gathers each different failure wording the layers can give, in the order first met; layers with
// the same limit can repeat one, hence the search before adding. The loop needs FailureClass to
// run without gaps from 0 to Other, and a class placed after Other would be missed.
RunStatus::Room DiagnosisLadder::room() {
    RunStatus::Room room;
    for (Layer layer : layers) {
        for (int i = 0; i <= static_cast<int>(FailureClass::Other); ++i) {
            std::string reason = RunStatus::failureWords(
                ProbeOutcome::failed(static_cast<FailureClass>(i), std::nullopt),
                limitSeconds(layer));
            if (std::find(room.reasons.begin(), room.reasons.end(), reason) == room.reasons.end()) {
                room.reasons.push_back(reason);
            }
        }
    }
    return room;
}

// Gives every layer a row from the start, so the number of rows stays the same while the walk goes
// on.
RunStatus DiagnosisLadder::panel() const {
    RunStatus status;
    status.target = "Diagnosis of " + host_ + ", layer by layer";
    status.room = room();
    using Mark = RunStatus::Layer::Mark;
    // Set once a layer without a step is met. With two steps done, the third row is Trying and the
    // other four are Waiting.
    bool underWay = false;
    for (Layer layer : layers) {
        RunStatus::Layer row;
        row.words = words(layer);
        auto step = std::find_if(steps_.begin(), steps_.end(),
                                 [layer](const Step& done) { return done.layer == layer; });
        if (step == steps_.end()) {
            // The walk goes in order: the first layer without a step is the one under way.
            row.mark = underWay ? Mark::Waiting : Mark::Trying;
            underWay = true;
        } else if (!step->tried) {
            row.mark = Mark::NotTried;
            row.note = RunStatus::oneLine(step->reason);
        } else {
            row.mark = step->outcome.ok ? Mark::Ok : Mark::Failed;
            row.time = RunStatus::duration(step->ms);
            // An ok row notes the link, which is empty when the outcome has no interface; a failed
            // row notes the failure in words.
            row.note = step->outcome.ok ? linkWords(step->outcome) : words(*step);
            if (!step->outcome.ok) {
                row.detail = step->outcome.detail ? RunStatus::lines(*step->outcome.detail) : "";
                row.next = next(*step);
            }
        }
        status.layers.push_back(std::move(row));
    }
    status.verdict = verdict();
    if (steps_.size() < layers.size()) {
        status.accessibleName = "netcheck: diagnosing " + host_;
    } else {
        // The advice under the verdict appears only once the walk is finished. firstBroken gives a
        // layer, so its step is looked up again.
        if (auto broken = firstBroken()) {
            for (const Step& step : steps_) {
                if (step.layer == *broken) {
                    status.verdictNext = next(step);
                }
            }
        }
        status.accessibleName = "netcheck: " + status.verdict;
    }
    // Runs after all rows are filled and puts them into one text for assistive tools. Times,
    // details and the rows' own advice are left out; the advice for the first broken layer follows
    // at the end.
    for (const RunStatus::Layer& row : status.layers) {
        status.accessibleDescription += row.words + ": " + RunStatus::markWords(row.mark) +
                                        (row.note.empty() ? "" : ", " + row.note) + ". ";
    }
    if (!status.verdictNext.empty()) {
        status.accessibleDescription += status.verdictNext + ".";
    }
    return status;
}

std::string DiagnosisLadder::toJson() const {
    // This local array hides the class's own list of layers for the rest of the method. Each entry
    // has the same keys, with null where a value does not apply: a step that was not tried has
    // null for ms, not a 0 that would look like a measurement.
    nlohmann::ordered_json layers = nlohmann::ordered_json::array();
    for (const Step& step : steps_) {
        const ProbeOutcome& outcome = step.outcome;
        bool failedHere = step.tried && !outcome.ok;
        layers.push_back({
            {"layer", name(step.layer)},
            {"title", title(step.layer)},
            {"result", !step.tried  ? "not_tried"
                       : outcome.ok ? "ok"
                                    : "failed"},
            {"ms", step.tried ? nlohmann::ordered_json(TextFormat::rounded(step.ms, 3))
                              : nlohmann::ordered_json(nullptr)},
            {"failure", failedHere ? nlohmann::ordered_json(failureClassName(
                                         outcome.failure.value_or(FailureClass::Other)))
                                   : nlohmann::ordered_json(nullptr)},
            {"words",
             failedHere ? nlohmann::ordered_json(words(step)) : nlohmann::ordered_json(nullptr)},
            // The path's hops, whatever it gave.
            {"detail",
             (failedHere || step.layer == Layer::Path) && outcome.detail
                 ? nlohmann::ordered_json(TextCut::cut(*outcome.detail, TickRecord::longestDetail))
                 : nlohmann::ordered_json(nullptr)},
            {"next",
             failedHere ? nlohmann::ordered_json(next(step)) : nlohmann::ordered_json(nullptr)},
            {"interface", textOrNull(outcome.interface)},
            {"source", textOrNull(outcome.source)},
            {"hop", textOrNull(outcome.hop)},
            {"reason",
             step.tried ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(step.reason)},
        });
    }
    auto broken = firstBroken();
    // Here "ok" means that no tried step failed, so it is also true for a walk that is still under
    // way.
    nlohmann::ordered_json object = {
        {"host", host_},
        {"ok", !broken},
        {"first_broken",
         broken ? nlohmann::ordered_json(name(*broken)) : nlohmann::ordered_json(nullptr)},
        {"ms", TextFormat::rounded(totalMs(), 3)},
        {"layers", layers},
    };
    // Bytes that are not UTF-8 become U+FFFD rather than an exception or a broken line.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
