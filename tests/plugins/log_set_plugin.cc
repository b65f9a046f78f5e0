// LogSetPlugin: a plugin that moves or closes what the program's log relies
// on, as the request's service name says:
//   CrashElsewhere  makes DIR the working directory, then crashes
//   LogThenCrash    writes LINES lines through its own logger on the
//                   program's log set, then crashes
//   CloseOutput     fills file 1 of the log set to one byte short of its
//                   limit and closes standard output (POSIX only)
//   LongLine        logs an ERR line of 3,000 characters, then a WARNING
//                   line "warn", through its own logger
//   ChdirThenLog    fills file 1 of the log set to SHORT bytes short of its
//                   limit when SHORT is given, makes DIR the working
//                   directory when it is given, then writes LINES lines
//                   through its own logger
// Any other service returns 0 and leaves the text alone.
#include <qel/keys.h>
#include <qel/log.h>
#include <qel/plugin.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "record.h"

namespace {

using qel_test::Parameter;

// A real fault, which UndefinedBehaviorSanitizer must not report first.
__attribute__((no_sanitize("undefined"))) void Crash() {
  // Not address 0: Wine, run by root, may map the page there.
  volatile int* volatile nowhere = reinterpret_cast<int*>(~static_cast<uintptr_t>(0) - 4095);
  *nowhere = 1;
}

void ChangeDirectory(const std::string& directory) {
#if defined(_WIN32)
  SetCurrentDirectoryA(directory.c_str());
#else
  if (chdir(directory.c_str()) != 0) std::perror("chdir");
#endif
}

// Fills file 1 of the request's log set with "x" to `room` bytes short of
// its limit.
void FillFirstFile(const CRequestInterface& request, long room) {
  std::string path = Parameter(request, QEL_PLUGIN_LOGPATHNAME_PARAMETER) + "1_" +
                     Parameter(request, QEL_PLUGIN_LOGFILENAME_PARAMETER);
#if !defined(_WIN32)
  for (char& ch : path) {
    if (ch == '\\') ch = '/';
  }
#endif
  const long limit = std::stol(Parameter(request, QEL_PLUGIN_LOGSIZE_PARAMETER)) * 1024;
  if (FILE* file = std::fopen(path.c_str(), "ab")) {
    std::fseek(file, 0, SEEK_END);
    for (long size = std::ftell(file); size < limit - room; ++size) std::fputc('x', file);
    std::fclose(file);
  }
}

void LogLines(const CRequestInterface& request, int lines) {
  const std::unique_ptr<CLog> log = qel::OpenRequestLog(request, L"LogSetPlugin");
  for (int n = 1; n <= lines && log; ++n) {
    CString line;
    line.Format(L"line %d of %d", n, lines);
    log->Debug(line);
  }
}

}  // namespace

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Initialize(CString) {}

QEL_PLUGIN_EXPORT int QEL_PLUGIN_CALL RequestService(CString& text) {
  const CRequestInterface request(text);
  const CString& service = request.GetServiceName();
  if (service == L"CrashElsewhere") {
    ChangeDirectory(Parameter(request, L"DIR"));
    Crash();
  } else if (service == L"LogThenCrash") {
    LogLines(request, std::stoi(Parameter(request, L"LINES")));
    Crash();
  } else if (service == L"ChdirThenLog") {
    if (!Parameter(request, L"SHORT").empty()) {
      FillFirstFile(request, std::stol(Parameter(request, L"SHORT")));
    }
    if (!Parameter(request, L"DIR").empty()) ChangeDirectory(Parameter(request, L"DIR"));
    LogLines(request, std::stoi(Parameter(request, L"LINES")));
  } else if (service == L"LongLine") {
    const std::unique_ptr<CLog> log = qel::OpenRequestLog(request, L"LogSetPlugin");
    if (log) {
      log->Error(CString(std::string(3000, 'y').c_str()));
      log->Warning(L"warn");
    }
#if !defined(_WIN32)
  } else if (service == L"CloseOutput") {
    FillFirstFile(request, 1);
    std::fflush(stdout);
    close(STDOUT_FILENO);
#endif
  }
  return 0;
}

QEL_PLUGIN_EXPORT void QEL_PLUGIN_CALL Release(CString) {}
