#pragma once

#include "model/TickRecord.h"
#include "records/RecordFile.h"
#include "records/RecordLine.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// Record lines that cost a report the most, and lines out of the ranges it reads.
class HostileRecords {
  public:
    // A failed select tick of process 100, with the values given as JSON text.
    static std::string line(const std::string& time, const std::string& run, const std::string& ms,
                            const std::string& attempt = "1",
                            const std::string& host = "10.0.0.5") {
        return "{\"v\":1,\"time\":\"" + time + "\",\"run\":\"" + run +
               "\",\"pid\":100,\"mode\":\"select\",\"host\":\"" + host +
               "\",\"attempt\":" + attempt + ",\"ok\":false,\"failure\":\"timeout\",\"ms\":" + ms +
               "}";
    }

    // The i-th line of the hostile day file whose ticks start at from: runs of their own
    // without a pid and with the longest id and host; outages a day long at the end of the
    // years read; a run whose every other tick fails and whose clock steps back every 1,000
    // lines; and lines whose ms or time is out of range (1e300, 2e12, -1, the year 9999), the
    // kinds i % 8 >= 4.
    static std::string lineAt(int64_t i, std::chrono::system_clock::time_point from) {
        const std::string host(RecordLine::longestHost, 'h');
        const std::string last = "2200-12-31T23:59:59.999Z";
        std::string time = TickRecord::rfc3339(from + std::chrono::seconds(i % 1000));
        std::string id = std::to_string(i);
        id.insert(0, RecordLine::longestRun - id.size(), 'r');
        switch (i % 8) {
        case 0:
            return "{\"time\":\"" + time + "\",\"run\":\"" + id +
                   "\",\"mode\":\"select\",\"host\":\"" + host +
                   "\",\"attempt\":1,\"ok\":true,\"ms\":1.5}";
        case 1:
        case 2:
            return "{\"time\":\"" + time +
                   "\",\"run\":\"flap\",\"mode\":\"select\",\"attempt\":" + std::to_string(i) +
                   ",\"ok\":" + (i % 8 == 1 ? "true" : "false") +
                   ",\"failure\":\"refused\",\"ms\":3}";
        case 3:
            return line(last, id, "86400000");
        case 4:
            return line(time, id, "1e300");
        case 5:
            return line(last, id, "2e12");
        case 6:
            return line("9999-12-31T23:59:59.999Z", id, "1");
        default:
            return line(time, id, "-1", "-1");
        }
    }

    // A day file at the record file's cap of those lines. Gives how many were out of range.
    static int64_t write(const std::filesystem::path& file,
                         std::chrono::system_clock::time_point from) {
        std::ofstream out(file, std::ios::binary);
        int64_t size = 0, outOfRange = 0;
        for (int64_t i = 0;; ++i) {
            std::string text = lineAt(i, from);
            if (size + static_cast<int64_t>(text.size()) + 1 > RecordFile::longestFile) {
                return outOfRange;
            }
            out << text << '\n';
            size += static_cast<int64_t>(text.size()) + 1;
            outOfRange += i % 8 >= 4;
        }
    }
};
