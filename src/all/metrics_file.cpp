/*
 * Turns the outcomes of a run into gauge text and checks beforehand that its file can be put in
 * place. Each gauge collects its samples in a Family while metricsText goes through the sorted
 * outcomes once; the families are then written one after another. Schema names pass through
 * labelValue before they go between quotes.
 */
#include "all/metrics_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "all/atomic_file.h"
#include "text/utf8.h"

namespace sqlsift::all {
namespace {

// Seconds to the microsecond, in the fixed form the format reads as a float.
std::string seconds(double s) {
  char buffer[64];
  // Always six decimals and no exponent: 1.5 becomes 1.500000.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, s, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "NaN";  // beyond any clock; the format has a word for it
  return std::string(buffer, end);
}

// One gauge: its name, help and samples; written only when it has samples.
struct Family {
  Family(std::string_view name, std::string_view help) : Name(name), Help(help) {}

  // Views only, so the texts given must outlive the Family; the string literals passed below do.
  std::string_view Name;
  std::string_view Help;
  std::string Samples;

  // `labels` as written between the braces, empty for none.
  void add(const std::string& labels, const std::string& value) {
    Samples += Name;
    if (!labels.empty()) Samples += "{" + labels + "}";
    Samples += " " + value + "\n";
  }
  void writeTo(std::string& out) const {
    if (Samples.empty()) return;
    out += "# HELP " + std::string(Name) + " " + std::string(Help) + "\n";
    out += "# TYPE " + std::string(Name) + " gauge\n";
    out += Samples;
  }
};

}  // namespace

std::string labelValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    const size_t len = utf8SequenceLength(value, i);
    if (len == 0) {
      const auto byte = static_cast<unsigned char>(value[i++]);
      out += "\\\\x";  // the text \xHH, its backslash escaped as any other
      // High half first: byte 0xE9 gives e, then 9.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      continue;
    }
    // The first byte is enough to choose the case: the three escaped characters are single bytes,
    // and a longer UTF-8 sequence starts at 0x80 or above, so it is copied whole.
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.append(value.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string metricsText(std::vector<SchemaOutcome> outcomes, const RunFacts& run) {
  // Sorts the function's own copy; the caller's list keeps its order.
  std::sort(outcomes.begin(), outcomes.end(),
            [](const SchemaOutcome& a, const SchemaOutcome& b) { return a.Schema < b.Schema; });
  Family started{"sqlsift_run_start_time_seconds",
                 "When the last run of sqlsift-all started, in seconds since the Unix epoch."};
  Family duration{"sqlsift_run_duration_seconds",
                  "Seconds the last run took, up to the writing of this file."};
  Family status{"sqlsift_run_exit_status",
                "Exit status of the last run: 0 every schema scanned and written, 1 a failure, "
                "3 new findings."};
  Family scanned{"sqlsift_schema_scanned",
                 "Whether the schema's scan ran to its end in the last run (1) or not (0)."};
  Family scanTime{"sqlsift_schema_scan_duration_seconds",
                  "Seconds the schema took in the last run, from its connection to its reports "
                  "written."};
  Family findings{"sqlsift_schema_findings",
                  "Findings in the schema by risk level, as its last scan found them."};
  Family fresh{"sqlsift_schema_new_findings",
               "Findings in the schema that its baseline report does not hold."};
  Family tables{"sqlsift_schema_tables_scanned", "Tables of the schema that were scanned."};

  started.add("", seconds(run.StartTime));
  duration.add("", seconds(run.Duration));
  status.add("", std::to_string(run.ExitStatus));
  for (const SchemaOutcome& o : outcomes) {
    const std::string schema = "schema=\"" + labelValue(o.Schema) + "\"";
    scanned.add(schema, o.Scanned ? "1" : "0");
    scanTime.add(schema, seconds(o.ScanSeconds));
    // Without a finished scan the counts would be mere defaults, so no sample is added rather than
    // a 0.
    if (o.Scanned) {
      findings.add(schema + ",risk=\"high\"", std::to_string(o.High));
      findings.add(schema + ",risk=\"medium\"", std::to_string(o.Medium));
      findings.add(schema + ",risk=\"low\"", std::to_string(o.Low));
      tables.add(schema, std::to_string(o.Tables));
    }
    if (o.Compared) fresh.add(schema, std::to_string(o.New));
  }
  std::string out;
  // The text format wants all lines of one metric together, which is why samples are gathered per
  // family first and not written schema by schema. The order here is the order in the file.
  for (const Family* f :
       {&started, &duration, &status, &scanned, &scanTime, &findings, &fresh, &tables}) {
    f->writeTo(out);
  }
  return out;
}

std::expected<void, Error> checkMetricsPath(const std::string& path) {
  // lstat: the rename at the end replaces a symbolic link, whatever it points to.
  struct stat st;
  // A failing lstat is no error here: the file need not exist yet, and a directory that can't be
  // used is left for checkWritable to report.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected(Error{path + ": " + std::strerror(EISDIR)});
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name such as metrics.prom has an empty parent path, which stands for the current
  // directory.
  return checkWritable(dir.empty() ? "." : dir);
}

}  // namespace sqlsift::all
