/*
 * Matches an argument vector against options and arguments declared beforehand. Declarations come
 * in through AddFlag, AddOption and AddArgument; Parse then walks the tokens once and writes each
 * value into the declared argument it fills, and the lookups read those same objects back. Each
 * failure of Parse ends in ReportError, which keeps the error line and writes it with the usage
 * text. Nothing resets set marks or values, so a second Parse on the same object starts from what
 * the first one left.
 */
#include "cmdline/command_line_parser.h"

#include <cstddef>
#include <cstdio>

#include "sdk/text_internal.h"

namespace {

// Lookups that find nothing return references to this string or to kEmptyOption, so both must
// outlive the calls.
const std::wstring kUnknownValue = L"<UnKnOwN>";
const CCommandLineOption kEmptyOption(L'\0', L"");

// Every printed text is converted on its own and cut at this many bytes.
constexpr size_t kMaxNarrowBytes = 255;

std::string Narrow(const std::wstring& text) { return qel::NarrowText(text.c_str(), kMaxNarrowBytes); }

std::string Narrow(wchar_t letter) { return Narrow(std::wstring(1, letter)); }

// One write, so the text is not interleaved with other output.
void WriteToStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Inside the parentheses each name means the constructor's parameter, not the member, so no
// initializer depends on the order of the members.
CCommandLineArgument::CCommandLineArgument(const std::wstring& name, const std::wstring& description,
                                           const std::wstring& defaultValue)
    : name(name),
      description(description),
      value(defaultValue),
      defaultValue(defaultValue),
      optional(!defaultValue.empty()) {}

CCommandLineArgument::~CCommandLineArgument() = default;

// Searches from the front, which is why the first of several equal names wins. The reference
// points into `list` and must not be kept once another argument is appended there.
const std::wstring& CCommandLineArgument::FindValue(const std::vector<CCommandLineArgument>& list,
                                                    const std::wstring& name) {
  for (const CCommandLineArgument& argument : list) {
    if (argument.name == name) return argument.value;
  }
  return kUnknownValue;
}

CCommandLineOption::CCommandLineOption(wchar_t letter, const std::wstring& description)
    : letter(letter), description(description) {}

CCommandLineOption::~CCommandLineOption() = default;

bool CCommandLineOption::AddArgument(const std::wstring& name, const std::wstring& description,
                                     const std::wstring& defaultValue) {
  arguments.emplace_back(name, description, defaultValue);
  return true;
}

bool CCommandLineOption::IsSet() const { return set; }

const std::wstring& CCommandLineOption::GetArgumentValue(const std::wstring& name) const {
  return CCommandLineArgument::FindValue(arguments, name);
}

CCommandLineParser::CCommandLineParser(const std::wstring& programName,
                                       const std::wstring& copyrightLine,
                                       const std::wstring& optionPrefixes)
    : optionPrefixes(optionPrefixes), copyrightLine(copyrightLine), programName(programName) {}

CCommandLineParser::~CCommandLineParser() = default;

bool CCommandLineParser::AddFlag(wchar_t letter, const std::wstring& description) {
  return AddOption(CCommandLineOption(letter, description));
}

// emplace changes nothing when the letter is already a key, and the result is still true. The
// option is copied, so its value arguments must be added before this call.
bool CCommandLineParser::AddOption(const CCommandLineOption& option) {
  options.emplace(option.letter, option);
  return true;
}

bool CCommandLineParser::AddArgument(const std::wstring& name, const std::wstring& description,
                                     const std::wstring& defaultValue) {
  arguments.emplace_back(name, description, defaultValue);
  return true;
}

// Looks at the first character only, so a lone "-" counts as an option token too; Parse then looks
// up NUL as its letter.
bool CCommandLineParser::IsOptionToken(const wchar_t* token) const {
  return token[0] != L'\0' && optionPrefixes.find(token[0]) != std::wstring::npos;
}

// The display function gets the whole token, prefix included, and the cut to 255 bytes comes after
// it.
std::string CCommandLineParser::Shown(const wchar_t* token) const {
  return Narrow(shown != nullptr ? shown(token) : std::wstring(token));
}

bool CCommandLineParser::ReportEmptyArgument(const std::wstring& name) {
  return ReportError(" error: Empty argument " + Narrow(name) + ".");
}

bool CCommandLineParser::Parse(int argc, const wchar_t* const* argv) {
  // A process may be started with no arguments at all, not even its path.
  if (programName.empty() && argc > 0) programName = argv[0];

  const auto countRequired = [](const std::vector<CCommandLineArgument>& list) {
    size_t count = 0;
    for (const CCommandLineArgument& argument : list) {
      if (!argument.optional) ++count;
    }
    return count;
  };

  size_t positionalCount = 0;
  for (int index = 1; index < argc; ++index) {
    const wchar_t* token = argv[index];
    if (!IsOptionToken(token)) {
      // This check must come before the next one, which reads arguments[positionalCount] and would
      // run past the end once every argument is filled.
      if (positionalCount >= arguments.size()) return ReportError(" error: Too much arguments. ");
      if (token[0] == L'\0') return ReportEmptyArgument(arguments[positionalCount].name);
      arguments[positionalCount++].value = token;
      continue;
    }

    // An option token has at least one character, so token[1] is at worst the terminating NUL.
    // Anything after the letter is ignored.
    const wchar_t letter = token[1];
    const auto found = options.find(letter);
    if (found == options.end()) {
      return ReportError(" error: Unknown option " + Shown(token) + ".");
    }
    CCommandLineOption& option = found->second;
    // Marked before the values are read, so an option rejected below for too few arguments still
    // reads as set.
    option.set = true;
    // Value tokens follow the option token; a value never begins with a prefix.
    size_t taken = 0;
    // `index` advances only when a token is taken, so the outer loop goes on with the first one
    // left over. With one value argument declared for w, "-w dir Svc" stores dir and leaves Svc as
    // a positional token.
    for (CCommandLineArgument& argument : option.arguments) {
      if (index + 1 >= argc || IsOptionToken(argv[index + 1])) break;
      if (argv[index + 1][0] == L'\0') return ReportEmptyArgument(argument.name);
      argument.value = argv[++index];
      ++taken;
    }
    // Compares numbers only: with an optional value argument declared before a required one, a
    // single token fills the optional one and still passes, as 1 is not less than 1.
    if (taken < countRequired(option.arguments)) {
      return ReportError(" error: Too few arguments for option " + Shown(token) + ".");
    }
  }

  // Counts only: which arguments received a token is not asked.
  if (positionalCount < countRequired(arguments)) return ReportError(" error: Too few arguments.");
  return true;
}

bool CCommandLineParser::Reject(const std::wstring& message) {
  return ReportError(" error: " + Narrow(message));
}

bool CCommandLineParser::ReportError(const std::string& message) {
  // `message` arrives already narrowed and starts with the space that separates it from the
  // program name.
  errorLine = Narrow(programName) + message;
  WriteToStandardError(errorLine + "\n" + UsageText());
  return false;
}

bool CCommandLineParser::PrintUsage() const {
  WriteToStandardError(UsageText());
  return true;
}

std::string CCommandLineParser::UsageText() const {
  // The usage line shows "[name]" for an optional argument, "name" for a
  // required one; the lists below show defaults, never parsed values.
  const auto usageWord = [](const CCommandLineArgument& argument) {
    return argument.optional ? " [" + Narrow(argument.name) + "]" : " " + Narrow(argument.name);
  };
  const auto details = [](const CCommandLineArgument& argument) {
    std::string lines = "\t= " + Narrow(argument.description) + "\n";
    if (argument.optional) {
      lines += "\t\t  optional argument (default='" + Narrow(argument.defaultValue) + "')\n";
    }
    return lines;
  };

  std::string text = "Usage: " + Narrow(programName);
  const std::string shownPrefix = Narrow(optionPrefixes.substr(0, 1));
  // The map yields options by letter code, not in the order they were declared; positional
  // arguments keep their declaration order.
  for (const auto& [letter, option] : options) {
    text += " [" + shownPrefix + Narrow(letter);
    for (const CCommandLineArgument& argument : option.arguments) text += usageWord(argument);
    text += "]";
  }
  for (const CCommandLineArgument& argument : arguments) text += usageWord(argument);
  text += "\n";

  if (!options.empty()) {
    text += "\nOptions:\n";
    for (const auto& [letter, option] : options) {
      text += "\t-" + Narrow(letter) + "\t  " + Narrow(option.description) + "\n";
      for (const CCommandLineArgument& argument : option.arguments) {
        text += "\t " + Narrow(argument.name) + details(argument);
      }
    }
  }
  if (!arguments.empty()) {
    text += "\nArguments:\n";
    for (const CCommandLineArgument& argument : arguments) {
      text += "\t" + Narrow(argument.name) + details(argument);
    }
  }
  text += "\n" + Narrow(copyrightLine) + "\n";
  return text;
}

const CCommandLineOption& CCommandLineParser::GetOption(wchar_t letter) const {
  const auto found = options.find(letter);
  // Both branches are const lvalues of the same type, so no temporary copy is made and the
  // returned reference stays valid.
  return found == options.end() ? kEmptyOption : found->second;
}

const std::wstring& CCommandLineParser::GetArgumentValue(const std::wstring& name) const {
  return CCommandLineArgument::FindValue(arguments, name);
}
