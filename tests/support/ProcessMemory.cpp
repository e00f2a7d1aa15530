#include "ProcessMemory.h"

#include <fstream>
#include <string>

namespace {

long statusField(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

} // namespace

long ProcessMemory::residentKiB() {
    return statusField("VmRSS:");
}

long ProcessMemory::peakKiB() {
    return statusField("VmHWM:");
}

void ProcessMemory::resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
