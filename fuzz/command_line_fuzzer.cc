// Fuzzes CCommandLineParser with argument vectors made from the input.
//
// Input: one flags byte, then wide text (fuzz_text.h) whose lines are the
// tokens. Flags: bit 0 selects the prefixes "-/" instead of "-"; bit 1 makes
// a parser whose declarations come from the first line (pairs of a letter
// and a kind byte) and whose program name is argv[0], instead of the
// program's own parser.
//
// The parser writes its error lines and usage text to standard error; run
// with -close_fd_mask=2 to keep that quiet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/program.h"
#include "cmdline/command_line_parser.h"
#include "fuzz/fuzz_text.h"

namespace {

std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

struct Declared {
  std::vector<std::wstring> names;     // positional arguments
  std::vector<std::wstring> defaults;  // their default values
};

// Each pair (letter, kind) declares: kind bit 0 set, a positional argument
// named by the letter (optional when kind bit 1 is set); else an option with
// (kind >> 2) % 4 value arguments, each optional when kind bit 1 is set.
Declared Declare(CCommandLineParser& parser, const std::wstring& declarations) {
  Declared declared;
  for (size_t i = 0; i + 1 < declarations.size(); i += 2) {
    const wchar_t letter = declarations[i];
    const unsigned kind = static_cast<unsigned>(declarations[i + 1]);
    const std::wstring defaultValue = (kind & 2) != 0 ? L"default" : L"";
    if ((kind & 1) != 0) {
      parser.AddArgument(std::wstring(1, letter), L"an argument", defaultValue);
      declared.names.push_back(std::wstring(1, letter));
      declared.defaults.push_back(defaultValue);
      continue;
    }
    CCommandLineOption option(letter, L"an option");
    for (unsigned n = 0; n < (kind >> 2) % 4; ++n) {
      option.AddArgument(L"value" + std::to_wstring(n), L"a value", defaultValue);
    }
    parser.AddOption(option);
  }
  return declared;
}

bool IsOptionToken(const std::wstring& token, const std::wstring& prefixes) {
  return token.empty() || prefixes.find(token[0]) != std::wstring::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::wstring prefixes = (flags & 1) != 0 ? L"-/" : L"-";
  std::vector<std::wstring> tokens = Lines(qel_fuzz::WideText(data + 1, size - 1));

  const bool declaredByInput = (flags & 2) != 0;
  CCommandLineParser parser = declaredByInput ? CCommandLineParser(L"", L"copyright", prefixes)
                                              : qel::MakeCommandLineParser(prefixes.c_str());
  Declared declared;
  if (declaredByInput) {
    declared = Declare(parser, tokens.front());
    tokens.erase(tokens.begin());
    if (tokens.empty()) tokens.push_back(L"");
  } else {
    declared.names = {L"ServiceNameToCall", L"PluginNameToCall", L"parameters", L"returns"};
    declared.defaults = {L"", L"", L"NONE", L"QEL_PLUGIN_RESPONSE_MESSAGE"};
    tokens.insert(tokens.begin(), L"QelRunPluginService");
  }

  std::vector<const wchar_t*> argv;
  for (const std::wstring& token : tokens) argv.push_back(token.c_str());
  argv.push_back(nullptr);
  parser.Parse(static_cast<int>(tokens.size()), argv.data());

  // A positional argument holds its default or a token that is not an
  // option token, whether or not the command line was accepted.
  // (A name declared twice reads the first declaration's value.)
  for (size_t i = 0; i < declared.names.size(); ++i) {
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) repeated = repeated || declared.names[j] == declared.names[i];
    const std::wstring& value = parser.GetArgumentValue(declared.names[i]);
    if (repeated || value == declared.defaults[i]) continue;
    bool fromToken = false;
    for (size_t t = 1; t < tokens.size() && !fromToken; ++t) {
      fromToken = tokens[t] == value && !IsOptionToken(value, prefixes);
    }
    QEL_FUZZ_CHECK(fromToken);
  }
  QEL_FUZZ_CHECK(parser.GetArgumentValue(L"no such argument") == L"<UnKnOwN>");
  for (const std::wstring& token : tokens) {
    if (token.size() > 1) parser.GetOption(token[1]).GetArgumentValue(L"value0");
  }
  parser.PrintUsage();
  return 0;
}
