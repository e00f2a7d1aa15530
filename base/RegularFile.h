#pragma once

#include "base/FileDescriptor.h"

#include <string>

// Opens a path only when it names a regular file itself: never through a symbolic link, never
// blocking on a FIFO or a device, never a folder. A file that is not what it seems is named in
// the problem instead ("is a FIFO"), and nothing is read from or written to it.
class RegularFile {
  public:
    struct Opened {
        FileDescriptor fd;   // invalid when the path was refused or could not be opened
        std::string problem; // why not, in words: "is a symbolic link", or the system's error
    };

    // flags as open(2) takes them (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ...); mode for a
    // file it creates.
    static Opened open(const std::string& path, int flags, unsigned mode = 0600);

    // What kind of file a path names when it is not a regular one ("a FIFO", "a symbolic
    // link", ...), without following a link; empty for a regular file or a missing path.
    static std::string kindOf(const std::string& path);
};
