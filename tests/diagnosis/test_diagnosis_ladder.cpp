// The diagnosis ladder's verdict, lines and JSON: the first failed layer, an untried one,
// hostile texts one clean line, a failed layer's next step with the run's values.
#include "JsonTimes.h"
#include "diagnosis/DiagnosisLadder.h"
#include "model/FailureWords.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The ladder's verdict is its first failed layer, whatever passed after it; an untried layer is
// no failure. A hostile text reaches the text line as one clean line and the JSON whole.
TEST(Diagnosis, FirstFailedLayerIsTheVerdictAndTextsStayOneLine) {
    using Layer = DiagnosisLadder::Layer;
    // The newline, ESC, carriage return and BEL are bytes below 0x20. U+2028 is a line separator
    // whose UTF-8 bytes E2 80 A8 all lie above that range, so a filter for control bytes alone
    // would let it through.
    const std::string hostile = "FATAL:\n\x1b[31mforged\r\x07 line\u2028end";
    auto ok = [](Layer layer) {
        return DiagnosisLadder::Step{layer, true, ProbeOutcome::success(), 0.5, ""};
    };
    // The same detail goes in for each failed layer, so one hostile text can be looked for in the
    // line, the JSON and the panel alike. The 2 is the step's time in milliseconds.
    auto failed = [](Layer layer, FailureClass failure, const std::string& detail) {
        return DiagnosisLadder::Step{layer, true, ProbeOutcome::failed(failure, detail), 2, ""};
    };
    struct Case {
        const char* name;
        std::vector<DiagnosisLadder::Step> steps;
        // Empty when no layer failed. That one fact decides the expected exit status, the JSON's
        // null and which opening the verdict line must have.
        std::optional<std::string> firstBroken;
        std::string verdict; // the panel's sentence; its start when every layer passed
    };
    // In the second case two layers fail and three later ones pass: the verdict must stay with
    // tcp_80, neither moving on to the later failure nor being cleared by the database's success.
    // In the third the untried step carries a success outcome, so only its tried flag tells it
    // from a layer that passed.
    const std::vector<Case> cases = {
        {"all ok",
         {ok(Layer::Route), ok(Layer::Path), ok(Layer::WebConnect), ok(Layer::Get),
          ok(Layer::DatabaseConnect), ok(Layer::Login), ok(Layer::Select)},
         std::nullopt,
         "Every layer to 10.0.0.5 answered: all 7 ok in "},
        {"web down, database up",
         {ok(Layer::Route), ok(Layer::Path),
          failed(Layer::WebConnect, FailureClass::Refused, hostile),
          failed(Layer::Get, FailureClass::Refused, hostile), ok(Layer::DatabaseConnect),
          ok(Layer::Login), ok(Layer::Select)},
         "tcp_80",
         "The first broken layer is TCP to port 80 on 10.0.0.5: Connection refused."},
        {"login refused, statement not tried",
         {ok(Layer::Route), ok(Layer::Path), ok(Layer::WebConnect), ok(Layer::Get),
          ok(Layer::DatabaseConnect), failed(Layer::Login, FailureClass::Auth, hostile),
          DiagnosisLadder::Step{Layer::Select, false, ProbeOutcome::success(), 0,
                                "needs the login"}},
         "login",
         "The first broken layer is Database login on 10.0.0.5 port 9567: Password rejected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosisLadder ladder("10.0.0.5");
        for (const auto& step : c.steps) {
            ladder.add(step);
        }
        EXPECT_EQ(ladder.exitStatus(), c.firstBroken ? 1 : 0);
        auto json = nlohmann::json::parse(ladder.toJson());
        EXPECT_EQ(json["first_broken"],
                  c.firstBroken ? nlohmann::json(*c.firstBroken) : nlohmann::json());
        EXPECT_EQ(json["ok"], !c.firstBroken);
        // Compared by its start only, since what follows depends on the run, such as the total
        // time after "in ".
        std::string verdict = ladder.verdictLine();
        EXPECT_TRUE(c.firstBroken ? verdict.starts_with("first broken layer: " + *c.firstBroken)
                                  : verdict.starts_with("no broken layer: all 7 ok in "))
            << verdict;
        // Steps and JSON layers are paired by index, which holds only while the ladder keeps them
        // in the order they were added.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            std::string line = ladder.stepLine(step);
            // Where char is signed, the bytes of a UTF-8 character are negative: 0xE2 reads as
            // -30. Without the ch >= 0 test they would be counted as control characters.
            EXPECT_EQ(std::count_if(line.begin(), line.end(),
                                    [](char ch) { return ch >= 0 && ch < 0x20; }),
                      0)
                << line;
            EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
            const auto& layer = json["layers"][i];
            // The tried flag is asked first, because an untried step's outcome also says ok and
            // would otherwise be expected as "ok".
            EXPECT_EQ(layer["result"], !step.tried       ? "not_tried"
                                       : step.outcome.ok ? "ok"
                                                         : "failed");
            // Only a failed step has a failure class to dereference. Its text is checked twice:
            // unchanged in the parsed JSON, where escaping keeps control characters harmless, and
            // behind the class name and a colon in the cleaned line.
            if (step.tried && !step.outcome.ok) {
                EXPECT_EQ(layer["detail"], hostile) << "the JSON keeps the text whole";
                EXPECT_NE(line.find(std::string(failureClassName(*step.outcome.failure)) + ": "),
                          std::string::npos)
                    << line;
            }
        }
        // The panel: a row per layer with its mark, the verdict in plain words, no layer's id.
        RunStatus panel = ladder.panel();
        // An assertion rather than an expectation: the loop below indexes the rows by step, and a
        // shorter panel would be read past its end.
        ASSERT_EQ(panel.layers.size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            const RunStatus::Layer& row = panel.layers[i];
            EXPECT_EQ(row.words, DiagnosisLadder::words(step.layer));
            EXPECT_EQ(row.mark, !step.tried       ? RunStatus::Layer::Mark::NotTried
                                : step.outcome.ok ? RunStatus::Layer::Mark::Ok
                                                  : RunStatus::Layer::Mark::Failed);
            EXPECT_EQ(row.detail.find('\x1b'), std::string::npos) << row.detail;
        }
        // A failure's sentence holds no measured time and must match whole; the sentence for
        // success ends in one, so just its start is fixed.
        EXPECT_TRUE(c.firstBroken ? panel.verdict == c.verdict
                                  : panel.verdict.starts_with(c.verdict))
            << panel.verdict;
        // Advice on what to do next is present exactly when a layer failed.
        EXPECT_EQ(panel.verdictNext.empty(), !c.firstBroken);
        for (const char* id : {"tcp_80", "tcp_9567"}) {
            EXPECT_EQ((panel.verdict + panel.verdictNext + panel.accessibleName +
                       panel.accessibleDescription)
                          .find(id),
                      std::string::npos)
                << id;
        }
    }
    // Walked so far: every row stands from the start, the one under way marked so.
    DiagnosisLadder partial("10.0.0.5");
    // One layer of seven is done, so row 0 is Ok, row 1 is Trying and rows 2 to 6 are Waiting. The
    // row count comes from the full list of layers, not from the steps added.
    partial.add(ok(Layer::Route));
    RunStatus walking = partial.panel();
    ASSERT_EQ(walking.layers.size(), DiagnosisLadder::layers.size());
    EXPECT_EQ(walking.layers[0].mark, RunStatus::Layer::Mark::Ok);
    EXPECT_EQ(walking.layers[1].mark, RunStatus::Layer::Mark::Trying);
    for (size_t i = 2; i < walking.layers.size(); ++i) {
        EXPECT_EQ(walking.layers[i].mark, RunStatus::Layer::Mark::Waiting) << i;
    }
    EXPECT_EQ(walking.verdict, DiagnosisLadder::walking);
    EXPECT_EQ(walking.verdictNext, "");
}

// The ladder's times in JSON, each layer's and the whole walk's, to the microsecond as the
// records' are.
TEST(Diagnosis, TimesInJsonToTheMicrosecond) {
    for (const auto& [ms, text] : jsonTimes) {
        SCOPED_TRACE(text);
        DiagnosisLadder ladder("10.0.0.5");
        // With a single step the walk's total equals that layer's time, so one expected text
        // serves for both.
        ladder.add({DiagnosisLadder::Layer::Route, true, ProbeOutcome::success(), ms, ""});
        // Searched as raw text: parsing would turn the digits back into a double and hide how many
        // were written.
        std::string json = ladder.toJson();
        EXPECT_NE(json.find(std::string("\"ms\":") + text + ","), std::string::npos) << json;
        // The "layers" key right behind it marks this as the whole walk's time, not a layer's.
        EXPECT_NE(json.find(std::string("\"ms\":") + text + ",\"layers\""), std::string::npos)
            << json;
    }
}

// A failed layer's line and JSON say what to check first, with the run's host, the layer's port
// and the address the route left from; a layer that passed says nothing of it.
TEST(Diagnosis, AFailedLayerNamesItsNextStepWithTheRunsValues) {
    using Layer = DiagnosisLadder::Layer;
    ProbeOutcome route = ProbeOutcome::success();
    // The source address comes back in the advice for the silent database port, as the host whose
    // packets a firewall may drop.
    route.interface = "eth0";
    route.source = "10.0.0.9";
    struct Case {
        const char* name;
        DiagnosisLadder::Step step;
        std::optional<std::string> next;
    };
    const std::vector<Case> cases = {
        {"web port refused",
         {Layer::WebConnect, true, ProbeOutcome::failed(FailureClass::Refused, "refused"), 1, ""},
         "Nothing on 10.0.0.5 accepts connections on port 80: start the server there, or open "
         "the port in its firewall"},
        {"database port silent",
         {Layer::DatabaseConnect, true, ProbeOutcome::failed(FailureClass::Timeout, "silent"), 2,
          ""},
         "No answer from 10.0.0.5 on port 9567 in time: check that the server is up and not "
         "overloaded, and that no firewall drops packets from 10.0.0.9"},
        {"login passed", {Layer::Login, true, ProbeOutcome::success(), 1, ""}, std::nullopt},
    };
    DiagnosisLadder ladder("10.0.0.5");
    // The route goes in ahead of the cases, as the later advice draws on its source address. It
    // also takes JSON index 0, so case i is found at layers[i + 1].
    ladder.add({Layer::Route, true, route, 0.1, ""});
    for (const Case& c : cases) {
        ladder.add(c.step);
    }
    auto json = nlohmann::json::parse(ladder.toJson());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Asked of the filled ladder, since the step alone holds neither the host nor the route's
        // source address.
        std::string line = ladder.stepLine(c.step);
        if (c.next) {
            // The advice must close the line, with nothing after it.
            EXPECT_TRUE(line.ends_with("  next: " + *c.next)) << line;
            EXPECT_EQ(json["layers"][i + 1]["next"], *c.next);
        } else {
            // A passed layer shows the absence in both forms: no "next:" in its line, and a null
            // in the JSON rather than an empty string.
            EXPECT_EQ(line.find("next:"), std::string::npos) << line;
            EXPECT_TRUE(json["layers"][i + 1]["next"].is_null());
        }
    }
}
