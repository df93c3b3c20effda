/*
 * Turns the words of the command line into an Args value and answers typed questions about it.
 * parse walks the words once, left to right, and stops at the first error or at a request for
 * help, filling in the command, the positional arguments and the options map on the way. Options
 * stay text in that map until asked for: number and flag both read through option, so a missing
 * option and one given as the empty text look the same to them.
 */
#include "cli/frontend/args.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace korvane {

namespace {

// The declared size must equal the number of names: a spare slot would hold an empty name, which
// --=x would then match.
constexpr std::array<std::string_view, 17> kValueOptions = {
    "state",   "url",  "username",     "display-name", "type",  "field", "offset",       "limit",      "output",
    "version", "note", "base-version", "resolves",     "title", "file",  "from-version", "to-version",
};

constexpr std::array<std::string_view, 6> kFlagOptions = {
    "demo", "hide-demos", "remove", "undo", "password-stdin", "accept-terms",
};

bool contains(const auto& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

}  // namespace

Result<Args> parse(const std::vector<std::string>& arguments) {
  Args args;
  bool endOfOptions = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string arg = arguments[i];
    if (arg == "--" && !endOfOptions) {
      endOfOptions = true;
      continue;
    }
    if (endOfOptions || arg.empty() || arg[0] != '-') {
      if (args.command.empty()) {
        args.command = arg;  // an empty word leaves room for the next one
      } else {
        args.positional.push_back(arg);
      }
      continue;
    }
    if (arg == "-o") arg = "--output";
    if (arg == "-h") arg = "--help";
    // Returns at once, so later words go unchecked, but an unknown option before it has already
    // failed.
    if (arg == "--help") {
      args.command = "help";
      return args;
    }
    // Only a lone --version asks for the version line; anywhere else it is
    // the value option of read, cite, pull and comment.
    if (arg == "--version" && arguments.size() == 1) {
      args.command = "version";
      return args;
    }
    std::string_view rest = arg;
    // Only a double dash is removed, so -url=x keeps its dash and matches neither table.
    if (rest.size() >= 2 && rest.starts_with("--")) rest.remove_prefix(2);
    // The first = splits, so --note=a=b gives note the text a=b.
    std::size_t eq = rest.find('=');
    bool hasValue = eq != std::string_view::npos;
    std::string name(rest.substr(0, eq));
    std::string value = hasValue ? std::string(rest.substr(eq + 1)) : std::string();

    if (contains(kFlagOptions, name)) {
      // A flag never takes the next word: in upload --demo false, demo becomes true and false a
      // positional argument.
      if (!hasValue) {
        value = "true";
      } else if (value != "true" && value != "false") {
        return fail("--" + name + " expects true/false");
      }
    } else if (contains(kValueOptions, name)) {
      if (!hasValue) {
        if (i + 1 >= arguments.size()) return fail("Missing value for --" + name);
        // The next word is taken whatever it looks like, so --note --help stores --help as the
        // note.
        value = arguments[++i];
      }
    } else {
      return fail("Unknown option: " + arg);
    }
    args.options[name] = value;
  }
  if (args.command.empty()) args.command = "help";
  return args;
}

std::string Args::option(std::string_view name) const {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

Result<std::int64_t> Args::number(std::string_view name, bool required) const {
  std::string text = option(name);
  if (text.empty()) {
    if (required) return fail("--" + std::string(name) + " is required");
    return 0;
  }
  // A sign and decimal digits, nothing else; from_chars takes no "+".
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  bool valid =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::int64_t n = 0;
  if (valid && !negative) {
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Past the 64-bit range from_chars reports an error, so 9223372036854775808 is refused and not
    // wrapped.
    valid = ec == std::errc() && ptr == digits.data() + digits.size();
  }
  // A negative number (or -0) is never positive, whatever its size.
  if (!valid || negative || n <= 0) return fail("--" + std::string(name) + " must be a positive integer");
  return n;
}

Status Args::positions(std::size_t count) const {
  if (positional.size() == count) return {};
  return fail(command + " expects " + std::to_string(count) + " positional argument(s); see korvane --help");
}

bool Args::flag(std::string_view name) const {
  return option(name) == "true";
}

}  // namespace korvane
