#pragma once

#include <string>

namespace quillora::recap {

// The chat model's instructions for a recap: the opening, the paragraph on speaker labels (with or
// without them) and the section and fidelity rules, each line ending with a line feed.
std::string _build_system_prompt(bool has_speaker_labels);

}  // namespace quillora::recap
