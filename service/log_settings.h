// The program's log settings: the program log and the log settings handed to
// every plugin are made from the same constants.
#ifndef QEL_SERVICE_LOG_SETTINGS_H_
#define QEL_SERVICE_LOG_SETTINGS_H_

namespace qel {

inline constexpr wchar_t kLogDirectory[] = L"..\\log\\";  // relative to the executable's folder
inline constexpr wchar_t kLogFileName[] = L"qelRunPluginService.log";
inline constexpr int kLogSizeKB = 3072;
inline constexpr wchar_t kLogName[] = L"qelRunPlugin";
inline constexpr unsigned kLogFileCount = 3;
inline constexpr unsigned kLogLevel = 7;  // every line: ERR, WARNING and DEBUG

}  // namespace qel

#endif  // QEL_SERVICE_LOG_SETTINGS_H_
