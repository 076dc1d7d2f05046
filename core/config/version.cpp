/*
 * Supplies the version text that the core reports for itself.
 */
#include "core/config/version.hpp"

namespace vq::config {

std::string version() { return "0.1.0"; }

}  // namespace vq::config
