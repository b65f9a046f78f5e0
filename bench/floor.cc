// The floor: the least work one run of QelRunPluginService needs, written
// with the C library and the SDK's CString alone (the entry points take it).
// The tool's cost is measured against this program's.
//
//   QelRunPluginFloor ServiceNameToCall PluginNameToCall [parameters] [returns]
//
// Like the tool it makes its own folder the working directory, sends the same
// request text (the service name, the five log settings, the parameters),
// calls Initialize, RequestService and Release, prints the same five lines and
// writes the same log lines to the same rotating log set: one write a line,
// the file's size read before and after it. What it leaves out is what the
// tool does on top: a general command-line parser, the parameter table, the
// request object and a second logger. Parameters are split at blanks only
// (no quoted values); the benchmarks pass none.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qel/cstring.h>

#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace {

constexpr int kLogFileCount = 3;
constexpr long long kLogFileBytes = 3072LL * 1024;
constexpr int kMaxLineBytes = 1024;
constexpr wchar_t kSeparator[] = L"@@@";

// The program log: "../log/<n>_qelRunPluginService.log", n = 1..3.
struct Log {
  int fd = -1;
  int index = 1;
  time_t stampSecond = -1;
  char stamp[20] = {};
};

Log g_log;

void OpenLogFile(int index) {
  if (g_log.fd >= 0) close(g_log.fd);
  char path[64];
  std::snprintf(path, sizeof(path), "../log/%d_qelRunPluginService.log", index);
  g_log.fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  g_log.index = index;
}

long long LogFileRoom() {
  struct stat status;
  if (g_log.fd < 0 || fstat(g_log.fd, &status) != 0) return -1;
  return kLogFileBytes - status.st_size;
}

void NextLogFile() { OpenLogFile(g_log.index == kLogFileCount ? 1 : g_log.index + 1); }

// Writes "<stamp>[qelRunPlugin]  (<tag>) <message>\r\n", cut at 1024 bytes,
// with one write; `message` is a printf format.
void LogLine(const char* tag, const char* format, ...) {
  for (int visited = 1; LogFileRoom() <= 0 && visited <= kLogFileCount; ++visited) NextLogFile();
  const time_t now = time(nullptr);
  if (now != g_log.stampSecond) {
    struct tm local;
    localtime_r(&now, &local);
    strftime(g_log.stamp, sizeof(g_log.stamp), "%y/%m/%d %H:%M:%S  ", &local);
    g_log.stampSecond = now;
  }
  char line[kMaxLineBytes + 2];
  int size = std::snprintf(line, sizeof(line), "%s[qelRunPlugin]  (%s) ", g_log.stamp, tag);
  va_list args;
  va_start(args, format);
  const int message = std::vsnprintf(line + size, sizeof(line) - static_cast<size_t>(size),
                                     format, args);
  va_end(args);
  if (message > 0) size += message;
  if (size > kMaxLineBytes) size = kMaxLineBytes;
  line[size++] = '\r';
  line[size++] = '\n';
  if (size > kMaxLineBytes) size = kMaxLineBytes;
  if (g_log.fd < 0 || write(g_log.fd, line, static_cast<size_t>(size)) < 0) return;
  if (LogFileRoom() > 0) return;
  // This line filled the file: the next one takes over, emptied if full.
  NextLogFile();
  if (LogFileRoom() <= 0 && g_log.fd >= 0 && ftruncate(g_log.fd, 0) != 0) return;
}

// One byte per character, as the log stores text, at most 1024 bytes.
const char* LogBytes(const wchar_t* text, int length, char (&out)[kMaxLineBytes + 1]) {
  int size = 0;
  for (int i = 0; i < length && size < kMaxLineBytes; ++i) {
    out[size++] = static_cast<unsigned>(text[i]) < 0x100 ? static_cast<char>(text[i]) : '?';
  }
  out[size] = '\0';
  return out;
}

// The console's form of a wide text.
void PrintNarrow(const wchar_t* text, int length) {
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (int i = 0; i < length; ++i) {
    const size_t count = std::wcrtomb(bytes, text[i], &state);
    if (count == static_cast<size_t>(-1)) {
      std::putchar('?');
    } else {
      std::fwrite(bytes, 1, count, stdout);
    }
  }
}

// The value of `key` in a response text, as [start, start + length).
bool FindValue(const CString& response, const CString& key, int& start, int& length) {
  CString item(kSeparator);
  item += key;
  item += L'=';
  const int at = response.Find(item.GetString());
  if (at < 0) return false;
  start = at + item.GetLength();
  const int end = response.Find(kSeparator, start);
  length = (end < 0 ? response.GetLength() : end) - start;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: QelRunPluginFloor ServiceNameToCall PluginNameToCall [parameters] "
               "[returns]\n",
               stderr);
    return -1;
  }
  std::setlocale(LC_CTYPE, "");
  char self[PATH_MAX];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (selfLength > 0) {
    self[selfLength] = '\0';
    char* slash = std::strrchr(self, '/');
    if (slash != nullptr) {
      *slash = '\0';
      if (chdir(slash == self ? "/" : self) != 0) return 1;
    }
  }
  OpenLogFile(1);

  const char* service = argv[1];
  const char* parameters = argc > 3 ? argv[3] : "NONE";
  const char* returns = argc > 4 ? argv[4] : "QEL_PLUGIN_RESPONSE_MESSAGE";
  char pluginPath[PATH_MAX];
  std::snprintf(pluginPath, sizeof(pluginPath), "./%s", argv[2]);

  char callLine[kMaxLineBytes + 1];
  int callSize = std::snprintf(callLine, sizeof(callLine), "Call ");
  for (int i = 0; i < argc && callSize < kMaxLineBytes; ++i) {
    callSize += std::snprintf(callLine + callSize, sizeof(callLine) - static_cast<size_t>(callSize),
                              "%s ", argv[i]);
  }
  LogLine("DEBUG", "%s", callLine);

  std::printf("Service use = %s\n", service);
  LogLine("DEBUG", "Service use = %s", service);
  std::printf("Plugin use = %s\n", pluginPath);
  LogLine("DEBUG", "Plugin use = %s", pluginPath);
  std::printf("Service use parameters = %s\n", parameters);
  std::printf("Service returns parameter = %s\n", returns);
  LogLine("DEBUG", "Begin RunServicePlugin request service=[%s] from plugin=[%s]", service,
          pluginPath);

  CString request(service);
  request += L"@@@QEL_PLUGIN_LOGPATHNAME_PARAMETER=..\\log\\"
             L"@@@QEL_PLUGIN_LOGFILENAME_PARAMETER=qelRunPluginService.log"
             L"@@@QEL_PLUGIN_LOGLEVEL_PARAMETER=7"
             L"@@@QEL_PLUGIN_NBLOGFILE_PARAMETER=3"
             L"@@@QEL_PLUGIN_LOGSIZE_PARAMETER=3072";
  if (std::strcmp(parameters, "NONE") != 0 && parameters[0] != '\0') {
    LogLine("DEBUG", "service need parameters [%s]", parameters);
    int count = 0;
    for (const char* item = parameters; *item != '\0';) {
      const char* end = std::strchr(item, ' ');
      const size_t length = end != nullptr ? static_cast<size_t>(end - item) : std::strlen(item);
      const char* equals = static_cast<const char*>(std::memchr(item, '=', length));
      if (equals != nullptr) {
        const int nameLength = static_cast<int>(equals - item);
        LogLine("DEBUG",
                "updateParametersOnRequestService add [%.*s] parameter with [%.*s] value to "
                "request interface plugin",
                nameLength, item, static_cast<int>(length) - nameLength - 1, equals + 1);
        request += kSeparator;
        // Arguments are ASCII here, so each byte is its character.
        for (size_t i = 0; i < length; ++i) request += static_cast<wchar_t>(item[i]);
        ++count;
      }
      item += length;
      while (*item == ' ') ++item;
    }
    LogLine("DEBUG", "service updates [%d] parameters from [%s]", count, parameters);
  }
  char bytes[kMaxLineBytes + 1];
  LogLine("DEBUG", "request service with :");
  LogLine("DEBUG", "%s", LogBytes(request.GetString(), request.GetLength(), bytes));

  int callResult = 2;
  {
    void* library = dlopen(pluginPath, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) {
      using Initialize = void (*)(CString);
      using RequestService = int (*)(CString&);
      using Release = void (*)(CString);
      const auto initialize = reinterpret_cast<Initialize>(dlsym(library, "Initialize"));
      const auto requestService = reinterpret_cast<RequestService>(dlsym(library, "RequestService"));
      const auto release = reinterpret_cast<Release>(dlsym(library, "Release"));
      if (initialize != nullptr && requestService != nullptr && release != nullptr) {
        initialize(request);
        callResult = requestService(request);
        release(request);
      } else {
        callResult = 4;
      }
    }
    // Every string the plugin wrote is plain malloc memory: the library can go.
    if (library != nullptr) dlclose(library);
  }
  LogLine("DEBUG", "RunServicePlugin : RequestService returns [%d]", callResult);

  int start = 0;
  int length = 0;
  int returnCode = 0;
  if (FindValue(request, L"QEL_PLUGIN_RESPONSE_RETURN_CODE", start, length)) {
    returnCode = static_cast<int>(std::wcstol(request.GetString() + start, nullptr, 10));
  }
  const char* message = "";
  if (FindValue(request, L"QEL_PLUGIN_RESPONSE_MESSAGE", start, length)) {
    message = LogBytes(request.GetString() + start, length, bytes);
  }
  LogLine("DEBUG", "RunServicePlugin : Service returns [%d] with message [%s]", returnCode,
          message);
  if (returnCode != callResult) {
    LogLine("WARNING",
            "RunServicePlugin : RequestService returns [%d] but Service has different "
            "returnCode [%d]",
            callResult, returnCode);
  }

  std::printf("%s=", returns);
  if (FindValue(request, CString(returns), start, length)) {
    PrintNarrow(request.GetString() + start, length);
  }
  std::putchar('\n');
  LogLine("DEBUG", "End RunServicePlugin request service=[%s] from plugin=[%s] with returnCode=[%d]",
          service, pluginPath, returnCode);
  close(g_log.fd);
  return returnCode;
}
