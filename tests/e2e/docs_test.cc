// The documentation's examples of output, held to what the programs print.
// Each ```text block of README.md, packaging/README.md and docs/*.md follows
// a comment <!-- example: NAME --> that names the scenario below producing
// it. In an example, "..." stands for any text, a line holding only "..."
// (and blanks) for any number of lines, and a time stamp for any time stamp; the
// example's lines must stand together, in order, in what the scenario gives.
// The documents show a Linux installation under /opt/qel; each scenario
// names what it replaces in its own installation's output to read so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/program_runner.h"

namespace qel_test {
namespace {

constexpr bool kWindowsProgram = QEL_E2E_WINDOWS_BITS != 0;

struct Example {
  std::string where;  // file:line of the block's first line
  std::string name;
  std::vector<std::string> lines;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The documents, as paths relative to the source tree.
std::vector<std::string> Documents() {
  std::vector<std::string> documents = {"README.md", "packaging/README.md"};
  for (const auto& entry : std::filesystem::directory_iterator(QEL_SOURCE_DIR "/docs")) {
    if (entry.path().extension() == ".md") {
      documents.push_back("docs/" + entry.path().filename().string());
    }
  }
  std::sort(documents.begin(), documents.end());
  return documents;
}

// Every example of every document. A ```text block without its comment, or
// a comment without its block, is a problem.
std::vector<Example> ReadExamples(std::vector<std::string>* problems) {
  static const std::regex kComment("\\s*<!-- example: ([a-z0-9-]+) -->");
  std::vector<Example> examples;
  for (const std::string& document : Documents()) {
    const std::vector<std::string> lines = Lines(ReadFile(QEL_SOURCE_DIR "/" + document));
    std::string pending;  // the name of a comment not yet followed by its block
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string where = document + ":" + std::to_string(i + 1);
      std::smatch comment;
      if (std::regex_match(lines[i], comment, kComment)) {
        pending = comment[1];
        continue;
      }
      const size_t fence = lines[i].find("```");
      if (fence == std::string::npos || lines[i].find_first_not_of(' ') != fence) {
        if (!pending.empty()) problems->push_back(where + ": no ```text block after its comment");
        pending.clear();
        continue;
      }
      const std::string indent = lines[i].substr(0, fence);
      const bool text = lines[i].substr(fence) == "```text";
      Example example{where, pending, {}};
      for (++i; i < lines.size() && lines[i] != indent + "```"; ++i) {
        example.lines.push_back(lines[i].substr(std::min(indent.size(), lines[i].size())));
      }
      if (text && pending.empty()) problems->push_back(where + ": ```text block without a name");
      if (!text && !pending.empty()) problems->push_back(where + ": named block is not ```text");
      if (text && !pending.empty()) examples.push_back(example);
      pending.clear();
    }
  }
  return examples;
}

// A time stamp, wherever it stands, reads the same as any other; so do a
// run's duration and process id.
std::string WithoutTime(const std::string& line) {
  static const std::regex kTime("[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  static const std::regex kRun("after [0-9]+ ms \\(pid [0-9]+\\)");
  return std::regex_replace(std::regex_replace(line, kTime, "yy/mm/dd HH:MM:SS"), kRun,
                            "after D ms (pid P)");
}

// Whether `line` reads as `pattern`, where "..." stands for any text.
bool LineMatches(const std::string& pattern, const std::string& line) {
  const std::string p = WithoutTime(pattern);
  const std::string text = WithoutTime(line);
  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    const size_t dots = p.find("...", start);
    pieces.push_back(p.substr(start, dots - start));
    if (dots == std::string::npos) break;
    start = dots + 3;
  }
  if (pieces.size() == 1) return text == p;
  if (text.compare(0, pieces.front().size(), pieces.front()) != 0) return false;
  size_t at = pieces.front().size();
  for (size_t k = 1; k + 1 < pieces.size(); ++k) {
    at = text.find(pieces[k], at);
    if (at == std::string::npos) return false;
    at += pieces[k].size();
  }
  const std::string& last = pieces.back();
  return text.size() >= at + last.size() &&
         text.compare(text.size() - last.size(), last.size(), last) == 0;
}

// Whether example lines from `e` on match output lines from `o` on, a line
// of "..." alone (blanks around it allowed) taking any number of output
// lines.
bool MatchesFrom(const std::vector<std::string>& example, size_t e,
                 const std::vector<std::string>& output, size_t o) {
  if (e == example.size()) return true;
  if (example[e].find_first_not_of(' ') == example[e].find("...") &&
      example[e].find_last_not_of(' ') + 1 == example[e].find("...") + 3) {
    for (size_t skip = o; skip <= output.size(); ++skip) {
      if (MatchesFrom(example, e + 1, output, skip)) return true;
    }
    return false;
  }
  return o < output.size() && LineMatches(example[e], output[o]) &&
         MatchesFrom(example, e + 1, output, o + 1);
}

bool StandsIn(const std::vector<std::string>& example, const std::vector<std::string>& output) {
  for (size_t o = 0; o <= output.size(); ++o) {
    if (MatchesFrom(example, 0, output, o)) return true;
  }
  return false;
}

// Output as the documents show it: each pair's first text replaced by its
// second, in order.
using Replacements = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> AsDocumented(const std::string& text, const Replacements& replacements) {
  std::string shown = text;
  for (const auto& [from, to] : replacements) {
    for (size_t at = shown.find(from); at != std::string::npos; at = shown.find(from, at)) {
      shown.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return Lines(shown);
}

// An installation of the program with a plugin under the name the documents
// give it.
class Installation {
 public:
  // The program with QelCheckPlugin beside it, which explains a failed load.
  Installation() { runner.CopyIntoBin(QEL_E2E_CHECKER); }
  void AddPlugin(const std::string& built, const std::string& name) {
    std::filesystem::copy_file(built, runner.root() + "/bin/" + name);
  }
  // Its paths read as the documents' installation, /opt/qel.
  Replacements Paths() const {
    return {{runner.argv0(), "/opt/qel/bin/QelRunPluginService"}, {runner.root(), "/opt/qel"}};
  }
  std::string Log() const { return runner.ReadLog(); }
  // The last line of the log.
  std::string LastLogLine() const {
    const std::vector<std::string> lines = Lines(Log());
    return lines.empty() ? std::string() : lines.back();
  }

  ProgramRunner runner;
};

std::string TestPlugin(const std::string& name) { return QEL_TEST_PLUGIN_DIR + PluginFile(name); }

// Which build's output a scenario gives.
enum class Build {
  kAny,
  kPosix,      // the documents show a Linux installation's output
  kWindows,    // a Windows program's own output
  kWindows32,  // the 32-bit Windows program's alone
};

// Each scenario gives the output lines its examples are held to.
struct Scenario {
  Build build;
  std::function<std::vector<std::string>()> output;
};

// Why a scenario does not run with the program under test; empty when it
// does.
std::string NotForThisBuild(Build build) {
  switch (build) {
    case Build::kAny:
      return "";
    case Build::kPosix:
      return kWindowsProgram ? "the documents show a Linux installation's output here" : "";
    case Build::kWindows:
      return kWindowsProgram ? "" : "a Windows program's output: the Windows leg checks it";
    case Build::kWindows32:
      return QEL_E2E_WINDOWS_BITS == 32 ? ""
                                        : "the 32-bit Windows program's output: the Windows "
                                          "leg checks it where 32-bit Wine runs";
  }
  return "";
}

std::vector<std::string> UsageLine(const RunResult& result) {
  return AsDocumented(result.err + result.out, {{"Usage: ", ""}});
}

// The sample plugin's Echo, as an operator runs it.
struct EchoRun {
  EchoRun() {
    installation.AddPlugin(QEL_SAMPLE_PLUGIN, "SamplePlugin.so");
    result = installation.runner.Run({"Echo", "SamplePlugin.so", "Name=World", "Name"});
  }
  Installation installation;
  RunResult result;
};

// A run of the plugin `built` installed as Backup.so (.dll), its last log line.
std::string BackupRunEnd(const std::string& built, const std::string& service,
                         const std::string& parameters, int stopSignal = 0) {
  Installation installation;
  installation.AddPlugin(TestPlugin(built), PluginFile("Backup"));
  std::string all = parameters;
  if (stopSignal != 0) {
    const std::string ready = installation.runner.root() + "/ready";
    all += " READY=" + ready;
    installation.runner.SignalWhenReady(ready, stopSignal);
  }
  installation.runner.Run({service, PluginFile("Backup"), all});
  return installation.LastLogLine();
}

// The line on standard error of a run of a plugin that does not load, read
// as the documents' installation.
std::string NotLoaded(Installation& installation, const std::vector<std::string>& arguments,
                      Replacements replacements) {
  const RunResult result = installation.runner.Run(arguments);
  for (const auto& path : installation.Paths()) replacements.push_back(path);
  return AsDocumented(result.err, replacements).at(0);
}

const std::map<std::string, Scenario>& Scenarios() {
  static const std::map<std::string, Scenario> scenarios = {
      {"usage",
       {Build::kAny,
        [] {
          return UsageLine(ProgramRunner().Run({"-h", "Svc", "Plg"}));
        }}},
      {"echo", {Build::kPosix, [] { return Lines(EchoRun().result.out); }}},
      {"echo-log",
       {Build::kPosix,
        [] {
          const EchoRun run;
          return AsDocumented(run.installation.Log(), run.installation.Paths());
        }}},
      {"parse-failed",
       {Build::kAny,
        [] {
          Installation installation;
          installation.runner.Run({});
          return Lines(installation.Log());
        }}},
      {"secret",
       {Build::kPosix,
        [] {
          Installation installation;
          installation.AddPlugin(QEL_SAMPLE_PLUGIN, "Backup.so");
          installation.runner.SetEnvironment("QEL_SECRET_PARAMETERS", "Pin,Passphrase");
          installation.runner.Run({"Backup", "Backup.so", "User=backup Pin=1234"});
          return Lines(installation.Log());
        }}},
      {"time-limit-rejected",
       {Build::kAny,
        [] {
          ProgramRunner runner;
          runner.SetEnvironment("QEL_RUN_TIME_LIMIT", "30s");
          return Lines(runner.Run({"Backup", "Backup.so"}).err);
        }}},
      {"plugin-missing-log",
       {Build::kPosix,
        [] {
          Installation installation;
          installation.runner.Run({"Backup", "Backup.so"});
          return Lines(installation.Log());
        }}},
      {"plugin-missing-stderr",
       {Build::kPosix,
        [] {
          return Lines(ProgramRunner().Run({"Backup", "Backup.so"}).err);
        }}},
      {"run-end-lines",
       {Build::kPosix,
        [] {
          Installation installation;
          installation.AddPlugin(QEL_SAMPLE_PLUGIN, "SamplePlugin.so");
          installation.AddPlugin(TestPlugin("TestPlugin"), "Backup.so");
          installation.runner.Run({"Echo", "SamplePlugin.so", "Name=World", "Name"});
          std::vector<std::string> lines = {installation.LastLogLine()};
          installation.runner.Run({"Respond", "Backup.so", "CODE=2 RESULT=2"});
          lines.push_back(installation.LastLogLine());
          return lines;
        }}},
      {"plugin-faults",
       {Build::kPosix,
        [] {
          return std::vector<std::string>{
              BackupRunEnd("FaultPlugin", "Crash", "STEP=RequestService"),
              BackupRunEnd("FaultPlugin", "Throw", "STEP=Initialize"),
              BackupRunEnd("FaultPlugin", "WaitForSignal", "STEP=RequestService", SIGTERM)};
        }}},
      {"plugin-exit",
       {Build::kPosix,
        [] { return std::vector<std::string>{BackupRunEnd("FaultPlugin", "Exit", "CODE=0")}; }}},
      {"time-limit-reached",
       {Build::kPosix,
        [] {
          Installation installation;
          installation.AddPlugin(TestPlugin("HangPlugin"), "Backup.so");
          installation.runner.SetEnvironment("QEL_RUN_TIME_LIMIT", "1");
          installation.runner.SetEnvironment("QEL_TEST_HANG_STEP", "RequestService");
          installation.runner.Run({"Backup", "Backup.so"});
          return std::vector<std::string>{installation.LastLogLine()};
        }}},
      {"output-full",
       {Build::kPosix,
        [] {
          Installation installation;
          installation.AddPlugin(QEL_SAMPLE_PLUGIN, "SamplePlugin.so");
          installation.runner.RunWithOutput(ProgramRunner::Output::kFullDevice,
                                            {"Echo", "SamplePlugin.so"});
          return Lines(installation.Log());
        }}},
      {"empty-argument",
       {Build::kAny,
        [] {
          Installation installation;
          installation.runner.Run({"HostInfo", ""});
          return Lines(installation.Log());
        }}},
      {"separator-rejected",
       {Build::kAny,
        [] {
          return Lines(
              ProgramRunner().Run({"Echo", "Plg", "A=x@@@QEL_PLUGIN_LOGSIZE_PARAMETER=1"}).err);
        }}},
      {"odd-parameter-name",
       {Build::kPosix,
        [] {
          Installation installation;
          installation.AddPlugin(QEL_SAMPLE_PLUGIN, "SamplePlugin.so");
          installation.runner.Run({"Echo", "SamplePlugin.so", "A=1 junk B=2"});
          return Lines(installation.Log());
        }}},
      {"load-diagnoses",
       {Build::kPosix,
        [] {
          std::vector<std::string> lines;
          {
            Installation one;
            one.AddPlugin(TestPlugin("OneLevelMissingPlugin"), "Backup.so");
            lines.push_back(NotLoaded(one, {"Backup", "Backup.so"},
                                      {{"QelMissingDependency.so", "libdep.so"}}));
          }
          {
            Installation two;
            two.AddPlugin(TestPlugin("TwoLevelsMissingPlugin"), "Backup.so");
            two.AddPlugin(TestPlugin("QelMiddleDependency"), "QelMiddleDependency.so");
            lines.push_back(NotLoaded(
                two, {"Backup", "Backup.so"},
                {{"QelMiddleDependency.so", "libmid.so"}, {"QelDeepDependency.so", "libdeep.so"}}));
          }
          {
            Installation old;
            old.AddPlugin(TestPlugin("NoRunpathPlugin"), "Old.so");
            old.AddPlugin(TestPlugin("QelBesideDependency"), "QelBesideDependency.so");
            lines.push_back(
                NotLoaded(old, {"Backup", "Old.so"}, {{"QelBesideDependency.so", "libdep.so"}}));
          }
          {
            Installation cxx;
            cxx.AddPlugin(TestPlugin("CxxNamesPlugin"), "Backup.so");
            lines.push_back(NotLoaded(cxx, {"Backup", "Backup.so"}, {}));
          }
          {
            // -w without its trailing separator; the folder reads as /opt/plugins.
            Installation folder;
            const std::string plugins = folder.runner.root() + "/plugins";
            std::filesystem::create_directory(plugins);
            std::filesystem::copy_file(QEL_SAMPLE_PLUGIN, plugins + "/Backup.so");
            const RunResult result = folder.runner.Run({"-w", plugins, "Backup", "Backup.so"});
            lines.push_back(AsDocumented(result.err, {{folder.runner.root(), "/opt"}}).at(0));
          }
          {
            // An absolute plugin name, joined to the default -w value "./".
            Installation absolute;
            const std::string plugins = absolute.runner.root() + "/plugins";
            std::filesystem::create_directory(plugins);
            std::filesystem::copy_file(QEL_SAMPLE_PLUGIN, plugins + "/Backup.so");
            const RunResult result = absolute.runner.Run({"Backup", plugins + "/Backup.so"});
            lines.push_back(AsDocumented(result.err, {{absolute.runner.root(), "/opt"}}).at(0));
          }
          {
            Installation truncated;
            const std::string bytes = ReadFile(QEL_SAMPLE_PLUGIN);
            std::ofstream(truncated.runner.root() + "/bin/Backup.so", std::ios::binary)
                << bytes.substr(0, 10);
            lines.push_back(NotLoaded(truncated, {"Backup", "Backup.so"}, {}));
          }
          return lines;
        }}},
      {"checker-usage",
       {Build::kAny,
        [] {
          Installation installation;
          const std::string checker = QEL_E2E_CHECKER;
          installation.runner.StartThrough(installation.runner.root() + "/bin/" +
                                           checker.substr(checker.rfind('/') + 1));
          return UsageLine(installation.runner.Run({"-h"}));
        }}},
      {"checker-report",
       {Build::kPosix,
        [] {
          Installation installation;
          installation.AddPlugin(TestPlugin("HelloPlugin"), "HelloPlugin.so");
          installation.runner.StartThrough(installation.runner.root() + "/bin/QelCheckPlugin");
          return Lines(installation.runner.Run({"HelloPlugin.so"}).out);
        }}},
      {"guide-output",
       {Build::kPosix,
        [] {
          Installation installation;
          installation.AddPlugin(TestPlugin("HelloPlugin"), "HelloPlugin.so");
          return Lines(installation.runner
                           .Run({"Hello", "HelloPlugin.so", "Name=World File=../greetings.txt"})
                           .out);
        }}},
      {"guide-log",
       {Build::kPosix,
        [] {
          Installation installation;
          installation.AddPlugin(TestPlugin("HelloPlugin"), "HelloPlugin.so");
          installation.runner.Run({"Hello", "HelloPlugin.so", "Name=World File=../greetings.txt"});
          return Lines(installation.Log());
        }}},
      {"windows-crash",
       {Build::kWindows,
        [] {
          // Where the plugin lay in memory differs from run to run.
          return std::vector<std::string>{
              std::regex_replace(BackupRunEnd("FaultPlugin", "Crash", "STEP=RequestService"),
                                 std::regex("at 0x[0-9A-F]+ in"), "at 0x6FE41234 in")};
        }}},
      {"windows-load-diagnoses",
       {Build::kWindows,
        [] {
          std::vector<std::string> lines;
          {
            // The documents speak of the 32-bit program; the 64-bit one says
            // the same of the other word size.
            Installation other;
            other.AddPlugin(TestPlugin("OtherWordSizePlugin"), "Backup.dll");
            Replacements sizes;
            if (QEL_E2E_WINDOWS_BITS == 64) {
              sizes = {{"is a 32-bit (x86) library; this program is 64-bit (x86-64)",
                        "is a 64-bit (x86-64) library; this program is 32-bit (x86)"}};
            }
            lines.push_back(
                AsDocumented(other.runner.Run({"Backup", "Backup.dll"}).err, sizes).at(0));
          }
          {
            // The program's folder, which it makes the current one, in upper
            // case as it makes it.
            Installation missing;
            missing.AddPlugin(TestPlugin("MissingDependencyPlugin"), "Backup.dll");
            std::string folder = ProgramPath(missing.runner.root());
            std::transform(folder.begin(), folder.end(), folder.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            const RunResult result = missing.runner.Run({"Backup", "Backup.dll"});
            lines.push_back(AsDocumented(result.err, {{"QelVanishedDependency.dll", "libdep.dll"},
                                                      {folder, "C:\\QEL"}})
                                .at(0));
          }
          return lines;
        }}},
      {"windows-decorated-names",
       {Build::kWindows32,
        [] {
          Installation installation;
          installation.AddPlugin(TestPlugin("DecoratedOnlyPlugin"), "Backup.dll");
          return std::vector<std::string>{
              Lines(installation.runner.Run({"Backup", "Backup.dll"}).err).at(0)};
        }}},
      // The Windows leg's first line where 32-bit Wine cannot start: the
      // script's own words, with what the shell makes of Wine's failure.
      {"test-windows-fallback",
       {Build::kAny,
        [] {
          std::string script = ReadFile(QEL_SOURCE_DIR "/scripts/test-windows.sh");
          const size_t start = script.find("echo \"test-windows: testing the 64-bit");
          const size_t end = script.find('\n', script.find("checked without running", start));
          std::string words = script.substr(start + 5, end - start - 5);
          words = std::regex_replace(words, std::regex("\"\\s*\\\\\\n\\s*\""), " ");
          words = words.substr(1, words.size() - 2);  // the outer quotes
          return AsDocumented(words, {{"${wine_says##*: }", "Exec format error"}});
        }}},
  };
  return scenarios;
}

// The code point of the UTF-8 sequence at `at` of `text`, its length in
// `length`; -1 (length 1) for a byte that starts no well-formed sequence.
long CodePointAt(const std::string& text, size_t at, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  *length = 1;
  if (lead < 0x80) return lead;
  const size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (size == 0 || lead > 0xF4 || at + size > text.size()) return -1;
  long code = lead & (0x7F >> size);
  for (size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  static const long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  *length = size;
  return code;
}

// Whether a document may hold `code`: no control character but the line
// end, and none of the invisible ones that change how a text reads or is
// copied (zero widths, direction marks and overrides, the soft hyphen, the
// byte order mark, the other format characters).
bool ShowsAsWritten(long code) {
  static const std::pair<long, long> kInvisible[] = {
      {0x00, 0x09},     {0x0B, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},
      {0x600, 0x605},   {0x61C, 0x61C},   {0x6DD, 0x6DD},   {0x70F, 0x70F},
      {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F},
      {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0001, 0xE007F},
  };
  for (const auto& [first, last] : kInvisible) {
    if (code >= first && code <= last) return false;
  }
  return code >= 0;
}

TEST(DocsTest, HoldNoControlOrInvisibleCharacters) {
  for (const std::string& document : Documents()) {
    const std::string text = ReadFile(QEL_SOURCE_DIR "/" + document);
    int line = 1;
    size_t length = 1;
    for (size_t at = 0; at < text.size(); at += length) {
      const long code = CodePointAt(text, at, &length);
      if (code < 0) {
        ADD_FAILURE() << document << ":" << line << " holds a byte that is no UTF-8: "
                      << static_cast<int>(static_cast<unsigned char>(text[at]));
      } else if (!ShowsAsWritten(code)) {
        ADD_FAILURE() << document << ":" << line << " holds the character U+" << std::hex
                      << std::uppercase << std::setw(4) << std::setfill('0') << code;
      }
      if (text[at] == '\n') ++line;
    }
  }
}

TEST(DocsTest, EveryExampleNamesAScenarioAndEveryScenarioHasAnExample) {
  std::vector<std::string> problems;
  const std::vector<Example> examples = ReadExamples(&problems);
  EXPECT_THAT(problems, ::testing::IsEmpty());
  std::map<std::string, int> uses;
  for (const Example& example : examples) {
    EXPECT_EQ(Scenarios().count(example.name), 1u)
        << example.where << ": no scenario " << example.name;
    ++uses[example.name];
  }
  for (const auto& [name, scenario] : Scenarios()) {
    EXPECT_GT(uses[name], 0) << "no document shows the scenario " << name;
  }
}

// The systemd units the Linux packages ship are the ones docs/operating.md
// shows, word for word.
TEST(DocsTest, ShippedUnitsAreTheOnesShown) {
  const std::string shown = ReadFile(QEL_SOURCE_DIR "/docs/operating.md");
  for (const char* unit : {"qel-backup.service", "qel-backup.timer"}) {
    const std::string text = ReadFile(QEL_SOURCE_DIR "/docs/examples/" + std::string(unit));
    ASSERT_FALSE(text.empty()) << unit;
    EXPECT_NE(shown.find("```ini\n" + text + "```\n"), std::string::npos)
        << "docs/operating.md does not show docs/examples/" << unit << " as it is";
  }
}

// The ready queries of docs/log.md for the installation at `root`: the
// first block, which sets them up, and each query of the other blocks (one
// line, or more joined by a backslash at their ends).
struct ReadyQueries {
  std::string setup;
  std::vector<std::string> queries;
};

ReadyQueries ReadReadyQueries(const std::string& root) {
  std::string text = ReadFile(QEL_SOURCE_DIR "/docs/log.md");
  text = text.substr(text.find("\n## Ready queries\n"));
  text = text.substr(0, text.find("\n## ", 1));
  std::vector<std::string> blocks;
  for (size_t start = text.find("```sh\n"); start != std::string::npos;
       start = text.find("```sh\n", start)) {
    start += 6;
    const size_t end = text.find("```\n", start);
    blocks.push_back(text.substr(start, end - start));
  }
  ReadyQueries ready;
  if (blocks.size() < 2) return ready;
  for (const std::string& line : AsDocumented(blocks[0], {{"/opt/qel", root}})) {
    ready.setup += line + "\n";
  }
  for (size_t b = 1; b < blocks.size(); ++b) {
    std::string query;
    for (const std::string& line : Lines(blocks[b])) {
      query += line + "\n";
      if (line.empty() || line.back() != '\\') {
        ready.queries.push_back(query);
        query.clear();
      }
    }
  }
  return ready;
}

// Runs `script` with sh under the locale `locale`, in files under `root`:
// its standard output, with no error.
std::string RunQuery(const std::string& root, const std::string& script,
                     const std::string& locale) {
  const std::string file = root + "/query.sh";
  const std::string out = root + "/query.out";
  const std::string err = root + "/query.err";
  std::ofstream(file) << script;
  const std::string command =
      "LC_ALL=" + locale + " sh '" + file + "' >'" + out + "' 2>'" + err + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(err), "");
  return ReadFile(out);
}

// The ready queries of docs/log.md, run as an operator pastes them under a
// UTF-8 locale on a log that holds letters beyond ASCII: each reads every
// line, and the ones that look for a run find it.
TEST(DocsTest, LogQueriesReadEveryLine) {
  if (kWindowsProgram) GTEST_SKIP() << "the queries are a POSIX shell's";
  const std::string kUtf8 = "C.UTF-8";
  const locale_t utf8 = newlocale(LC_ALL_MASK, kUtf8.c_str(), locale_t());
  if (utf8 == locale_t()) GTEST_SKIP() << "no locale " << kUtf8 << " on this machine";
  freelocale(utf8);
  const std::string e = "\xC3\xA9";  // é
  Installation installation;
  installation.AddPlugin(QEL_SAMPLE_PLUGIN, "Backup.so");
  installation.runner.SetEnvironment("LC_ALL", kUtf8);
  installation.runner.Run({"Backup", "Missing-" + e + ".so"});
  installation.runner.Run({"-" + e, "Backup", "Backup.so"});
  installation.runner.Run({"Backup", "Backup.so", "Name=" + e + "t" + e});
  // The log's one byte for it, which a UTF-8 locale cannot read.
  ASSERT_NE(installation.Log().find("Name=\xE9t\xE9"), std::string::npos) << installation.Log();
  // The last run: stopped by its time limit, which its last line tells.
  installation.AddPlugin(TestPlugin("HangPlugin"), "Hang.so");
  ProgramRunner& limited = installation.runner;
  limited.SetEnvironment("QEL_RUN_TIME_LIMIT", "1");
  limited.SetEnvironment("QEL_TEST_HANG_STEP", "RequestService");
  ASSERT_EQ(limited.Run({"Backup", "Hang.so"}).exitStatus, 124);

  // What the output of the query holding the first text must hold (nothing
  // asked when empty: the run ended last night or not, say).
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Run (ended|stopped:)", "Run stopped: plugin [./Hang.so] did not finish within 1 s"},
      {"END { printf", " Backup Hang.so \n"},
      {"-v from=", ""},
      {"grep -F ' Backup Backup.so '", " Backup Backup.so Name=" + e + "t" + e + " "},
      {"grep -F '[Backup]'", "service=[Backup]"},
      {"grep -B1 -F '(ERR) Parse Failed'", "Unknown option -" + e + "."},
      {"grep -F 'CallPlugin : plugin ['", "plugin [./Missing-" + e + ".so]"},
  };
  const std::string root = installation.runner.root();
  const ReadyQueries ready = ReadReadyQueries(root);
  ASSERT_FALSE(ready.queries.empty());
  std::vector<std::string> unmatched;
  for (const auto& entry : expected) unmatched.push_back(entry.first);
  for (const std::string& query : ready.queries) {
    SCOPED_TRACE(query);
    const auto entry = std::find_if(expected.begin(), expected.end(), [&](const auto& known) {
      return query.find(known.first) != std::string::npos;
    });
    ASSERT_NE(entry, expected.end()) << "a query this test does not know";
    unmatched.erase(std::remove(unmatched.begin(), unmatched.end(), entry->first), unmatched.end());
    EXPECT_THAT(RunQuery(root, ready.setup + query, kUtf8), ::testing::HasSubstr(entry->second));
  }
  EXPECT_THAT(unmatched, ::testing::IsEmpty()) << "queries docs/log.md no longer holds";
}

// The set went round within one second: files 2 and 3 hold older runs than
// file 1, the current one, under the same time stamp. The queries read the
// lines in the order they were written, the files from the one after the
// current file round to it, so the last run's outcome is the newest run's.
TEST(DocsTest, LogQueriesReadTheFilesInTheOrderWritten) {
  if (kWindowsProgram) GTEST_SKIP() << "the queries are a POSIX shell's";
  ProgramRunner runner;
  const std::string root = runner.root();
  const auto runEnd = [](int status) {
    return "26/12/15 02:00:00  [qelRunPlugin]  (" + std::string(status == 0 ? "DEBUG" : "ERR") +
           ") Run ended with status " + std::to_string(status) + " after 3 ms (pid 42)";
  };
  const int statuses[] = {0, 1, 2};  // in files 1 to 3
  for (int n = 1; n <= 3; ++n) {
    std::ofstream(root + "/log/" + std::to_string(n) + "_qelRunPluginService.log", std::ios::binary)
        << runEnd(statuses[n - 1]) << "\r\n";
  }
  std::ofstream(root + "/log/qelRunPluginService.log.lock", std::ios::binary) << "0000000001\n";
  const ReadyQueries ready = ReadReadyQueries(root);
  EXPECT_EQ(RunQuery(root, ready.setup + "log\n", "C"),
            runEnd(1) + "\n" + runEnd(2) + "\n" + runEnd(0) + "\n");
  const auto last =
      std::find_if(ready.queries.begin(), ready.queries.end(), [](const std::string& query) {
        return query.find(") Run (ended|stopped:) ") != std::string::npos;
      });
  ASSERT_NE(last, ready.queries.end());
  EXPECT_EQ(RunQuery(root, ready.setup + *last, "C"), runEnd(0) + "\n");
}

// The reference's example of a service that tells what Respond left out is
// the test plugin's Note, which the contract tests run, word for word.
TEST(DocsTest, RespondExampleIsTheTestedOne) {
  const std::string source = ReadFile(QEL_SOURCE_DIR "/tests/plugins/test_plugin.cc");
  const std::string mark = "  // docs/sdk.md shows the lines from here to its end, as they are.\n";
  const size_t start = source.find(mark);
  ASSERT_NE(start, std::string::npos);
  std::string example;
  for (const std::string& line : Lines(source.substr(start + mark.size()))) {
    if (line == "}") break;
    example += line.substr(std::min<size_t>(2, line.size())) + "\n";
  }
  EXPECT_NE(ReadFile(QEL_SOURCE_DIR "/docs/sdk.md").find("```cpp\n" + example + "```\n"),
            std::string::npos)
      << "docs/sdk.md does not show the test plugin's Note as it is:\n"
      << example;
}

class DocsExampleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DocsExampleTest, ShowsWhatTheProgramPrints) {
  const Scenario& scenario = Scenarios().at(GetParam());
  const std::string notHere = NotForThisBuild(scenario.build);
  if (!notHere.empty()) GTEST_SKIP() << notHere;
  std::vector<std::string> problems;
  std::vector<Example> examples = ReadExamples(&problems);
  examples.erase(std::remove_if(examples.begin(), examples.end(),
                                [](const Example& e) { return e.name != GetParam(); }),
                 examples.end());
  ASSERT_FALSE(examples.empty());
  const std::vector<std::string> output = scenario.output();
  for (const Example& example : examples) {
    std::string shown;
    for (const std::string& line : output) shown += "  " + line + "\n";
    EXPECT_TRUE(StandsIn(example.lines, output))
        << example.where << ": the example is not what the program prints:\n"
        << shown;
  }
}

std::vector<std::string> ScenarioNames() {
  std::vector<std::string> names;
  for (const auto& entry : Scenarios()) names.push_back(entry.first);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocsExampleTest, ::testing::ValuesIn(ScenarioNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace qel_test
