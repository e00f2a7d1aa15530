#pragma once

// This process's memory, from /proc/self, in KiB.
class ProcessMemory {
  public:
    static long residentKiB();
    static long peakKiB();
    // Starts a new peak from the present resident size.
    static void resetPeak();
};
