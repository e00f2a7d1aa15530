#pragma once

// The words of each failure class: its name in the records, its words on the screen and its
// next step; the one table, so that every front end and the report say the same.

#include "base/FailureClass.h"

#include <optional>
#include <string_view>

// The class's name in the record file: "dns", "no_route", ...
std::string_view failureClassName(FailureClass failure);
std::optional<FailureClass> failureClassNamed(std::string_view name);
// The class in plain words for the screen: "Connection refused", "Password rejected", ...
std::string_view failureClassWords(FailureClass failure);
// What a field engineer checks first, with placeholders for what the run knows: NextStep
// fills them in. variant is what the evidence adds (NextStep::variant); a class without that
// variant has its one next step.
std::string_view failureClassNextStep(FailureClass failure, std::string_view variant = {});
