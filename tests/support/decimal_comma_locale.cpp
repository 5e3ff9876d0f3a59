#include "tests/support/decimal_comma_locale.h"

#include <clocale>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/common/process.h"
#include "engine/common/scratch_dir.h"

namespace quillora::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOCALE_NAME = "it_IT.UTF-8";

// The folder that holds the generated locale, made once per build folder: each process that finds it
// missing generates it beside it and moves it into place, so concurrent tests never see half of it.
fs::path generated_locales() {
    const fs::path folder = fs::path(QUILLORA_BINARY_DIR) / "test-locales";
    if (fs::exists(folder / LOCALE_NAME / "LC_NUMERIC")) return folder;
    fs::create_directories(folder);
    common::ScratchDir scratch(folder, ".generating-");
    common::SpawnOptions localedef;
    localedef.argv = {"localedef", "-i", "it_IT", "-f", "UTF-8", (scratch / LOCALE_NAME).string()};
    localedef.stdout_mode = localedef.stderr_mode = common::StreamMode::Pipe;
    const common::RunResult run = common::run_process(localedef, std::chrono::seconds(120));
    if (!fs::exists(scratch / LOCALE_NAME / "LC_NUMERIC"))
        throw std::runtime_error("localedef could not generate " + std::string(LOCALE_NAME) + " (is the locales "
                                 "package installed?): " + run.error + run.err);
    std::error_code ec;
    fs::rename(scratch / LOCALE_NAME, folder / LOCALE_NAME, ec);  // another process may have been first
    return folder;
}

}  // namespace

DecimalCommaLocale::DecimalCommaLocale()
    : locpath_(std::make_unique<ScopedEnv>("LOCPATH", generated_locales().c_str())),
      lc_all_(std::make_unique<ScopedEnv>("LC_ALL", LOCALE_NAME)) {
    if (!std::setlocale(LC_ALL, "")) throw std::runtime_error(std::string("cannot set the locale ") + LOCALE_NAME);
    if (std::string(std::localeconv()->decimal_point) != ",")
        throw std::runtime_error(std::string("the locale ") + LOCALE_NAME + " has no decimal comma");
}

DecimalCommaLocale::~DecimalCommaLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace quillora::testing
