#pragma once

#include <array>
#include <string_view>

namespace quillora::recap {

// The chat models the settings offer for the recap, in the order they are listed.
inline constexpr std::array<std::string_view, 9> GPT_MODELS = {
    "gpt-5.6-sol", "gpt-5.6-luna", "gpt-5.6-terra", "gpt-5.5", "gpt-5.4",
    "gpt-5.1",     "gpt-5",        "gpt-4o",        "gpt-4o-mini",
};

inline constexpr std::string_view DEFAULT_GPT_MODEL = GPT_MODELS[0];

}  // namespace quillora::recap
