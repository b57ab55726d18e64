/*
 * Recognises the report options by comparing upper-cased copies of the first two arguments. False
 * leaves line untouched, so the caller can try other readings; true means line holds a request or
 * a complaint.
 */
#include "entry/report_options.h"

#include "bulletin/settings.h"
#include "errors/errors.h"

namespace marl {
namespace {

// Changes only a to z, whatever the locale; other bytes pass through.
std::string option_word(const std::string& argument) {
  std::string word;
  for (char c : argument) {
    word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return word;
}

}  // namespace

bool read_report_options(const std::vector<std::string>& arguments,
                         CommandLine& line) {
  if (arguments.size() < 2) return false;
  const std::string first = option_word(arguments[0]);
  const std::string second = option_word(arguments[1]);
  if (arguments.size() == 2 && ((first == "--STATUS" && second == "--JSON") ||
                                (first == "--JSON" && second == "--STATUS"))) {
    line.request = UsageRequest::status;
    line.status_json = true;
    return true;
  }
  if (first != "--LIST" && first != "--JSON") return false;
  std::string words;
  if (second == "--WINDOW") {
    // Joined with single blanks: "30" and "days" give "30 days".
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      words += (i > 2 ? " " : "") + arguments[i];
    }
  } else if (second.starts_with("--WINDOW=") && arguments.size() == 2) {
    // Skips the 9 bytes of "--WINDOW=" in the original argument, so the complaint quotes W as
    // typed.
    words = arguments[1].substr(9);
  } else {
    return false;
  }
  ReportWindow window;
  if (words.empty()) {
    line.request = UsageRequest::wrong;
    line.complaint = "option '--window' requires an argument";
    return true;
  }
  // Parsed here only to check it; line keeps the words, not the parsed window.
  if (!read_window(words, window)) {
    line.request = UsageRequest::wrong;
    line.complaint = "invalid window '" + printable_text(words) +
                     "' (write week, month, N days or all time)";
    return true;
  }
  line.request = first == "--LIST" ? UsageRequest::list : UsageRequest::json;
  line.window = words;
  return true;
}

}  // namespace marl
