#pragma once

#include <cstdarg>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>


namespace quillora::foundation {

enum class LogLevel { Debug, Info, Warning, Error, Critical };

// Writes one finished record to the log file ("%Y-%m-%d %H:%M:%S,mmm [LEVEL] message"), flushed at
// once; one record at a time (the sink's own lock). Before setup_logging, records go to standard
// error. Never throws. Any thread, with or without locks held: it takes none of the caller's.
void write_log_record(LogLevel level, std::string_view logger_name, std::string_view message);

// A named logger with printf-style calls checked by the compiler: log.info("Saved %s (%d bytes)",
// path.c_str(), n). Logging never fails the caller.
class Logger {
public:
    explicit constexpr Logger(const char* name) : name_(name) {}

    void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void critical(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

    // An error record followed by the report of the exception being handled (call inside a catch).
    void exception(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

    const char* name() const { return name_; }

private:
    void emit(LogLevel level, const char* fmt, va_list args) const __attribute__((format(printf, 3, 0)));

    const char* name_;
};

// The system's logger "quillora"; the WebDAV copy uses "quillora.cloud", the HTTP service "backend".
inline constexpr Logger _log{"quillora"};

// Opens the log file for appending (UTF-8, flushed per record) and makes it the sink of every
// logger. False when the file cannot be opened. It and log_file_path take the set-up lock briefly.
bool setup_logging(const std::filesystem::path& log_file);

// The log file in use (empty before setup_logging).
std::filesystem::path log_file_path();

// The type and message of an exception, as a report's last line ("std::runtime_error: boom").
std::string describe_exception(const std::exception_ptr& e);

// The failure's own text: what() of a std::exception, else "unknown failure". Never throws but
// std::bad_alloc.
std::string exception_message(const std::exception_ptr& e);

}  // namespace quillora::foundation
