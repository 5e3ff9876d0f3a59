#pragma once

#include <string>
#include <string_view>

namespace quillora::controller {

// The one line shown for a session in the archive list: the first line with text (not a "---"
// heading) after the first heading that names "BREVE" or "BRIEF" in any case, with "*", "#" and
// spaces removed from its ends, at most 200 characters; "" when there is none.
std::string _summary(std::string_view recap);

// The recap's short version for an e-mail: the lines under the first "---" heading that names
// "EMAIL" in any case, up to the next "---" line, trimmed as a whole; "" when there is none.
std::string _email_section(std::string_view recap);

}  // namespace quillora::controller
