#pragma once

// The fixed vocabulary of what is too generic to be a custom term. Every comparison against these
// lists is a byte comparison of UTF-8 text.

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

namespace vq::dict {

// clang-format off
// Candidates of every kind, trimmed and lower-cased, equal to one of these are too generic.
inline constexpr std::array<std::string_view, 139> STOP_WORDS = {
    "the", "an", "is", "are", "was", "were", "be", "been", "and", "or", "but", "in", "on", "at",
    "to", "for", "of", "with", "it", "its", "this", "that", "from", "by", "as", "not", "no", "if",
    "so", "we", "my", "me", "he", "she", "do", "up", "all", "can", "may", "will", "how", "what",
    "when", "who", "why", "new", "see", "also", "more", "some", "has", "have", "had", "use", "used",
    "using", "would", "should", "could", "about", "into", "than", "then", "here", "there", "these",
    "those", "other", "each", "every", "just", "very", "much", "like", "introduction", "summary",
    "overview", "conclusion", "references", "notes", "note", "example", "examples", "todo",
    "appendix", "changelog", "resources", "links", "true", "false", "null", "nil", "none", "ok",
    "err", "else", "while", "loop", "match", "case", "break", "continue", "return", "let", "var",
    "const", "fn", "func", "function", "class", "struct", "enum", "trait", "impl", "pub", "import",
    "export", "default", "async", "await", "self", "super", "type", "where", "try", "catch",
    "throw", "throws", "int", "string", "bool", "void", "float", "double", "us", "pm", "am", "id",
    "vs",
};

// Lower-cased heading text that starts with one of these is a generic section title. "why " keeps
// its blank so that "Whyte" still passes.
inline constexpr std::array<std::string_view, 49> HEADING_STOP_PREFIXES = {
    "when to", "how to", "how it", "what to", "why ", "where to", "best practice", "anti-pattern",
    "output format", "reference", "overview", "introduction", "conclusion", "summary", "example",
    "getting started", "prerequisites", "installation", "usage", "troubleshooting", "faq",
    "changelog", "license", "workflow", "verification", "error handling", "red flags", "skills",
    "related skills", "commands", "configuration", "key rules", "common rationalizations", "何时",
    "如何", "为什么", "怎么", "最佳实践", "参考", "示例", "工作原理", "使用方法", "使用时机", "关键规则", "输出格式", "工作流程", "错误处理",
    "覚えておいてください", "记住",
};

// Lower-cased strong-emphasis text equal to one of these is emphasis, not a term.
inline constexpr std::array<std::string_view, 37> BOLD_STOP_WORDS = {
    "workflow", "remember", "missing", "never", "always", "project", "error handling", "planner",
    "returns", "fix", "note", "warning", "important", "example", "required", "optional", "default",
    "good parity", "bad", "good", "done", "todo", "global", "local", "refactor", "block",
    "commands", "verification", "codex", "skills", "related", "common", "使用", "记住", "覚えておいてください",
    "security-reviewer", "code-reviewer",
};

// Lower-cased inline code or strong emphasis equal to one of these is an everyday identifier.
inline constexpr std::array<std::string_view, 117> CODE_STOP_WORDS = {
    "str", "string", "int", "float", "bool", "void", "char", "byte", "main", "init", "new", "get",
    "set", "run", "start", "stop", "open", "close", "list", "map", "dict", "array", "vec", "hash",
    "queue", "stack", "file", "path", "name", "key", "value", "data", "info", "config", "true",
    "false", "null", "nil", "none", "some", "ok", "err", "log", "print", "debug", "error", "warn",
    "test", "spec", "args", "opts", "params", "ctx", "env", "tmp", "buf", "len", "idx", "src",
    "dst", "input", "output", "result", "status", "state", "mode", "type", "kind", "read", "write",
    "send", "recv", "push", "pop", "add", "remove", "delete", "tools", "rules", "done", "usage",
    "model", "content", "text", "body", "unsafe", "end", "val", "any", "final", "task", "class",
    "object", "module", "package", "require", "include", "extend", "override", "abstract",
    "interface", "protocol", "delegate", "handler", "callback", "event", "listener", "observer",
    "builder", "factory", "singleton", "command", "query", "request", "response", "session",
    "context",
};

// Upper-case runs equal to one of these (case-sensitive) are shouting, not abbreviations.
inline constexpr std::array<std::string_view, 100> ABBREVIATION_STOP_WORDS = {
    "NEVER", "NOTE", "NOTES", "TODO", "FIXME", "HACK", "MUST", "SHALL", "SHOULD", "ERROR", "INFO",
    "DEBUG", "TRUE", "FALSE", "NULL", "NONE", "YES", "STOP", "START", "END", "BEGIN", "DONE",
    "FAIL", "PASS", "INPUT", "OUTPUT", "DATA", "FILE", "PATH", "NAME", "TYPE", "VALUE", "KEY",
    "LIST", "MAP", "SET", "NEW", "OLD", "ADD", "GET", "PUT", "DELETE", "READ", "WRITE", "CREATE",
    "UPDATE", "REMOVE", "TEST", "TESTS", "SPEC", "WHEN", "THEN", "GIVEN", "WITH", "FROM", "ONLY",
    "ALSO", "BOTH", "EACH", "EVERY", "ALL", "ANY", "BEFORE", "AFTER", "FIRST", "LAST", "NEXT",
    "HARD", "SOFT", "HIGH", "LOW", "FULL", "EMPTY", "RULE", "RULES", "GUIDE", "ALWAYS", "EXTRA",
    "GLOBAL", "LOCAL", "PROMPT", "AGENTS", "TOOLS", "ASSERT", "EXPECT", "CHECK", "VERIFY", "VALID",
    "USAGE", "SETUP", "BUILD", "DEPLOY", "TASK", "TASKS", "PLAN", "PLANS", "CODE", "COMMIT",
    "BRANCH", "MERGE",
};

// The text after the last "." of inline code equal to one of these (case-sensitive) names a file.
inline constexpr std::array<std::string_view, 23> FILE_LIKE_EXTENSIONS = {
    "md", "py", "js", "ts", "rs", "go", "rb", "sh", "yml", "css", "xml", "txt", "log", "env", "cfg",
    "ini", "json", "toml", "yaml", "html", "lock", "conf", "example",
};

// Inline code containing one of these characters is an expression or a path, not a name.
inline constexpr std::array<std::string_view, 19> CODE_FORBIDDEN_CHARS = {
    "!", "#", "$", "%", "&", "(", ")", "*", "/", ";", "<", "=", ">", "@", "^", "{", "|", "}", "~",
};

// Directory names the folder walk never enters (case-sensitive).
inline constexpr std::array<std::string_view, 5> SKIP_DIRS = {
    ".git", ".obsidian", ".trash", "node_modules", ".DS_Store",
};
// clang-format on

// The byte length of the longest entry.
template <std::size_t N>
constexpr std::size_t longest_entry(const std::array<std::string_view, N>& list) {
  std::size_t n = 0;
  for (std::string_view e : list) n = std::max(n, e.size());
  return n;
}

// Whether `List` has an entry byte-for-byte equal to `s`. A scan tests every candidate of every
// note, so each list gets a hash set, built once (thread-safe static initialisation).
template <const auto& List>
bool holds(std::string_view s) {
  if (s.size() > longest_entry(List)) return false;  // most headings and bold text: no hashing
  static const std::unordered_set<std::string_view> set(List.begin(), List.end());
  return set.contains(s);
}

// Whether `s` starts with one of the entries of `list`.
template <std::size_t N>
constexpr bool starts_with_any(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view e) { return s.starts_with(e); });
}

}  // namespace vq::dict
