// The keys exchanged between the host and its plugins.
#ifndef QEL_KEYS_H_
#define QEL_KEYS_H_

// Carried in every request: where and how the host logs, so that a plugin
// can write to the same set of log files (qel::OpenRequestLog, <qel/log.h>).
// The directory is in the program's own Windows form, "..\log\", on every
// platform; the SDK's logger takes it as it is.
inline constexpr wchar_t QEL_PLUGIN_LOGPATHNAME_PARAMETER[] = L"QEL_PLUGIN_LOGPATHNAME_PARAMETER";
inline constexpr wchar_t QEL_PLUGIN_LOGFILENAME_PARAMETER[] = L"QEL_PLUGIN_LOGFILENAME_PARAMETER";
inline constexpr wchar_t QEL_PLUGIN_LOGLEVEL_PARAMETER[] = L"QEL_PLUGIN_LOGLEVEL_PARAMETER";
inline constexpr wchar_t QEL_PLUGIN_LOGSIZE_PARAMETER[] = L"QEL_PLUGIN_LOGSIZE_PARAMETER";
inline constexpr wchar_t QEL_PLUGIN_NBLOGFILE_PARAMETER[] = L"QEL_PLUGIN_NBLOGFILE_PARAMETER";

// Read from every response: the service's return code as decimal text, and
// its message.
inline constexpr wchar_t QEL_PLUGIN_RESPONSE_RETURN_CODE[] = L"QEL_PLUGIN_RESPONSE_RETURN_CODE";
inline constexpr wchar_t QEL_PLUGIN_RESPONSE_MESSAGE[] = L"QEL_PLUGIN_RESPONSE_MESSAGE";

#endif  // QEL_KEYS_H_
