/*
 * Passes the line on unchanged; log_line does all the work.
 */
#include "ffi/vocalquill-ffi/stderr_line.hpp"

#include "core/shared-types/core_log.hpp"

namespace vq::ffi {

void write_stderr_line(std::string_view line) { log_line(line); }

}  // namespace vq::ffi
