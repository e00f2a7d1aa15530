/*
 * Reads a folder's records through RecordReport, then sends the finished report to out and what
 * went wrong to err, so out carries nothing but the report.
 */
#include "report/ReportCommand.h"

#include "report/HtmlReport.h"
#include "report/ReportPrinter.h"

#include <ostream>

int ReportCommand::print(const std::string& folder, const RecordReport::Options& options,
                         std::ostream& out, std::ostream& err) {
    RecordReport::Result result = RecordReport::read(folder, options);
    // Comes before the check for runs, so a skipped day file is named whether or not a report
    // follows.
    for (const RecordReport::SkippedFile& file : result.skippedFiles) {
        err << ReportPrinter::skippedFile(file) << '\n';
    }
    if (result.runs.empty()) {
        err << ReportPrinter::nothing(result) << '\n';
        return 1;
    }
    switch (options.format) {
    case RecordReport::Format::Text:
        out << ReportPrinter::text(result);
        break;
    case RecordReport::Format::Json:
        out << ReportPrinter::json(result);
        break;
    case RecordReport::Format::Html:
        out << HtmlReport::page(result);
        break;
    }
    out.flush();
    return 0;
}
