#include "base/SystemLog.h"

#include "base/Journal.h"
#include "base/StandardStream.h"
#include "base/TextCut.h"
#include "base/TextFormat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

std::mutex logMutex;
SystemLog::Observer observer;
bool quietTerminal = false;

// The ids are asked of the kernel once per thread (and again in a forked child), not per line.
thread_local pid_t cachedProcess = 0;
thread_local pid_t cachedThread = 0;

pid_t thisProcess() {
    static const bool resetInChild = [] {
        pthread_atfork(nullptr, nullptr, [] { cachedProcess = cachedThread = 0; });
        return true;
    }();
    (void)resetInChild;
    if (cachedProcess == 0) {
        cachedProcess = getpid();
    }
    return cachedProcess;
}

pid_t thisThread() {
    if (cachedThread == 0) {
        cachedThread = gettid();
    }
    return cachedThread;
}

// Without a syslog socket every syslog() call would try to connect anew, three system calls a
// line for nothing; where there is none at the first line, only standard error is written.
bool syslogAvailable() {
    struct stat st {};
    return stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

// The next character of text: how many bytes it takes (at least one), and whether it is no
// printable character: a control character (C0, DEL, C1) or bytes that are not UTF-8.
size_t nextCharacter(std::string_view text, bool& control) {
    size_t taken = TextFormat::utf8Length(text);
    auto c = static_cast<unsigned char>(text[0]);
    bool c1 = taken == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    control = taken == 0 || c < 0x20 || c == 0x7F || c1;
    return std::max<size_t>(taken, 1);
}

// Bytes as \xHH each.
std::string hexBytes(std::string_view bytes) {
    std::string out;
    for (char byte : bytes) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(byte));
        out += escaped;
    }
    return out;
}

// The program's name as every line writes it. argv[0] is whatever the starter chose (exec -a),
// so, as any outside text, each byte that is not a printable UTF-8 character is written as
// \xHH: a blank among them, so that the name stays one word of the prefix, and a line break, so
// that it cannot start a line of its own. A longer name is cut.
const std::string& programName() {
    static const std::string name = [] {
        constexpr size_t longest = 64;
        std::string_view given = program_invocation_short_name;
        std::string shown;
        for (size_t i = 0; i < given.size();) {
            bool control = false;
            size_t taken = nextCharacter(given.substr(i), control);
            std::string_view character = given.substr(i, taken);
            std::string piece =
                control || character == " " ? hexBytes(character) : std::string(character);
            if (shown.size() + piece.size() > longest) {
                break;
            }
            shown += piece;
            i += taken;
        }
        return shown;
    }();
    return name;
}

// "netcheck[pid:tid] ", made again only for another process or thread.
const std::string& processTag() {
    thread_local std::string tag;
    thread_local pid_t taggedProcess = 0, taggedThread = 0;
    pid_t process = thisProcess(), thread = thisThread();
    if (process != taggedProcess || thread != taggedThread) {
        tag = TextFormat::format("%s[%d:%d] ", programName().c_str(), static_cast<int>(process),
                                 static_cast<int>(thread));
        taggedProcess = process;
        taggedThread = thread;
    }
    return tag;
}

std::string prefix() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char time[48];
    std::snprintf(time, sizeof time, "%s.%03lld ", stamp, static_cast<long long>(millis));
    // Room for the message too, which SystemLog::line appends.
    std::string line;
    line.reserve(160);
    line.append(time).append(processTag());
    return line;
}

std::string droppedNote(long long lines) {
    return SystemLog::line(TextFormat::format(
        "%lld log line%s dropped while standard error was not read", lines, lines == 1 ? "" : "s"));
}

// Standard error as the log writes it, for the file descriptor 2 names now: a program (a test)
// may point it elsewhere between two lines.
struct ErrorOutput {
    dev_t device = 0;
    ino_t inode = 0;
    bool terminal = false;
    std::unique_ptr<StandardStream> stream; // none while descriptor 2 is closed
};

// Lines that waited are given one more chance at the end, without waiting.
void flushAtExit();

// With logMutex held. Never destroyed: another thread may still log while the program's
// statics are destroyed.
ErrorOutput& errorOutput() {
    static ErrorOutput* const current = [] {
        std::atexit(flushAtExit);
        return new ErrorOutput;
    }();
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) {
        current->stream.reset();
    } else if (!current->stream || st.st_dev != current->device || st.st_ino != current->inode) {
        current->stream = std::make_unique<StandardStream>(STDERR_FILENO, droppedNote);
        current->device = st.st_dev;
        current->inode = st.st_ino;
        current->terminal = isatty(STDERR_FILENO) == 1;
    }
    return *current;
}

// With logMutex held: where standard error is the journal, each line goes to the journal's own
// socket, so that its entries can carry fields; the stream stays for a journal that is gone.
// A line the socket refuses goes to standard error, after one line that says why, said again
// only once the socket took lines in between.
bool toJournal(const std::string& line) {
    static Journal* const journal = Journal::isJournalStream(STDERR_FILENO) ? new Journal : nullptr;
    static bool refused = false;
    if (journal == nullptr) {
        return false;
    }
    if (journal->send(std::string_view(line).substr(0, line.size() - 1), Journal::Priority::Info)) {
        refused = false;
        return true;
    }
    if (!refused) {
        refused = true;
        if (StandardStream* stream = errorOutput().stream.get()) {
            stream->writeLine(SystemLog::line(
                TextFormat::format("The journal's socket %s takes no lines (%s); they go to "
                                   "standard error, without their fields",
                                   journal->path().c_str(), std::strerror(journal->error()))));
        }
    }
    return false;
}

void flushAtExit() {
    std::lock_guard lock(logMutex);
    if (StandardStream* stream = errorOutput().stream.get()) {
        stream->flush();
    }
}

} // namespace

void SystemLog::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // Most messages fit a line: those are printed once, on the stack.
    char line[256];
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof line) {
        write(std::string_view(line, static_cast<size_t>(length)));
    } else if (char* message = nullptr; length >= 0 && vasprintf(&message, format, again) >= 0) {
        write(std::string_view(message, static_cast<size_t>(length)));
        std::free(message);
    }
    va_end(again);
}

std::string SystemLog::printable(std::string_view message) {
    // Plain printable ASCII, as most messages are, is written as it is.
    if (message.size() <= longestMessage &&
        std::all_of(message.begin(), message.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
        return std::string(message);
    }
    std::string_view text = message;
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    std::string out;
    size_t i = 0;
    std::string escaped;
    while (i < text.size()) {
        // The next character as written, and how many bytes of the message it takes.
        bool control = false;
        size_t taken = nextCharacter(text.substr(i), control);
        std::string_view written;
        if (text[i] == '\n') {
            // A further line never starts like one of ours: it is indented.
            written = "\n\t";
            taken = i + 1 < text.size() && text[i + 1] == '\t' ? 2 : 1;
        } else if (control && text[i] != '\t') {
            // Control characters and bytes that are not UTF-8, so that the line is.
            escaped = hexBytes(text.substr(i, taken));
            written = escaped;
        } else {
            written = text.substr(i, taken);
        }
        if (out.size() + written.size() > longestMessage) {
            break;
        }
        out += written;
        i += taken;
    }
    if (i < text.size()) {
        out += TextCut::marker(message.size() - i);
    }
    return out;
}

std::string SystemLog::line(std::string_view printableMessage) {
    std::string line = prefix();
    line.append(printableMessage);
    line.push_back('\n');
    return line;
}

void SystemLog::write(std::string_view message) {
    static const bool toSyslog = [] {
        bool available = !Journal::isJournalStream(STDERR_FILENO) && syslogAvailable();
        if (available) {
            // syslog's own tag would be argv[0] as given.
            openlog(programName().c_str(), 0, LOG_USER);
        }
        return available;
    }();
    std::string text = printable(message);
    std::string line = SystemLog::line(text);
    Observer observe;
    {
        std::lock_guard lock(logMutex);
        ErrorOutput& error = errorOutput();
        if (error.stream && !(quietTerminal && error.terminal && toSyslog) && !toJournal(line)) {
            error.stream->writeLine(line);
        }
        if (toSyslog) {
            syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
        }
        observe = observer;
    }
    // Outside the lock: an observer may log in turn.
    if (observe) {
        observe(std::string(message));
    }
}

void SystemLog::setQuietTerminal(bool quiet) {
    std::lock_guard lock(logMutex);
    quietTerminal = quiet;
}

void SystemLog::setObserver(Observer newObserver) {
    std::lock_guard lock(logMutex);
    observer = std::move(newObserver);
}
