#pragma once

// Strict JSON reading into a small tree of our own. Unlike a map-backed document, the tree keeps
// object members in their order with every duplicate name, and numbers with their exact kind,
// so readers can refuse what a lenient parser would silently resolve.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/shared-types/result.hpp"

namespace vq::text::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

// "null", "boolean", "unsigned integer", ... for error messages.
const char* kind_name(Kind kind);

struct Member;

class Value {
 public:
  Value();  // null; defined out of line, where Member is complete (clang needs it)

  static Value null();
  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t u);
  static Value signed_integer(std::int64_t i);  // what the reader makes of "-…" integers
  static Value floating(double d, std::string text);
  static Value string(std::string s);
  static Value array();
  static Value object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_number() const {
    return kind_ == Kind::Unsigned || kind_ == Kind::Signed || kind_ == Kind::Float;
  }

  // Typed views: nullopt / nullptr when the value is of another kind. No conversion between
  // kinds happens except where named: as_i64 accepts an unsigned integer that fits, as_double
  // accepts every number.
  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<double> as_double() const;
  const std::string* as_string() const;
  std::string* as_string();  // for moving a text out rather than copying it
  const std::vector<Value>* as_array() const;
  const std::vector<Member>* as_object() const;

  // The number as written in the text, for floats (integers print exactly anyway).
  const std::string& number_text() const { return text_; }

  // Object members, in document order. All return nothing when this is not an object.
  // `find` gives the first member of that name; `find_all` gives every one of them.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  // The last member of that name: how a map-backed document would resolve duplicates.
  const Value* find_last(std::string_view name) const;
  std::vector<const Value*> find_all(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  // The first member name that occurs more than once, if any.
  std::optional<std::string> first_duplicate_name() const;

  // Building (used by the reader; handy in tests).
  std::vector<Value>& items() { return items_; }
  std::vector<Member>& members() { return members_; }

  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::uint64_t u64_ = 0;
  std::int64_t i64_ = 0;
  double double_ = 0;
  std::string text_;  // string value, or the text of a float
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string name;
  Value value;
  bool operator==(const Member&) const = default;
};

struct ParseOptions {
  // Deeper documents are refused; it also bounds the recursion of the tree's destructor.
  std::size_t max_depth = 512;
};

// Reads one JSON text. Refuses a leading byte-order mark, anything but white space after the
// value, invalid UTF-8, comments and nesting beyond `max_depth`. Never throws; the error is the
// reader's message with its position.
Result<Value, std::string> parse(std::string_view text, const ParseOptions& options = {});
Result<Value, std::string> parse(std::span<const std::uint8_t> bytes,
                                 const ParseOptions& options = {});

// Reading a document from outside in memory proportional to what the reader keeps, not to the
// document's size or shape. A Keep says, for one place of the document, what of the value found
// there goes into the tree `parse` returns; everything else is read past (and checked, as the
// whole text always is), never stored.
struct KeptMember;
class Keep {
 public:
  using Each = std::function<void(std::size_t index, Value element)>;

  // A string, number, boolean or null, kept whole. An object or array found here is kept empty,
  // with its kind, so that the reader can refuse it as of the wrong type.
  static Keep scalar();
  // An object of which only the named members are kept, each as its Keep says (a name may come
  // more than once: every occurrence is kept). Anything else found here is kept as scalar().
  static Keep object(std::vector<KeptMember> members);
  // An array whose elements, kept as `element` says, are handed one by one to `each` as soon as
  // each ends, and then dropped: the tree holds the array empty. Anything else found here is
  // kept as scalar().
  static Keep list(Keep element, Each each);
  // The whole value, as parse() without a Keep reads it.
  static const Keep& everything();

 private:
  friend class KeepingBuilder;
  enum class Kind : std::uint8_t { Everything, Scalar, Object, List };
  explicit Keep(Kind kind);  // out of line, where KeptMember is complete (clang needs it)
  const Keep* member(std::string_view name) const;

  Kind kind_;
  std::vector<KeptMember> members_;
  std::shared_ptr<const Keep> element_;
  Each each_;
};

struct KeptMember {
  std::string name;
  Keep keep;
};

// Reads one JSON text as parse() above does, keeping only what `keep` names.
Result<Value, std::string> parse(std::string_view text, const Keep& keep,
                                 const ParseOptions& options = {});

// Reading typed records. A record names some members of an object: members it does not name
// are skipped, a named member may occur only once, and a null counts as an absent optional
// field. The messages name the field so a caller can pass them on as they are.

// The optional field `name` of `object`: nullptr when missing or null; an error when `object`
// is not an object or names the field more than once.
Result<const Value*, std::string> optional_field(const Value& object, std::string_view name);

// The required field `name`: an error when missing (a null is returned as it is, for the
// caller's type check to refuse).
Result<const Value*, std::string> required_field(const Value& object, std::string_view name);

// Exact-type views with a uniform message ("`code`: expected string, found number").
Result<std::string, std::string> expect_string(const Value& v, std::string_view what);
Result<std::uint64_t, std::string> expect_u64(const Value& v, std::string_view what);
Result<bool, std::string> expect_bool(const Value& v, std::string_view what);
Result<const std::vector<Value>*, std::string> expect_array(const Value& v, std::string_view what);
Result<const Value*, std::string> expect_object(const Value& v, std::string_view what);

// String fields: an absent (or null) optional one is nothing; a present one must be a string.
Result<std::optional<std::string>, std::string> optional_string(const Value& object,
                                                                std::string_view name);
Result<std::string, std::string> required_string(const Value& object, std::string_view name);
// optional_string, the text moved out of `object` instead of copied: a list element's text of
// megabytes is read while the parser still holds the answer's bytes.
Result<std::optional<std::string>, std::string> take_optional_string(Value& object,
                                                                     std::string_view name);

// The optional array field `name`, each element read by `read` (a function from a Value to a
// Result<T, std::string>); an element's error is prefixed with "name[i]: ".
template <class Read, class T = std::remove_cvref_t<
                          decltype(std::declval<Read&>()(std::declval<const Value&>()).value())>>
Result<std::optional<std::vector<T>>, std::string> optional_list(const Value& object,
                                                                 std::string_view name, Read read) {
  auto field = optional_field(object, name);
  if (!field.ok()) return Err(std::move(field).error());
  if (!field.value()) return std::optional<std::vector<T>>();
  auto list = expect_array(*field.value(), name);
  if (!list.ok()) return Err(std::move(list).error());
  std::vector<T> items;
  for (std::size_t i = 0; i < list.value()->size(); ++i) {
    auto item = read((*list.value())[i]);
    if (!item.ok()) {
      return Err(std::string(name) + "[" + std::to_string(i) + "]: " + std::move(item).error());
    }
    items.push_back(std::move(item).value());
  }
  return std::optional<std::vector<T>>(std::move(items));
}

}  // namespace vq::text::json
