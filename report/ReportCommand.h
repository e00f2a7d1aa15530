#pragma once

#include "report/RecordReport.h"

#include <iosfwd>
#include <string>

// netcheck --report: reads the records of a folder and prints them in the format asked for.
class ReportCommand {
  public:
    // Prints the report of folder's records to out, or the one line that says there is none to
    // err, after a line on err for each day file skipped; gives the exit status: 0, or 1 when
    // there is no folder or no record.
    static int print(const std::string& folder, const RecordReport::Options& options,
                     std::ostream& out, std::ostream& err);
};
