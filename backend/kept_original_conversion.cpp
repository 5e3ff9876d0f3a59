#include "backend/kept_original_conversion.h"

#include <optional>
#include <system_error>

#include "backend/backend_log.h"
#include "backend/recording_storage.h"
#include "engine/common/in_use_mark.h"
#include "engine/common/kept_original.h"

namespace quillora::backend {

namespace fs = std::filesystem;

bool ensure_session_wav(const fs::path& recordings_dir, const std::string& ts) {
    const fs::path wav = recordings_dir / ("call_" + ts + ".wav");
    const fs::path original = common::kept_original_path(recordings_dir, ts);
    if (fs::exists(wav)) return true;
    if (!fs::exists(original)) return false;
    std::optional<common::InUseMark> converting;
    try {
        converting.emplace(original);  // waits for a conversion of it under way
    } catch (const std::system_error&) {
        return fs::exists(wav);  // gone meanwhile: converted, or deleted
    }
    // Whoever held it may have converted it meanwhile.
    if (fs::exists(wav)) return true;
    if (!fs::exists(original)) return false;
    backend_log.info("Converting the kept original %s again", original.filename().c_str());
    _convert_original_audio(recordings_dir, ts);
    return true;
}

}  // namespace quillora::backend
