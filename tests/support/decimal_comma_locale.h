#pragma once

#include <filesystem>
#include <memory>

#include "tests/support/temp_dir.h"

namespace quillora::testing {

// Puts this process in an Italian UTF-8 locale (decimal comma) the way the window's toolkit does at
// start: LC_ALL in the environment, then setlocale(LC_ALL, ""). The locale is generated with
// localedef into the build folder once (LOCPATH points there), so the machine is not changed.
// Throws std::runtime_error when it cannot be generated or set. Puts the "C" locale back when it goes.
class DecimalCommaLocale {
public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

private:
    std::unique_ptr<ScopedEnv> locpath_;
    std::unique_ptr<ScopedEnv> lc_all_;
};

}  // namespace quillora::testing
