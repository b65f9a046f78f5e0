// CCommandLineParser: single-letter options introduced by a prefix character,
// each with optional value arguments, and positional arguments matched to the
// tokens in declaration order. A bad command line is reported on standard
// error with one error line and a usage text built from the declarations.
//
// An argument is optional exactly when its default value is non-empty. Values
// the command line does not supply read back as their defaults. Lookups never
// fail: an undeclared name gives "<UnKnOwN>", an undeclared letter an empty
// option (letter NUL, no value arguments, not set).
#ifndef QEL_CMDLINE_COMMAND_LINE_PARSER_H_
#define QEL_CMDLINE_COMMAND_LINE_PARSER_H_

#include <map>
#include <string>
#include <type_traits>
#include <vector>

// A positional argument of the parser or a value argument of an option.
class CCommandLineArgument {
 public:
  CCommandLineArgument(const std::wstring& name, const std::wstring& description,
                       const std::wstring& defaultValue);
  virtual ~CCommandLineArgument();

 private:
  friend class CCommandLineOption;
  friend class CCommandLineParser;

  // The value of the first argument in `list` named exactly `name`, else
  // "<UnKnOwN>".
  static const std::wstring& FindValue(const std::vector<CCommandLineArgument>& list,
                                       const std::wstring& name);

  std::wstring name;
  std::wstring description;
  std::wstring value;  // the default until Parse assigns a token
  std::wstring defaultValue;
  bool optional;
};

class CCommandLineOption {
 public:
  CCommandLineOption(wchar_t letter, const std::wstring& description);
  virtual ~CCommandLineOption();

  // Appends a value argument; names are not checked for duplicates.
  bool AddArgument(const std::wstring& name, const std::wstring& description,
                   const std::wstring& defaultValue);
  bool IsSet() const;
  // The value of the first value argument named exactly `name`.
  const std::wstring& GetArgumentValue(const std::wstring& name) const;

 private:
  friend class CCommandLineParser;

  wchar_t letter;
  std::vector<CCommandLineArgument> arguments;
  std::wstring description;
  bool set = false;
};

class CCommandLineParser {
 public:
  // The first character of `optionPrefixes` is the prefix shown in the
  // usage line.
  CCommandLineParser(const std::wstring& programName, const std::wstring& copyrightLine,
                     const std::wstring& optionPrefixes);
  virtual ~CCommandLineParser();

  // Both keep the first declaration of a letter and drop later ones.
  bool AddFlag(wchar_t letter, const std::wstring& description);
  bool AddOption(const CCommandLineOption& option);
  // Appends a positional argument; duplicate names are allowed.
  bool AddArgument(const std::wstring& name, const std::wstring& description,
                   const std::wstring& defaultValue);

  // argv[0] is the program's path and is never parsed; it becomes the program
  // name when that is empty. False after the first error, which is written
  // with the usage text to standard error; what was stored before it stays.
  bool Parse(int argc, const wchar_t* const* argv);
  // For the caller's own checks of the values Parse accepted: reports
  // `message` as Parse reports an error, in the line "<program name> error:
  // <message>" (converted and cut like every printed text) followed by the
  // usage text. Always false.
  bool Reject(const std::wstring& message);
  // How the error lines of Parse show a caller's token (an unknown option,
  // an option without its value): `show(token)`, for a program that keeps
  // parts of its command line out of sight; as it stands until this is
  // called.
  void SetTokenShown(std::wstring (*show)(const std::wstring& token)) { shown = show; }
  bool PrintUsage() const;
  // The usage text PrintUsage writes, for another stream.
  std::string UsageText() const;
  // The error line of the last rejection (by Parse or Reject), as written
  // but without its line end; empty before any.
  const std::string& GetErrorLine() const { return errorLine; }

  // Exact letter, no case folding.
  const CCommandLineOption& GetOption(wchar_t letter) const;
  // The value of the first positional argument named exactly `name`.
  const std::wstring& GetArgumentValue(const std::wstring& name) const;

 private:
  // Letters are ordered by their code read unsigned, so upper case comes
  // before lower case.
  struct LetterOrder {
    bool operator()(wchar_t left, wchar_t right) const {
      using Code = std::make_unsigned_t<wchar_t>;
      return static_cast<Code>(left) < static_cast<Code>(right);
    }
  };

  bool IsOptionToken(const wchar_t* token) const;
  std::string Shown(const wchar_t* token) const;
  // An empty token is never a value: a caller's variable that was never set
  // must not pass for a name or a path. The error names the argument the
  // token would have filled.
  bool ReportEmptyArgument(const std::wstring& name);
  // Writes the program name, `message`, a line end and the usage text, and
  // keeps the line; always false, the result of the Parse that failed.
  bool ReportError(const std::string& message);

  std::wstring optionPrefixes;
  std::wstring copyrightLine;
  std::wstring programName;
  std::map<wchar_t, CCommandLineOption, LetterOrder> options;
  std::vector<CCommandLineArgument> arguments;
  std::string errorLine;
  std::wstring (*shown)(const std::wstring& token) = nullptr;
};

#endif  // QEL_CMDLINE_COMMAND_LINE_PARSER_H_
