#pragma once

#include "report/RecordReport.h"

#include <string>

// The report of the records in words: text for people (local times), or one JSON document for
// programs (RFC 3339 UTC times). HtmlReport draws the same report as a page.
class ReportPrinter {
  public:
    static std::string text(const RecordReport::Result& result);
    static std::string json(const RecordReport::Result& result);
    // The one line that says why there is nothing to report: no folder, no file, no record.
    static std::string nothing(const RecordReport::Result& result);
    // "3 lines skipped as not records: 1 not JSON (torn or broken), ..."
    static std::string skipped(const RecordReport::Skipped& skipped);
    // The line that names a day file skipped and why.
    static std::string skippedFile(const RecordReport::SkippedFile& file);
};
