/*
 * Turns option files into one ordered list of settings plus warnings. readOptionFiles runs its
 * sources through a single Reader, which loads the bytes with readWhole, has parseOptionText split
 * them into entries, then walks the entries, appending settings and recursing into includes on the
 * spot. That order carries meaning: lastSettings lets a later setting replace an earlier one, so
 * reordering the walk changes which value wins. A line that does not parse ends the whole read
 * with an error, even in an optional file.
 */
#include "options/option_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "options/quote.h"

namespace sqlsift {
namespace {

// The line feed is missing because parseOptionText has already split at it; the carriage return
// lets trim clean lines that end in CR LF.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string normalKey(std::string_view key) {
  std::string out(key);
  // Underscores go first so that loose_max_rows also loses its prefix and becomes max-rows.
  std::replace(out.begin(), out.end(), '_', '-');
  if (out.starts_with("loose-")) out.erase(0, 6);
  return out;
}

// Where a "#" comment begins in s: the first "#" after white space (a "#" inside a word, as in
// a password, is part of it), or npos. `before` is the character in front of s.
size_t commentStart(std::string_view s, char before) {
  // For a#b #c the result is 4: the # at 1 follows a letter, the one at 4 a space.
  for (size_t i = 0; i < s.size(); ++i) {
    char previous = i == 0 ? before : s[i - 1];
    if (s[i] == '#' && isSpace(previous)) return i;
  }
  return std::string_view::npos;
}

// The escapes of a value, as the MySQL tools decode them; an unknown one keeps its backslash.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    // Consuming the escaped character here keeps the second backslash of a pair from starting an
    // escape of its own.
    char c = s[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 's':
        out += ' ';
        break;
      case '0':
        out += '\0';
        break;
      case '"':
      case '\'':
      case '\\':
        out += c;
        break;
      default:
        out += '\\';
        out += c;
    }
  }
  return out;
}

// The value after "=": quoted (the quotes removed; only a comment may follow) or bare (up to a
// comment, trailing white space dropped). Errors are the reason alone.
std::expected<std::string, std::string> parseValue(std::string_view rest) {
  std::string_view value = rest;
  while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
  if (value.empty() || (value.front() != '"' && value.front() != '\'')) {
    // In front of the value stands the "=" or the white space skipped above.
    const char previous = value.size() == rest.size() ? '=' : ' ';
    // So key=#x has the value #x, while key= #x has an empty one.
    value = trim(value.substr(0, commentStart(value, previous)));
    // Decoding comes after trimming, so a trailing \s survives as a space.
    return unescape(value);
  }
  const char q = value.front();
  // A backslash skips two characters, so an escaped quote does not close the value: in "a\"b" the
  // index goes 1, 2, 4, 5. The skip can step past the end, hence the >= below.
  size_t close = 1;
  while (close < value.size() && value[close] != q) close += value[close] == '\\' ? 2 : 1;
  if (close >= value.size()) return std::unexpected("value without its closing quote");
  std::string_view after = trim(value.substr(close + 1));
  if (!after.empty() && after.front() != '#') {
    return std::unexpected("text after the closing quote");
  }
  return unescape(value.substr(1, close - 1));
}

std::string where(std::string_view file, int line) {
  return std::string(file) + ":" + std::to_string(line) + ": ";
}

}  // namespace

std::expected<std::vector<OptionEntry>, Error> parseOptionText(std::string_view text,
                                                               std::string_view file) {
  std::vector<OptionEntry> entries;
  std::optional<std::string> group;  // none before the first header
  int number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    // Counted before the skips below, so blank and comment lines keep the reported numbers right.
    ++number;
    auto fail = [&](std::string_view reason) {
      return std::unexpected(Error{where(file, number) + std::string(reason)});
    };

    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '!') {
      std::string_view directive = line.substr(1);
      size_t wordEnd = 0;
      while (wordEnd < directive.size() && !isSpace(directive[wordEnd])) ++wordEnd;
      std::string_view word = directive.substr(0, wordEnd);
      std::string_view path = trim(directive.substr(wordEnd));
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "!" + std::string.
      std::string name = "!";
      name += word;
      if (word != "include" && word != "includedir")
        return fail("unknown directive " + quote(name));
      if (path.empty()) return fail(name + " without a path");
      // The path runs to the end of the line, so inner spaces and a # belong to it.
      entries.push_back(OptionInclude{std::string(path), word == "includedir", number});
      continue;
    }

    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) return fail("group header without its closing ]");
      std::string_view after = trim(line.substr(close + 1));
      if (!after.empty() && after.front() != '#' && after.front() != ';') {
        return fail("text after the group header");
      }
      group = lowerCase(trim(line.substr(1, close - 1)));
      continue;
    }

    // Include directives are handled above this check, so they may stand before the first header.
    if (!group) return fail("setting before the first [group] header");
    size_t eq = line.find('=');
    std::string_view key = line.substr(0, eq);
    const size_t comment = commentStart(key, ' ');
    // Stays nullopt for a bare key, whereas key= yields an empty string.
    std::optional<std::string> value;
    if (comment != std::string_view::npos) {
      key = key.substr(0, comment);  // "key # note=...": a bare key and a comment
    } else if (eq != std::string_view::npos) {
      std::expected<std::string, std::string> parsed = parseValue(line.substr(eq + 1));
      if (!parsed) return fail(parsed.error());
      value = std::move(*parsed);
    }
    std::string name = normalKey(trim(key));
    // Lines such as =x end up here, and so does a bare loose- once its prefix is gone.
    if (name.empty()) return fail("setting without a key");
    entries.push_back(
        OptionSetting{*group, std::move(name), std::move(value), std::string(file), number});
  }
  return entries;
}

namespace {

// A whole file's bytes, or the errno of the failure. `info` gets the file's status, taken on
// the open file so that it describes the bytes read.
std::expected<std::string, int> readWhole(const std::string& path, struct stat& info) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string text;
  // Opening a directory read-only can succeed, so that case is turned into EISDIR before the first
  // read.
  int error = fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  char buffer[8192];
  while (error == 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read leaves error at 0 and is tried again; another failure ends the loop
      // through its condition.
      if (errno != EINTR) error = errno;
      continue;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  // The failure is already held in error, so close cannot overwrite it through errno.
  close(fd);
  if (error != 0) return std::unexpected(error);
  return text;
}

// Collects settings and warnings over the files of one run. readFile and readDirectory call each
// other for nested includes and return at the first error, which stops their callers too.
struct Reader {
  OptionFileRead result;

  // Reads one file and, where they stand, its includes.
  std::expected<void, Error> readFile(const std::string& path, bool required, int depth) {
    struct stat info {};
    std::expected<std::string, int> text = readWhole(path, info);
    if (!text) {
      const std::string failure =
          "cannot read option file " + path + ": " + std::generic_category().message(text.error());
      if (required) return std::unexpected(Error{failure});
      if (text.error() != ENOENT && text.error() != ENOTDIR) warn(failure + "; ignored");
      return {};
    }
    // This applies to a Required file as well: it gives a warning, no error, and neither its
    // settings nor its includes are used.
    if (S_ISREG(info.st_mode) && (info.st_mode & S_IWOTH) != 0) {
      // As the MySQL tools do: anyone could have put their own host or user in it.
      warn("option file " + path + " is writable by every user; ignored");
      return {};
    }

    std::expected<std::vector<OptionEntry>, Error> entries = parseOptionText(*text, path);
    if (!entries) return std::unexpected(entries.error());
    for (OptionEntry& entry : *entries) {
      if (auto* setting = std::get_if<OptionSetting>(&entry)) {
        result.Settings.push_back(std::move(*setting));
        continue;
      }
      const OptionInclude& include = std::get<OptionInclude>(entry);
      // Sources start at depth 0, so a file at depth 10 still gives its settings but not its
      // includes. Only the include is skipped; the entries after it are still handled.
      if (depth >= kMaxIncludeDepth) {
        warn(where(path, include.Line) + "!include" + (include.Directory ? "dir" : "") +
             " passed over: includes nested more than " + std::to_string(kMaxIncludeDepth) +
             " deep");
        continue;
      }
      std::filesystem::path target = include.Path;
      // In /etc/mysql/my.cnf the path conf.d becomes /etc/mysql/conf.d, whatever the working
      // directory.
      if (target.is_relative()) target = std::filesystem::path(path).parent_path() / target;
      auto read = include.Directory ? readDirectory(target, depth + 1)
                                    : readFile(target.string(), false, depth + 1);
      if (!read) return read;
    }
    return {};
  }

  std::expected<void, Error> readDirectory(const std::filesystem::path& dir, int depth) {
    // The error_code overloads report file system errors without throwing; a failure ends the
    // loop, and names gathered until then are still read.
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.ends_with(".cnf")) names.push_back(it->path().string());
    }
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      warn("cannot read option directory " + dir.string() + ": " + ec.message() + "; ignored");
    }
    // Directory order is unspecified, so sorting makes it predictable which file's setting wins.
    // The comparison is by characters, not numbers: 10-a.cnf comes before 9-b.cnf.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (auto read = readFile(name, false, depth); !read) return read;
    }
    return {};
  }

  void warn(std::string message) { result.Warnings.push_back(std::move(message)); }
};

}  // namespace

std::expected<OptionFileRead, Error> readOptionFiles(std::span<const OptionFileSource> files) {
  Reader reader;
  for (const OptionFileSource& file : files) {
    if (auto read = reader.readFile(file.Path, file.Required, 0); !read) {
      return std::unexpected(read.error());
    }
  }
  return std::move(reader.result);
}

std::map<std::string, OptionSetting> lastSettings(std::span<const OptionSetting> settings,
                                                  std::span<const std::string_view> groups) {
  std::map<std::string, OptionSetting> last;
  for (const OptionSetting& s : settings) {
    // Parsed group names are lower-case and compared exactly, so `groups` must be lower-case too.
    // The whole record is replaced: port=1 followed by a bare port leaves no value.
    if (std::find(groups.begin(), groups.end(), s.Group) != groups.end()) last[s.Key] = s;
  }
  return last;
}

}  // namespace sqlsift
