/*
 * Writes printf-style records to the log file, or to standard error until that file is open. A
 * Logger method formats its arguments and passes the text to write_log_record, which finds the
 * logger through an atomic pointer and so needs no set-up lock. setup_logging builds the file
 * logger under setup_mutex and publishes that pointer last. Failures while formatting or writing
 * are swallowed, and the record is then lost, so that a log call does not break its caller. Two
 * further functions turn a caught exception into text for reports and messages.
 */
#include "engine/foundation/log.h"

#include "engine/common/advisory_lock.h"
#include "engine/common/strprintf.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace quillora::foundation {

namespace {

// "2024-05-01 12:00:00,123 [INFO] message": local time with milliseconds, the level, the message; the
// logger name never shows.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const auto since_epoch = msg.time.time_since_epoch();
        const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
        // The remainder is the part below the second: 1714564800123 gives 123, printed as ",123".
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
        std::tm local{};
        localtime_r(&seconds, &local);
        char stamp[48];
        const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        // strftime leaves n at 19 for a four-digit year, so this part is written over its NUL and
        // fits easily.
        std::snprintf(stamp + n, sizeof stamp - n, ",%03d [", static_cast<int>(millis));
        dest.append(stamp, stamp + std::strlen(stamp));
        const std::string_view level = level_name(msg.level);
        dest.append(level.data(), level.data() + level.size());
        dest.push_back(']');
        dest.push_back(' ');
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }
    // spdlog asks for a clone when it needs another formatter; this one has no state, so a new
    // object is as good as a copy.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }

private:
    static std::string_view level_name(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
            case spdlog::level::debug: return "DEBUG";
            case spdlog::level::info: return "INFO";
            case spdlog::level::warn: return "WARNING";
            case spdlog::level::err: return "ERROR";
            default: return "CRITICAL";
        }
    }
};

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return spdlog::level::debug;
        case LogLevel::Info: return spdlog::level::info;
        case LogLevel::Warning: return spdlog::level::warn;
        case LogLevel::Error: return spdlog::level::err;
        case LogLevel::Critical: return spdlog::level::critical;
    }
    // Reached only by a value that matches no case; a level added to LogLevel without one would be
    // written as CRITICAL.
    return spdlog::level::critical;
}

// Guards file_logger and active_log_file; log calls do not take it.
std::mutex setup_mutex;
std::shared_ptr<spdlog::logger> file_logger;            // lives for the process
// A plain pointer that owns nothing: file_logger keeps the object alive, so it must be set first.
std::atomic<spdlog::logger*> active_logger{nullptr};
std::filesystem::path active_log_file;

// Until the log file is open, records go to standard error in the same format.
spdlog::logger& stderr_logger() {
    // Built on first use, once even when several threads arrive together.
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        sink->set_formatter(std::make_unique<LineFormatter>());
        auto l = std::make_shared<spdlog::logger>("quillora", sink);
        // spdlog starts a logger at info level, which would drop debug records.
        l->set_level(spdlog::level::debug);
        l->flush_on(spdlog::level::debug);
        return l;
    }();
    return *logger;
}

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its answer with malloc, hence std::free. When it fails, the raw
    // type name is used.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? readable.get() : name;
}

}  // namespace

void write_log_record(LogLevel level, std::string_view /*logger_name*/, std::string_view message) {
    try {
        // Pairs with the release store in setup_logging: a thread that sees the pointer also sees
        // the finished logger behind it.
        spdlog::logger* logger = active_logger.load(std::memory_order_acquire);
        (logger ? *logger : stderr_logger()).log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    } catch (...) {
    }
}

namespace {

void warn_once_locks_not_offered(const std::string& path) {
    static std::atomic<bool> warned{false};
    // exchange answers the old value, so only the first caller in the process warns; later paths
    // are not reported.
    if (!warned.exchange(true))
        _log.warning("File locks are not available on this file system (%s): going on without them", path.c_str());
}

}  // namespace

bool setup_logging(const std::filesystem::path& log_file) {
    common::set_locks_not_offered_notice(&warn_once_locks_not_offered);
    std::lock_guard lock(setup_mutex);
    try {
        // false means append, keeping earlier records. Opening comes before the shared variables
        // are touched, so when it throws, records go on to where they went before.
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file.string(), false);
        sink->set_formatter(std::make_unique<LineFormatter>());
        auto logger = std::make_shared<spdlog::logger>("quillora", sink);
        logger->set_level(spdlog::level::debug);
        // trace is the lowest level, so each record is flushed whatever its own level.
        logger->flush_on(spdlog::level::trace);
        // The same sink serves every spdlog user in the process.
        spdlog::set_default_logger(logger);
        file_logger = logger;
        active_log_file = log_file;
        active_logger.store(logger.get(), std::memory_order_release);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Quillora: cannot open the log file %s: %s\n", log_file.c_str(), e.what());
        return false;
    }
}

std::filesystem::path log_file_path() {
    // The path is copied out under the lock, as setup_logging may be assigning it.
    std::lock_guard lock(setup_mutex);
    return active_log_file;
}

std::string describe_exception(const std::exception_ptr& e) {
    if (!e) return "no exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        // typeid looks through the reference to the object's real type, so a std::runtime_error is
        // named as such and not as std::exception.
        return demangle(typeid(ex).name()) + ": " + ex.what();
    } catch (...) {
        // Also names what is not a std::exception: throw 42 is reported as "int: (no message)".
        const std::type_info* type = abi::__cxa_current_exception_type();
        return (type ? demangle(type->name()) : std::string("unknown exception")) + ": (no message)";
    }
}

std::string exception_message(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
    }
    return "unknown failure";
}

// Lets no exception out, so the entry methods below always reach their va_end.
void Logger::emit(LogLevel level, const char* fmt, va_list args) const {
    try {
        write_log_record(level, name_, common::vstrprintf(fmt, args));
    } catch (...) {
    }
}

// A "..." cannot be passed on to another function, so each level needs a body of its own that
// opens the va_list.
#define QUILLORA_LOGGER_ENTRY(method, level)              \
    void Logger::method(const char* fmt, ...) const {     \
        va_list args;                                     \
        va_start(args, fmt);                              \
        emit(level, fmt, args);                           \
        va_end(args);                                     \
    }
QUILLORA_LOGGER_ENTRY(debug, LogLevel::Debug)
QUILLORA_LOGGER_ENTRY(info, LogLevel::Info)
QUILLORA_LOGGER_ENTRY(warning, LogLevel::Warning)
QUILLORA_LOGGER_ENTRY(error, LogLevel::Error)
QUILLORA_LOGGER_ENTRY(critical, LogLevel::Critical)
#undef QUILLORA_LOGGER_ENTRY

void Logger::exception(const char* fmt, ...) const {
    // Stays empty when formatting fails; the exception's report is still written.
    std::string message;
    va_list args;
    va_start(args, fmt);
    try {
        message = common::vstrprintf(fmt, args);
    } catch (...) {
    }
    // Outside the try, so it runs whether or not formatting threw.
    va_end(args);
    try {
        // An exception caught above is already finished with, so current_exception is again the
        // one the caller is handling, or "no exception" outside a catch.
        write_log_record(LogLevel::Error, name_, message + "\n" + describe_exception(std::current_exception()));
    } catch (...) {
    }
}

}  // namespace quillora::foundation
