#pragma once

#include "model/RunStatus.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The layers between this device and the test host's services, walked once from the bottom:
// the link and route, the path hop by hop, a TCP connect to the web port, the GET, a TCP
// connect to the database port, the database login, SELECT 1. A layer above TCP is tried
// whatever another one above TCP gave, for a later one may still answer; but once the route or
// the path has failed, or a layer above found the path broken (a connect that saw loss, a
// neighbour that stopped answering), every layer after it is left untried with that reason (one
// story, instead of each waiting out its limit), and the statement needs the login. The first
// layer that failed is the broken one.
class DiagnosisLadder {
  public:
    enum class Layer { Route, Path, WebConnect, Get, DatabaseConnect, Login, Select };
    static constexpr std::array<Layer, 7> layers = {
        Layer::Route,           Layer::Path,  Layer::WebConnect, Layer::Get,
        Layer::DatabaseConnect, Layer::Login, Layer::Select};

    // One layer's outcome: tried or not, and when tried, the probe's outcome (the route's
    // interface and source with it) and how long it took.
    struct Step {
        Layer layer = Layer::Route;
        bool tried = false;
        ProbeOutcome outcome;
        double ms = 0;
        std::string reason = {}; // why it was not tried
    };

    explicit DiagnosisLadder(std::string host) : host_(std::move(host)) {}
    const std::string& host() const { return host_; }

    // "route", "tcp_80", "http", "tcp_9567", "login", "select": the JSON names.
    static std::string_view name(Layer layer);
    // "TCP connect to 10.0.0.5:80", ...: what the layer does, in words.
    std::string title(Layer layer) const;
    // "Link and route", "TCP to port 80", "Database login", ...: the layer for a glance.
    static std::string words(Layer layer);
    // The port the layer reaches on the host; empty for the route.
    static std::string_view port(Layer layer);
    // How long the layer may wait on the network; none for the route, which waits on nothing.
    static std::optional<double> limitSeconds(Layer layer);

    void add(Step step) { steps_.push_back(std::move(step)); }
    const std::vector<Step>& steps() const { return steps_; }
    bool failed(Layer layer) const;
    std::optional<Layer> firstBroken() const;
    double totalMs() const;
    // 0 when every layer passed, 1 when one failed.
    int exitStatus() const { return firstBroken() ? 1 : 0; }

    // "tcp_80    Connection refused  0.09 ms  refused: connection to ... refused  next: ...",
    // the failed layer's next step with the run's host, the layer's port and the route read.
    std::string stepLine(const Step& step) const;
    // "first broken layer: tcp_80, TCP connect to 10.0.0.5:80" or "no broken layer: ..."
    std::string verdictLine() const;
    // What the panel's verdict says while the walk goes on.
    static constexpr const char* walking = "Trying each layer once, from the link up\u2026";
    // The verdict in a sentence, without the layers' names: "The first broken layer is TCP to
    // port 80 on 10.0.0.5: Connection refused." or "Every layer to 10.0.0.5 answered: ...";
    // what the walk does while it goes on.
    std::string verdict() const;
    // Every failure in words a layer may show, for the panel to keep room for them.
    static RunStatus::Room room();
    // The panel's words: the target, a row per layer of the ladder, each with its mark, time and
    // note as far as the walk has come, and once every layer is done the verdict and the broken
    // layer's next step.
    RunStatus panel() const;
    // One JSON object: host, ok, first_broken, ms and the layers, each with its name, title,
    // result ("ok", "failed", "not_tried"), ms, failure, words, detail, next, interface, source,
    // hop and, for one not tried, the reason.
    std::string toJson() const;

  private:
    std::string words(const Step& step) const;
    std::string verdictFor(Layer layer, const std::string& failure) const;
    // What to check first about the failed step.
    std::string next(const Step& step) const;
    std::string host_;
    std::vector<Step> steps_;
};
