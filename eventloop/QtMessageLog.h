#pragma once

// Qt's own messages as log lines, in the form of every other line: prefix, escapes, syslog.
class QtMessageLog {
  public:
    static void install();
    // While Qt starts a window: a fatal message means that no platform plugin found a display;
    // it says what is missing, instead of Qt's advice to reinstall, and ends the program.
    static void installForWindowStart();
};
