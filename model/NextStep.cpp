/*
 * Turns a failure class and what one tick knows into a line of advice. The facts are first
 * gathered into Values; text then asks variant which wording fits, takes that template from the
 * class table and expands it from left to right, first by bracketed phrase, then by placeholder.
 */
#include "model/NextStep.h"

#include "model/ProbeModes.h"
#include "model/RunStatus.h"

#include <array>
#include <utility>

NextStep::Values NextStep::of(std::string_view mode, std::string host, std::string interface,
                              std::string source, std::string hop, std::string stage) {
    // A name that is no mode leaves number empty, which equals neither 1 nor 3, so it gets an
    // empty port just as reachability does.
    auto number = ProbeModes::numberNamed(mode);
    std::string port = number == 1   ? ProbeModes::httpPort
                       : number == 3 ? ProbeModes::selectPort
                                     : "";
    // The braces fill Values by position, so this order must follow the members' order; all six
    // are strings and a swap would still compile.
    return {std::move(host),   std::move(port), std::move(interface),
            std::move(source), std::move(hop),  std::move(stage)};
}

std::string NextStep::variant(FailureClass failure, const Values& values) {
    if (failure == FailureClass::Timeout) {
        return values.stage;
    }
    if (values.hop.empty()) {
        return "";
    }
    return values.hop == values.host ? "host" : "between";
}

std::string NextStep::text(FailureClass failure, const Values& values) {
    struct Placeholder {
        std::string_view name;
        std::string value;
        std::string_view unknown; // said in its place outside brackets
    };
    const std::array<Placeholder, 8> placeholders = {{
        {"hop", RunStatus::oneLine(values.hop), "a hop on the way"},
        {"host", RunStatus::oneLine(values.host), "the test host"},
        {"port", RunStatus::oneLine(values.port), "its port"},
        {"interface", RunStatus::oneLine(values.interface), "its link"},
        {"source", RunStatus::oneLine(values.source), "this device"},
        {"role", ProbeModes::selectRole, ""},
        {"database", ProbeModes::selectDatabase, ""},
        {"password_variable", ProbeModes::selectPasswordVariable, ""},
    }};
    // Appends piece with its placeholders filled in; false, in a phrase that may be left out,
    // when one of them has no value.
    auto fill = [&](std::string_view piece, bool optional, std::string& out) {
        size_t at = 0;
        for (size_t open; (open = piece.find('{', at)) != std::string_view::npos;) {
            out.append(piece.substr(at, open - at));
            size_t close = piece.find('}', open);
            std::string_view name = piece.substr(open + 1, close - open - 1);
            for (const Placeholder& placeholder : placeholders) {
                if (placeholder.name != name) {
                    continue;
                }
                if (placeholder.value.empty() && optional) {
                    return false;
                }
                // The value goes straight to out and is not searched again, so a brace inside it
                // stays as it is.
                out += placeholder.value.empty() ? placeholder.unknown : placeholder.value;
            }
            at = close == std::string_view::npos ? piece.size() : close + 1;
        }
        out.append(piece.substr(at));
        return true;
    };
    std::string_view words = failureClassNextStep(failure, variant(failure, values));
    std::string out;
    size_t at = 0;
    for (size_t open; (open = words.find('[', at)) != std::string_view::npos;) {
        fill(words.substr(at, open - at), false, out);
        size_t close = words.find(']', open);
        // Filled apart from out, so that a phrase given up halfway leaves nothing behind: with no
        // interface "a[ on {interface}] b" becomes "a b", with wlan0 "a on wlan0 b".
        std::string phrase;
        if (fill(words.substr(open + 1, close - open - 1), true, phrase)) {
            out += phrase;
        }
        at = close == std::string_view::npos ? words.size() : close + 1;
    }
    fill(words.substr(at), false, out);
    return out;
}
