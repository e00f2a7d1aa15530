#pragma once

// The window is a program of its own, netcheck-window, so that a run without one never maps
// Qt's GUI libraries: found beside the running program (a build tree) or in
// ../libexec/netcheck/ from it (an installation).
class WindowProgram {
  public:
    // Replaces this process with the window program, argv as given (argv[0] kept); returns
    // only when it cannot, after saying why on standard error, with the exit status to end with.
    static int exec(char** argv);
};
