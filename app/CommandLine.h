#pragma once

#include "RecordReport.h"

#include <string>

// The program's own arguments: --help and --version, which need no display, and Qt's own
// options, which are left for Qt. Nothing here changes what the program probes.
class CommandLine {
  public:
    enum class Action { Run, Help, Version, Error, Report };
    struct Outcome {
        Action action;
        // What to print: the help, the version line, or the error and its hint.
        std::string text;
        int exitStatus;
        RecordReport::Options report = {}; // what --report asks for
    };

    static Outcome parse(int argc, const char* const* argv);
    static std::string version();
    static std::string help();
    // --report and its options, which need no display either.
    static std::string reportHelp();

  private:
    static Outcome parseReport(int argc, const char* const* argv);
};
