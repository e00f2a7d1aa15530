#pragma once

#include <string>

// Qt's own messages as log lines, in the form of every other line: prefix, escapes, syslog.
class QtMessageLog {
  public:
    // Writes what waited while the window started, then each message as it comes.
    static void install();
    // While Qt starts a window its messages wait, for a fatal one means that no platform plugin
    // found a display: the first line then says so, and names what works without one
    // (withoutDisplay), instead of Qt's advice to reinstall; Qt's own lines follow it and the
    // program ends with status 1.
    static void installForWindowStart(std::string withoutDisplay);
};
