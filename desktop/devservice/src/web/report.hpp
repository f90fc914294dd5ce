#pragma once

#include <string>
#include <vector>

#include "web/store.hpp"

// The summary of one call for people: its lead, how it was transcribed, the transcript, the
// suggestions sent and the final call state. The same summary renders as the browser page and
// as plain text (for a terminal).
namespace quornvale_devservice::web {

struct ReportLine {
  std::string label;
  std::string text;
};

struct ReportSection {
  std::string heading;
  std::vector<ReportLine> lines;
};

std::vector<ReportSection> call_report(const Call& call, const std::vector<SentTurn>& turns);

std::string report_text(const std::string& title, const std::vector<ReportSection>& sections);
std::string report_html(const std::string& title, const std::vector<ReportSection>& sections);

}  // namespace quornvale_devservice::web
