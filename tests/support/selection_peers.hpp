#pragma once

// Starting selection_peer (tests/Vocalquill/Services/selection_peer.cpp), the other X client of
// the clipboard tests, in a folder of its own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace vq::test {

// Runs `program` (the peer's path) with `args` (its part first) and `--out folder`, in `env`;
// returns once it reports ready (a failed test otherwise). Its standard error goes to
// `folder`.log.
std::unique_ptr<ChildProcess> startSelectionPeer(const std::string& program,
                                                 const std::filesystem::path& folder,
                                                 std::vector<std::string> args,
                                                 const std::vector<std::string>& env);

}  // namespace vq::test
