/*
 * Converts between findings that borrow their text and findings that own it.
 */
#include "detect/finding.h"

namespace sqlsift {

Finding toFinding(const FindingView& view) {
  Finding f{std::string(view.Table),     std::string(view.Column),  std::string(view.RowID),
            std::string(view.RiskLevel), std::string(view.Pattern), std::string(view.Match),
            std::string(view.Snippet)};
  if (view.SnippetCut) f.Snippet += "...";
  return f;
}

// The views point into finding, which must outlive them. With SnippetCut true, toFinding would
// append a second "...".
FindingView viewOf(const Finding& finding) {
  return FindingView{finding.Table,   finding.Column, finding.RowID,   finding.RiskLevel,
                     finding.Pattern, finding.Match,  finding.Snippet, false};
}

}  // namespace sqlsift
