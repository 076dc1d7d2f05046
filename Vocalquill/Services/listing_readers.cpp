/*
 * Turns JSON text from a model hub, model providers and a dictionary file into plain vectors. Each
 * reader parses with readJson, checks the outer shape, then walks the entries and copies out the
 * members it needs. A wrong outer shape gives up the whole result, while an object with missing or
 * mistyped members is skipped alone. The helpers return pointers into the parsed document, so they
 * hold only while the reader's local document lives.
 */
#include "Vocalquill/Services/listing_readers.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "Vocalquill/Platform/Common/json_document.hpp"

namespace vqapp {
namespace {

using nlohmann::json;

// The list under `member` when the body is an object holding a list of objects there.
const json* objectList(const json& root, const char* member) {
  if (!root.is_object()) return nullptr;
  auto it = root.find(member);
  if (it == root.end() || !it->is_array()) return nullptr;
  // One element that is not an object rejects the whole list, so callers may call find on each
  // entry without checking it again.
  for (const auto& element : *it) {
    if (!element.is_object()) return nullptr;
  }
  return &*it;
}

// The member `name` of an object when it is a text.
const std::string* textMember(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The parser keeps 7, -7 and 7.0 as three different number kinds, so each is range-checked in its
// own type. 7 and 7.0 both give 7; -7, 2.5 and 4294967296 give nothing.
std::optional<std::uint32_t> exactUInt32(const json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The range is tested before the cast, because casting a double outside the target's range is
    // undefined.
    if (d >= 0 && d <= std::numeric_limits<std::uint32_t>::max() &&
        d == static_cast<double>(static_cast<std::uint32_t>(d))) {
      return static_cast<std::uint32_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<HubFile>> readHubListing(std::string_view body) {
  auto entries = readJson(body);
  if (!entries || !entries->is_array()) return std::nullopt;
  std::vector<HubFile> files;
  for (const auto& entry : *entries) {
    // Unlike objectList, a stray non-object here costs only itself.
    if (!entry.is_object()) continue;
    const std::string* type = textMember(entry, "type");
    const std::string* path = textMember(entry, "path");
    if (type == nullptr || *type != "file" || path == nullptr) continue;
    auto size = entry.find("size");
    files.push_back({*path, size != entry.end() && size->is_number_unsigned()
                                ? size->get<std::uint64_t>()
                                : 0});
  }
  return files;
}

std::vector<std::string> readGeminiModelNames(std::string_view body) {
  auto root = readJson(body);
  const json* models = root ? objectList(*root, "models") : nullptr;
  if (models == nullptr) return {};
  std::vector<std::string> names;
  for (const auto& entry : *models) {
    const std::string* name = textMember(entry, "name");
    auto methods = entry.find("supportedGenerationMethods");
    if (name == nullptr) continue;
    if (methods == entry.end() || !methods->is_array()) continue;
    // This check must come before the search below, which dereferences get_ptr, and that is null
    // for an element that is not a string. An empty list passes here but fails the search.
    bool allTexts =
        std::all_of(methods->begin(), methods->end(), [](const json& m) { return m.is_string(); });
    if (!allTexts) continue;
    bool generates = std::any_of(methods->begin(), methods->end(), [](const json& m) {
      return *m.get_ptr<const std::string*>() == "generateContent";
    });
    if (!generates) continue;
    constexpr std::string_view kPrefix = "models/";
    names.push_back(name->starts_with(kPrefix) ? name->substr(kPrefix.size()) : *name);
  }
  return names;
}

std::optional<std::vector<std::string>> readModelIds(std::string_view body) {
  auto root = readJson(body);
  const json* data = root ? objectList(*root, "data") : nullptr;
  // An unusable body gives nothing, while a valid but empty "data" list gives an empty vector, so
  // the caller can tell the two apart.
  if (data == nullptr) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& entry : *data) {
    if (const std::string* id = textMember(entry, "id")) ids.push_back(*id);
  }
  return ids;
}

std::vector<ScannedTerm> readScannedTermsText(std::string_view text) {
  auto root = readJson(text);
  if (!root || !root->is_object()) return {};
  auto entries = root->find("entries");
  if (entries == root->end() || !entries->is_array()) return {};
  // Checked in a pass of its own, so a malformed list yields no rows at all instead of those
  // before the bad entry.
  for (const auto& entry : *entries) {
    if (!entry.is_object()) return {};
  }
  std::vector<ScannedTerm> rows;
  for (const auto& entry : *entries) {
    const std::string* term = textMember(entry, "term");
    const std::string* source = textMember(entry, "source");
    auto count = entry.find("count");
    if (term == nullptr || source == nullptr || count == entry.end()) continue;
    auto n = exactUInt32(*count);
    if (!n) continue;
    rows.push_back({*term, *source, *n});
  }
  return rows;
}

}  // namespace vqapp
