/*
 * The one-argument form reads errno on entry, so call it before anything else can overwrite errno.
 */
#include "engine/common/errno_error.h"

#include <cerrno>
#include <system_error>

namespace quillora::common {

void throw_errno(const std::string& what) { throw_errno(errno, what); }

void throw_errno(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

}  // namespace quillora::common
