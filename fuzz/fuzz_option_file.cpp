// The option-file parser on any text. Besides not crashing: an error is "FILE:LINE: " and one of
// the known reasons, with a line the text has; the entries come in line order with keys in
// their normal form; and the entries, written back as a file of quoted values, read back to the
// same entries.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_common.h"
#include "options/option_file.h"

namespace {

using sqlsift::OptionEntry;
using sqlsift::OptionInclude;
using sqlsift::OptionSetting;
using sqlsift::fuzz::check;

constexpr std::string_view kReasons[] = {
    "setting before the first [group] header",
    "group header without its closing ]",
    "text after the group header",
    "setting without a key",
    "value without its closing quote",
    "text after the closing quote",
    "!include without a path",
    "!includedir without a path",
};

// A value in double quotes, escaped so that the parser gives it back exactly.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// The entries without their line numbers, which a rewritten file does not keep.
std::vector<std::string> withoutLines(const std::vector<OptionEntry>& entries) {
  std::vector<std::string> out;
  for (const OptionEntry& e : entries) {
    if (const auto* s = std::get_if<OptionSetting>(&e)) {
      out.push_back("s\x01" + s->Group + "\x01" + s->Key + "\x01" +
                    (s->Value ? "=" + *s->Value : std::string("bare")));
    } else {
      const auto& i = std::get<OptionInclude>(e);
      out.push_back(std::string(i.Directory ? "d\x01" : "i\x01") + i.Path);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  auto entries = sqlsift::parseOptionText(text, "f.cnf");
  if (!entries) {
    const std::string& m = entries.error().message;
    check(m.starts_with("f.cnf:"), "error without the file", m);
    size_t colon = m.find(": ");
    check(colon != std::string::npos, "error without its line", m);
    const std::string number = m.substr(6, colon - 6);
    check(
        !number.empty() && number.size() < 10 &&
            std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }),
        "error line is no number", m);
    check(std::stoi(number) >= 1 && std::stoi(number) <= lines, "error line outside the text", m);
    std::string_view reason = std::string_view(m).substr(colon + 2);
    bool known = reason.starts_with("unknown directive \"!");
    for (std::string_view r : kReasons) known = known || reason == r;
    check(known, "error with an unknown reason", m);
    return 0;
  }

  int previous = 0;
  std::string rewritten;
  std::string group;
  bool inGroup = false;
  for (const OptionEntry& e : *entries) {
    if (const auto* s = std::get_if<OptionSetting>(&e)) {
      check(s->Line > previous && s->Line <= lines, "settings out of line order", s->Key);
      previous = s->Line;
      check(s->File == "f.cnf", "setting without its file", s->File);
      check(!s->Key.empty() && s->Key.find('_') == std::string::npos &&
                s->Key.find('=') == std::string::npos && s->Key.find('\n') == std::string::npos,
            "key not in its normal form", s->Key);
      check(std::none_of(s->Group.begin(), s->Group.end(),
                         [](char c) { return c >= 'A' && c <= 'Z'; }),
            "group not in lower case", s->Group);
      if (!inGroup || s->Group != group) {
        rewritten += "[" + s->Group + "]\n";
        group = s->Group;
        inGroup = true;
      }
      // With "loose-" in front, which the parser drops, whatever the key begins with ("#", or
      // "loose-" itself) it comes back as it is.
      rewritten += "loose-" + s->Key;
      if (s->Value) rewritten += "=" + quoted(*s->Value);
      rewritten += "\n";
    } else {
      const auto& i = std::get<OptionInclude>(e);
      check(i.Line > previous && i.Line <= lines, "includes out of line order", i.Path);
      previous = i.Line;
      rewritten += (i.Directory ? "!includedir " : "!include ") + i.Path + "\n";
    }
  }

  constexpr std::string_view kGroups[] = {"client", "sqlsift"};
  std::vector<OptionSetting> settings;
  for (const OptionEntry& e : *entries) {
    if (const auto* s = std::get_if<OptionSetting>(&e)) settings.push_back(*s);
  }
  for (const auto& [key, s] : sqlsift::lastSettings(settings, kGroups)) {
    check(key == s.Key && (s.Group == "client" || s.Group == "sqlsift"), "wrong setting picked",
          key);
  }

  auto again = sqlsift::parseOptionText(rewritten, "f.cnf");
  check(again.has_value(), "rewritten entries do not parse",
        again ? std::string_view() : std::string_view(again.error().message));
  check(withoutLines(*again) == withoutLines(*entries), "rewritten entries read back otherwise",
        rewritten);
  return 0;
}
