#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// One line of a record file read back: the keys a report needs, checked for their types and
// ranges. The line is outside input (another program may write there, a crash or a full disk
// may cut it), so nothing in it is trusted. A record's values lie within what the program
// writes, with room to spare, so that no sum or difference of them overflows: a time from 1970
// to 2200 (the clock's nanoseconds hold 1678 to 2262), ms from 0 to a day, attempt from 1, a
// run id of at most 64 bytes (the program writes 16), a host of at most 255, and a route's
// interface and source address of at most 64 each (the kernel gives at most 15 and 45).
struct RecordLine {
    // The form of record line this reader knows; a line with a larger "v" is of a newer one.
    static constexpr long long knownVersion = 1;
    static constexpr int firstYear = 1970, lastYear = 2200;
    static constexpr double longestMs = 24 * 3600 * 1000.0;
    static constexpr size_t longestRun = 64, longestHost = 255, longestRouteText = 64;

    enum class Kind {
        Record,
        Blank,     // nothing but white space
        NotJson,   // cut short or broken: not one JSON value
        NotRecord, // JSON, but not a tick record (a key missing or of the wrong type)
        Newer,     // a tick record of a newer form, "v" above knownVersion
    };

    Kind kind = Kind::NotJson;
    std::optional<long long> version; // missing before lines had one
    std::chrono::system_clock::time_point time;
    std::optional<std::string> run; // missing before lines had one, null or empty
    std::optional<long long> pid;   // missing, null, or 0 (no process)
    std::string mode;               // "http", "reachability" or "select"
    std::string host;
    long long attempt = 0; // 1 or more
    bool ok = false;
    std::optional<std::string> failure; // the class's name as written
    // The route's output interface and source address, where the tick read them.
    std::optional<std::string> interface;
    std::optional<std::string> source;
    // What the kernel's evidence named on a failure, and how far a timeout got.
    std::optional<std::string> hop;
    std::optional<std::string> stage;
    double ms = 0;

    RecordLine();
    ~RecordLine();
    RecordLine(RecordLine&&) noexcept;
    RecordLine& operator=(RecordLine&&) noexcept;

    // Reads into this object, reusing its texts' memory; kind says what the line was.
    void read(std::string_view line);
    // "2026-12-15T10:02:11.123Z", as TickRecord::rfc3339 writes it (any number of fraction
    // digits, or none).
    static std::optional<std::chrono::system_clock::time_point> timeNamed(std::string_view text);
    // "2026-12-15": a valid date from firstYear to lastYear, just so.
    static std::optional<std::chrono::sys_days> dayNamed(std::string_view text);
    static bool isMode(std::string_view text);

  private:
    // The JSON parser and its copy of the line, kept so that reading a line allocates nothing.
    struct Parser;
    std::unique_ptr<Parser> parser_;
};
