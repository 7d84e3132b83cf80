// The verdicts a verification report holds, read in one pass over its text so
// that a report of a thousand nested elements costs no more than its length:
// for each element of a name, in report order, its own status with the reason
// of a refusal, and how deep it lies among the elements of that name.
#pragma once

#include <string>
#include <vector>

namespace vtest {

struct ElementStatus {
  std::string status;  // "OK", "KO: text of its last errorMessage", "KO", or "?" without a status
  int depth = 0;       // 1 for an element of that name inside none of them
};

// The elements named `name`. A status (and an errorMessage) belongs to the
// nearest element around it that is of that name or that answers for itself
// (a countersigner or a signature time stamp), so nested ones never lend
// their verdict to the element they lie in.
inline std::vector<ElementStatus> elementStatuses(const std::string& report, const std::string& name) {
  struct Open {
    std::string tag;
    int result = -1;  // index in out, or -1
    bool answers = false;
  };
  std::vector<ElementStatus> out;
  std::vector<std::string> messages;  // the last errorMessage of each result
  std::vector<Open> open;
  int depth = 0;
  auto owner = [&]() -> int {
    for (size_t i = open.size(); i-- > 0;)
      if (open[i].answers) return open[i].result;
    return -1;
  };
  for (size_t at = report.find('<'); at != std::string::npos; at = report.find('<', at + 1)) {
    if (at + 1 >= report.size() || report[at + 1] == '?' || report[at + 1] == '!') continue;
    size_t close = report.find('>', at);
    if (close == std::string::npos) break;
    if (report[at + 1] == '/') {
      if (open.empty()) continue;
      if (open.back().tag == name) --depth;
      open.pop_back();
      continue;
    }
    size_t end = report.find_first_of(" />", at + 1);
    std::string tag = report.substr(at + 1, end - at - 1);
    bool empty = report[close - 1] == '/';
    if (empty) continue;
    int o = owner();
    if ((tag == "status" || tag == "errorMessage") && o >= 0) {
      std::string text = report.substr(close + 1, report.find('<', close) - close - 1);
      std::string& message = messages[static_cast<size_t>(o)];
      if (tag == "errorMessage")
        message = text;
      else
        out[static_cast<size_t>(o)].status = text == "OK" || message.empty() ? text : text + ": " + message;
    }
    Open e;
    e.tag = tag;
    e.answers = tag == name || tag == "countersigner" || tag == "signatureTimeStamp";
    if (tag == name) {
      ElementStatus s;
      s.status = "?";
      s.depth = ++depth;
      e.result = static_cast<int>(out.size());
      out.push_back(s);
      messages.emplace_back();
    }
    open.push_back(e);
  }
  return out;
}

// Their statuses alone.
inline std::vector<std::string> statuses(const std::string& report, const std::string& name) {
  std::vector<std::string> out;
  for (const ElementStatus& s : elementStatuses(report, name)) out.push_back(s.status);
  return out;
}

// Their verdicts alone ("OK", "KO", or "?" without a status).
inline std::vector<std::string> verdicts(const std::string& report, const std::string& name) {
  std::vector<std::string> out;
  for (const ElementStatus& s : elementStatuses(report, name)) out.push_back(s.status.substr(0, 2));
  return out;
}

}  // namespace vtest
