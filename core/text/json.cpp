/*
 * Reads strict JSON text into a tree of Value nodes and gives typed access to it. parse refuses a
 * byte-order mark and raw NUL bytes, then runs the nlohmann event parser, whose events
 * KeepingBuilder turns into nodes. A Keep tree walks along with the input and selects what is
 * stored; the rest is still checked for syntax and depth but builds no nodes. Repeated member
 * names are stored as they come, so that the field helpers can report them. Failures, from syntax
 * errors to wrong kinds, come back as text in a Result.
 */
#include "core/text/json.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "core/text/utf8.hpp"

namespace vq::text::json {

// These words end up in error messages after "found", as in "expected object, found array".
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Unsigned:
      return "unsigned integer";
    case Kind::Signed:
      return "signed integer";
    case Kind::Float:
      return "floating-point number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "unknown";
}

Value::Value() = default;
// Relies on a default-constructed Value being null, so the member defaults must keep describing
// that kind.
Value Value::null() { return Value(); }

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::unsigned_integer(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::Unsigned;
  v.u64_ = u;
  return v;
}

Value Value::signed_integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Signed;
  v.i64_ = i;
  return v;
}

// The number's text goes into text_, the field that strings use too, which is why as_string checks
// the kind before handing it out.
Value Value::floating(double d, std::string text) {
  Value v;
  v.kind_ = Kind::Float;
  v.double_ = d;
  v.text_ = std::move(text);
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

Value Value::array() {
  Value v;
  v.kind_ = Kind::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

std::optional<bool> Value::as_bool() const {
  if (kind_ != Kind::Bool) return std::nullopt;
  return bool_;
}

// A value of kind Signed is refused even when it is not negative: signed_integer(5) gives nullopt
// here, though as_i64 accepts it.
std::optional<std::uint64_t> Value::as_u64() const {
  if (kind_ != Kind::Unsigned) return std::nullopt;
  return u64_;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (kind_ == Kind::Signed) return i64_;
  // The bound keeps the cast from wrapping: 9223372036854775807 converts, while
  // 9223372036854775808 gives nullopt.
  if (kind_ == Kind::Unsigned && u64_ <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(u64_);
  }
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 comes out as 9007199254740992.
std::optional<double> Value::as_double() const {
  switch (kind_) {
    case Kind::Unsigned:
      return static_cast<double>(u64_);
    case Kind::Signed:
      return static_cast<double>(i64_);
    case Kind::Float:
      return double_;
    default:
      return std::nullopt;
  }
}

const std::string* Value::as_string() const { return kind_ == Kind::String ? &text_ : nullptr; }
std::string* Value::as_string() { return kind_ == Kind::String ? &text_ : nullptr; }

const std::vector<Value>* Value::as_array() const {
  return kind_ == Kind::Array ? &items_ : nullptr;
}

const std::vector<Member>* Value::as_object() const {
  return kind_ == Kind::Object ? &members_ : nullptr;
}

// With repeated names the first member wins; find_last gives the other end. The pointer leads into
// members_, so adding members may leave it dangling.
const Value* Value::find(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const Member& m : members_) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

Value* Value::find(std::string_view name) {
  // Shares the const search. Casting const away is allowed because this overload runs on a
  // non-const object.
  return const_cast<Value*>(std::as_const(*this).find(name));
}

const Value* Value::find_last(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

std::vector<const Value*> Value::find_all(std::string_view name) const {
  std::vector<const Value*> found;
  if (kind_ != Kind::Object) return found;
  for (const Member& m : members_) {
    if (m.name == name) found.push_back(&m.value);
  }
  return found;
}

std::size_t Value::count(std::string_view name) const {
  std::size_t n = 0;
  if (kind_ != Kind::Object) return n;
  for (const Member& m : members_) {
    if (m.name == name) ++n;
  }
  return n;
}

// Reports the name whose second appearance comes earliest: for members a, b, b, a the answer is
// "b", found at i = 2 and j = 1.
std::optional<std::string> Value::first_duplicate_name() const {
  if (kind_ != Kind::Object) return std::nullopt;
  // Objects in answers and settings are small; quadratic is cheaper than a set here.
  for (std::size_t i = 1; i < members_.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (members_[j].name == members_[i].name) return members_[i].name;
    }
  }
  return std::nullopt;
}

// Kinds must agree first, so unsigned 1 differs from signed 1. Floats compare by number and not by
// text, so 1.0 equals 1.00. Arrays and objects compare position by position, which makes member
// order count.
bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return bool_ == other.bool_;
    case Kind::Unsigned:
      return u64_ == other.u64_;
    case Kind::Signed:
      return i64_ == other.i64_;
    case Kind::Float:
      return double_ == other.double_;
    case Kind::String:
      return text_ == other.text_;
    case Kind::Array:
      return items_ == other.items_;
    case Kind::Object:
      return members_ == other.members_;
  }
  return false;
}

Keep::Keep(Kind kind) : kind_(kind) {}

Keep Keep::scalar() { return Keep(Kind::Scalar); }

Keep Keep::object(std::vector<KeptMember> members) {
  Keep k(Kind::Object);
  k.members_ = std::move(members);
  return k;
}

// Elements of such a list go to `each` one by one and are not stored, so the list itself stays
// empty in the result. The calls happen during parsing: a syntax error further on still fails the
// parse after earlier elements were delivered.
Keep Keep::list(Keep element, Each each) {
  Keep k(Kind::List);
  k.element_ = std::make_shared<const Keep>(std::move(element));
  k.each_ = std::move(each);
  return k;
}

const Keep& Keep::everything() {
  // Allocated once and not deleted, so the reference stays valid even while static objects are
  // destroyed at exit.
  static const Keep* all = new Keep(Kind::Everything);
  return *all;
}

// The Keep for a member's value, or nullptr when the member is to be read past. Everything answers
// with itself and so spreads to all levels below.
const Keep* Keep::member(std::string_view name) const {
  if (kind_ == Kind::Everything) return this;
  for (const KeptMember& m : members_) {
    if (m.name == name) return &m.keep;
  }
  return nullptr;
}

// Receives the parser's events and builds the tree of what is kept. The parser itself keeps its
// own state on the heap, and open containers live on `open_`, so nothing here recurses with the
// input; a container that is read past only counts its depth.
class KeepingBuilder {
 public:
  // The root Keep is held by reference and must outlive the builder.
  KeepingBuilder(const Keep& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return scalar(Value::null()); }
  bool boolean(bool b) { return scalar(Value::boolean(b)); }
  bool number_integer(std::int64_t i) { return scalar(Value::signed_integer(i)); }
  bool number_unsigned(std::uint64_t u) { return scalar(Value::unsigned_integer(u)); }
  bool number_float(double d, const std::string& text) {
    if (skipped_ > 0 || place() == nullptr) return true;  // the text is not copied for nothing
    return scalar(Value::floating(d, text));
  }
  bool string(std::string& s) {
    if (skipped_ > 0 || place() == nullptr) return true;
    // The parser hands over its own buffer, so a kept string is moved out instead of copied.
    return scalar(Value::string(std::move(s)));
  }
  // Part of the event interface the parser expects; returning false from an event stops the parse.
  bool binary(nlohmann::json::binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool key(std::string& name) {
    if (skipped_ > 0) return true;
    Open& top = open_.back();
    // Remembered until the member's value arrives, when place() reads it. nullptr makes that
    // value, scalar or container, be read past.
    top.child = top.keep->member(name);
    if (top.child != nullptr) top.key = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep position and reason.
    if (!what.empty() && what.front() == '[') {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // The message may quote the offending bytes, which need not be valid UTF-8.
    error_ = sanitize(what);
    return false;
  }

  const std::string& error() const { return error_; }
  // Moves the tree out, so it is meant for one call after a successful parse.
  Value take_root() { return std::move(root_value_); }

 private:
  using KeepKind = Keep::Kind;

  // A kept container whose end has not been read yet; `value` grows as its children finish.
  struct Open {
    Value value;
    const Keep* keep;             // what this container's members or elements are kept by
    const Keep* child = nullptr;  // objects: the Keep of the member whose value comes next
    std::string key;              // objects: that member's name
    std::size_t index = 0;        // lists: the next element's index
  };

  // The Keep of the value that comes next, or nullptr when it is read past.
  const Keep* place() const {
    // Nothing is open yet, so the next value is the document itself.
    if (open_.empty()) return &root_;
    const Open& top = open_.back();
    if (top.keep->kind_ == KeepKind::Everything) return top.keep;
    return top.value.kind() == Kind::Array ? top.keep->element_.get() : top.child;
  }

  // The kind wanted by the Keep is not checked: a number where an object was expected is stored,
  // and the reader then reports the wrong kind. skipped_ is tested first because place() knows
  // only the innermost kept container.
  bool scalar(Value v) {
    if (skipped_ > 0 || place() == nullptr) return true;
    add(std::move(v));
    return true;
  }

  bool open(Kind kind) {
    // Skipped containers count as well, so unwanted input cannot nest deeper than wanted input.
    // With a limit of 2, "[[" passes and the third bracket fails.
    if (open_.size() + skipped_ >= max_depth_) {
      error_ = "nesting deeper than " + std::to_string(max_depth_) + " levels";
      return false;
    }
    const Keep* keep = skipped_ > 0 ? nullptr : place();
    // A container is entered only when its Keep is Everything or of the matching shape.
    const bool wanted =
        keep != nullptr &&
        (keep->kind_ == KeepKind::Everything ||
         (kind == Kind::Object ? keep->kind_ == KeepKind::Object : keep->kind_ == KeepKind::List));
    if (!wanted) {
      // Kept empty where a scalar was expected, so the reader sees the wrong kind; its contents
      // are read past.
      if (keep != nullptr) add(kind == Kind::Object ? Value::object() : Value::array());
      // From here on only brackets matter: open adds one, close takes one off, and building
      // resumes at zero.
      ++skipped_;
      return true;
    }
    open_.push_back(
        Open{kind == Kind::Object ? Value::object() : Value::array(), keep, nullptr, {}, 0});
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    // Taken out before pop_back destroys the entry, because add must then see the parent as the
    // innermost container. In {"a":[1]} the finished array lands in the object under "a".
    Value done = std::move(open_.back().value);
    open_.pop_back();
    add(std::move(done));
    return true;
  }

  void add(Value v) {
    if (open_.empty()) {
      root_value_ = std::move(v);
      return;
    }
    Open& top = open_.back();
    if (top.value.kind() == Kind::Object) {
      // The name was saved by key(), and clearing it afterwards gives the moved-from string a
      // known state.
      top.value.members().push_back(Member{std::move(top.key), std::move(v)});
      top.key.clear();
    } else if (top.keep->kind_ == KeepKind::List) {
      // The index is the element's position in the input, since a list passes on each element,
      // nulls and wrong kinds included.
      top.keep->each_(top.index++, std::move(v));
    } else {
      top.value.items().push_back(std::move(v));
    }
  }

  const Keep& root_;
  std::size_t max_depth_;
  std::vector<Open> open_;
  std::size_t skipped_ = 0;  // depth inside a container that is read past
  Value root_value_;
  std::string error_;
};

namespace {

// Builds texts such as "`port`: expected string, found boolean".
std::string type_error(std::string_view what, std::string_view expected, const Value& v) {
  std::string msg = "`";
  msg.append(what);
  msg += "`: expected ";
  msg.append(expected);
  msg += ", found ";
  msg += kind_name(v.kind());
  return msg;
}

// The one member `name` of `object`, nullptr when it has none; an error when `object` is not an
// object or names the member more than once. A null is returned as it is.
Result<const Value*, std::string> unique_field(const Value& object, std::string_view name) {
  if (object.kind() != Kind::Object) {
    return Err(std::string("expected object, found ") + kind_name(object.kind()));
  }
  const Value* found = nullptr;
  for (const Member& m : *object.as_object()) {
    if (m.name != name) continue;
    // Tests the pointer and not the value, so {"a":null,"a":1} counts as a duplicate too.
    if (found) return Err("duplicate field `" + std::string(name) + "`");
    found = &m.value;
  }
  return found;
}

}  // namespace

// A missing member and an explicit null both give nullptr; duplicates and non-objects stay errors.
Result<const Value*, std::string> optional_field(const Value& object, std::string_view name) {
  auto found = unique_field(object, name);
  if (found.ok() && found.value() && found.value()->is_null()) {
    return static_cast<const Value*>(nullptr);
  }
  return found;
}

// An explicit null counts as present here, so required_string reports it as a wrong kind and not
// as a missing field.
Result<const Value*, std::string> required_field(const Value& object, std::string_view name) {
  auto found = unique_field(object, name);
  if (found.ok() && !found.value()) return Err("missing field `" + std::string(name) + "`");
  return found;
}

Result<std::string, std::string> expect_string(const Value& v, std::string_view what) {
  if (const std::string* s = v.as_string()) return *s;
  return Err(type_error(what, "string", v));
}

Result<std::uint64_t, std::string> expect_u64(const Value& v, std::string_view what) {
  if (auto u = v.as_u64()) return *u;
  return Err(type_error(what, "unsigned integer", v));
}

Result<bool, std::string> expect_bool(const Value& v, std::string_view what) {
  if (auto b = v.as_bool()) return *b;
  return Err(type_error(what, "boolean", v));
}

// The pointer leads into `v` and lasts only as long as that value is left unchanged.
Result<const std::vector<Value>*, std::string> expect_array(const Value& v, std::string_view what) {
  if (const auto* a = v.as_array()) return a;
  return Err(type_error(what, "array", v));
}

Result<const Value*, std::string> expect_object(const Value& v, std::string_view what) {
  if (v.kind() == Kind::Object) return &v;
  return Err(type_error(what, "object", v));
}

// An empty optional means missing or null; a member of another kind is an error.
Result<std::optional<std::string>, std::string> optional_string(const Value& object,
                                                                std::string_view name) {
  auto v = optional_field(object, name);
  if (!v.ok()) return Err(std::move(v).error());
  if (!v.value()) return std::optional<std::string>();
  auto s = expect_string(*v.value(), name);
  if (!s.ok()) return Err(std::move(s).error());
  return std::optional<std::string>(std::move(s).value());
}

// Moves the string out of the tree, which saves a copy. The member stays behind as a string with
// unspecified content, so it should not be read again.
Result<std::optional<std::string>, std::string> take_optional_string(Value& object,
                                                                     std::string_view name) {
  auto v = optional_field(object, name);
  if (!v.ok()) return Err(std::move(v).error());
  if (!v.value()) return std::optional<std::string>();
  if (v.value()->kind() != Kind::String) return Err(type_error(name, "string", *v.value()));
  // optional_field found the only member of that name, which find() finds too.
  return std::optional<std::string>(std::move(*object.find(name)->as_string()));
}

Result<std::string, std::string> required_string(const Value& object, std::string_view name) {
  auto v = required_field(object, name);
  if (!v.ok()) return Err(std::move(v).error());
  return expect_string(*v.value(), name);
}

Result<Value, std::string> parse(std::string_view text, const ParseOptions& options) {
  return parse(text, Keep::everything(), options);
}

Result<Value, std::string> parse(std::string_view text, const Keep& keep,
                                 const ParseOptions& options) {
  // The library skips a leading byte-order mark silently; a strict reader must not.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Err(std::string("byte order mark before the JSON text"));
  }
  // The library's lexer takes a NUL byte for the end of the input, so "{}" followed by a NUL and
  // anything at all would read as a complete document. JSON allows no raw NUL anywhere (inside a
  // string it must be escaped), so one is refused wherever it stands.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    // Positions count from one: a NUL right after "{}" is reported at byte 3.
    return Err("syntax error at byte " + std::to_string(nul + 1) + ": unexpected NUL byte");
  }
  KeepingBuilder builder(keep, options.max_depth);
  bool ok = false;
  // Exceptions derived from std::exception, including those thrown by a list's `each` callback,
  // become an error result here.
  try {
    // Strict mode makes text after the document an error, so "{} x" fails.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return Err(std::string("cannot read JSON: ") + e.what());
  }
  if (!ok) {
    // The builder's own message, such as the nesting limit, is preferred; the general text covers
    // a stop without one.
    return Err(builder.error().empty() ? std::string("cannot read JSON") : builder.error());
  }
  return builder.take_root();
}

Result<Value, std::string> parse(std::span<const std::uint8_t> bytes, const ParseOptions& options) {
  // Views the bytes as characters without copying them.
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
               options);
}

}  // namespace vq::text::json
