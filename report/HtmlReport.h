#pragma once

#include "report/RecordReport.h"

#include <string>
#include <string_view>

// The report as one page for people: per day and mode a strip of the day's minutes (the share
// of failed ticks in each, the outages marked with their start and class), a band of the ok
// ticks' latency (median and p95 per five minutes, on the log scale of the window's chart) and
// the table of outages with their next steps; the panel's colours, failures hatched. One page
// that stands alone: inline CSS and SVG, no script, nothing to fetch, every text from the
// records escaped. It reads on a phone and prints on A4.
class HtmlReport {
  public:
    static std::string page(const RecordReport::Result& result);
    // Text made fit to stand between tags or in an attribute's quotes: one clean line (see
    // RunStatus::oneLine), with & < > " and ' as character references.
    static std::string escape(std::string_view text);
};
