#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quillora::backend {

// Answers status with body as JSON. Text that is not valid UTF-8 (a file name, say) is sent with
// replacement characters rather than failing the answer.
inline void answer_json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "application/json");
}

inline void answer_error(httplib::Response& res, int status, const std::string& text) {
    answer_json(res, status, {{"error", text}});
}

}  // namespace quillora::backend
