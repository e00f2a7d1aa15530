#pragma once

#include "platform/View.h"

#include <functional>
#include <string>

namespace platform {

// The terminal's view of the runner: one line per tick on a file descriptor (standard output),
// in words or as the record file's own JSON line, and at the end the mode run's numbers, as
// ping gives them. It writes what the runner hands it and decides nothing of the run.
class TerminalView : public View {
  public:
    enum class Format { Text, Json };
    static constexpr int standardOutput = 1;

    // afterTick is called once each tick's line is out (or could not be written).
    TerminalView(Format format, int fd, std::function<void()> afterTick = {});

    void setBackgroundColor(Color) override {}
    void showStatus(const PanelStatus& status) override;

    // The summary, in the text format; nothing once the output has closed.
    void finish();

    int ticks() const { return ticks_; }
    // The reader went away (a pipe into head) or the output failed: nothing more is written.
    bool outputClosed() const { return closed_; }
    // 0 when the last tick counted +1; 1 when it counted -1, no tick ran or the output closed.
    int exitStatus() const;

    // "14:02:11  select  Connection refused  0.4 ms  Down 0/5"; the state from the fifth tick.
    static std::string tickLine(const PanelStatus& status);
    // "--- SQL SELECT 10.0.0.5:9567/kbtdata_zel_voting ---", then the counts, the latency and
    // the longest outage, a line each; preceded by a blank line.
    static std::string summary(const PanelStatus& status);

  private:
    void write(const std::string& text);

    Format format_;
    int fd_;
    std::function<void()> afterTick_;
    PanelStatus last_;
    int ticks_ = 0;
    bool closed_ = false;
};

} // namespace platform
