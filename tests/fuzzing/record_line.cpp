// A tick's record line with outside texts (a failure's detail, the route's interface and
// source): one line of JSON; the detail cut at TickRecord::longestDetail plus the marker, at a
// character boundary; texts that are valid UTF-8 read back as they were.
#include "Fuzz.h"
#include "model/TickRecord.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

namespace {

std::optional<std::string> maybeText(FuzzedDataProvider& input) {
    if (!input.ConsumeBool()) {
        return std::nullopt;
    }
    return input.ConsumeRandomLengthString();
}

// A text read back: the same when it was valid UTF-8; valid UTF-8 in any case.
void expectReadBack(const nlohmann::json& value, const std::optional<std::string>& text) {
    if (!text) {
        Fuzz::expect(value.is_null(), "a missing text reads back as null");
        return;
    }
    Fuzz::expect(value.is_string(), "a text reads back as a string");
    const auto& read = value.get_ref<const std::string&>();
    Fuzz::expect(Fuzz::codePoints(read).has_value(), "a text reads back as valid UTF-8");
    if (Fuzz::codePoints(*text)) {
        Fuzz::expect(read == *text, "a valid UTF-8 text reads back as it was");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    TickRecord record;
    record.mode = "select";
    record.host = "127.0.0.1";
    record.attempt = 7;
    record.ms = 2.5;
    record.outcome.interface = maybeText(input);
    record.outcome.source = maybeText(input);
    bool failed = input.ConsumeBool();
    std::string detail = input.ConsumeRemainingBytesAsString();
    record.outcome.ok = !failed;
    if (failed) {
        record.outcome.failure = FailureClass::Other;
        record.outcome.detail = detail;
    }

    std::string line = record.toJson();
    Fuzz::expect(line.find_first_of("\r\n") == std::string::npos, "one line");
    auto json = nlohmann::json::parse(line, nullptr, false);
    Fuzz::expect(json.is_object(), "the line is a JSON object");
    expectReadBack(json["interface"], record.outcome.interface);
    expectReadBack(json["source"], record.outcome.source);
    if (!failed) {
        Fuzz::expect(json["detail"].is_null(), "no detail for an ok tick");
        return 0;
    }
    Fuzz::expect(json["detail"].is_string(), "a failure's detail is a string");
    const auto& read = json["detail"].get_ref<const std::string&>();
    auto readPoints = Fuzz::codePoints(read);
    Fuzz::expect(readPoints.has_value(), "the detail reads back as valid UTF-8");
    // Each byte kept is at most one character read back (a broken one becomes U+FFFD).
    Fuzz::expect(readPoints->size() <= TickRecord::longestDetail + Fuzz::longestMarker(size),
                 "the detail is cut at its longest");
    if (!Fuzz::codePoints(detail)) {
        return 0;
    }
    if (detail.size() <= TickRecord::longestDetail) {
        Fuzz::expect(read == detail, "a short valid UTF-8 detail reads back as it was");
        return 0;
    }
    size_t kept = read.rfind(" [... ");
    // The marker is inside the longest; it may be a digit or two shorter than the one room was
    // made for, and the cut may stop up to three bytes short at a character boundary.
    Fuzz::expect(kept != std::string::npos && read.size() <= TickRecord::longestDetail &&
                     read.size() + 3 + 2 >= TickRecord::longestDetail,
                 "a long detail is cut, its marker included, within a character of its longest");
    Fuzz::expect(read.compare(0, kept, detail, 0, kept) == 0,
                 "the kept part is the detail's start");
    Fuzz::expect(read.substr(kept) ==
                     " [... " + std::to_string(detail.size() - kept) + " more bytes left out]",
                 "the marker says how much was left out");
    return 0;
}
