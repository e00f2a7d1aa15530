#pragma once

#include "RecordReport.h"

#include <string>

// The report of the records in words: text for people (local times), or one JSON document for
// programs (RFC 3339 UTC times).
class ReportPrinter {
  public:
    static std::string text(const RecordReport::Result& result);
    static std::string json(const RecordReport::Result& result);
    // The one line that says why there is nothing to report: no folder, no file, no record.
    static std::string nothing(const RecordReport::Result& result);
    // The line that names a day file skipped and why.
    static std::string skippedFile(const RecordReport::SkippedFile& file);
};
