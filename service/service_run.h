// The run of one service: from the caller's values to the service's return
// code, every step written to the program log.
#ifndef QEL_SERVICE_SERVICE_RUN_H_
#define QEL_SERVICE_SERVICE_RUN_H_

#include <qel/cstring.h>
#include <qel/request_interface.h>

#include <vector>

class CLog;

// The program log: made and deleted by the program entry, which points this
// at it for the length of the run; written by the service run.
extern CLog* g_programLog;

// Points the fault report (guard/fault.h) at the program log's set and
// its file in use; called again where the log may have moved on to the next
// file.
void ReportFaultsToProgramLog();

// Runs `serviceName` of the plugin library at `pluginPath` with the
// `parameters` text ("NONE" or empty for none), prints "<returns>=<value>"
// with the response value named by `returns` (control characters as "?"),
// and returns the service's return code: the response's, or what
// RequestService returned when the response tells none (no code, a code
// text without a number, or the request text left unchanged while
// RequestService returned other than 0). When the plugin was never called,
// `callFailure` (if given) receives why, and the request read as the
// response gives the code (0 without a number); else it is emptied.
int RunServicePlugin(const CString& serviceName, const CString& pluginPath, CString parameters,
                     CString returns, CString* callFailure = nullptr);

// Whether `parameters` is a text of items: not empty and not "NONE".
bool HoldsParameters(const CString& parameters);

// One name=value item of a parameters text.
struct ParameterItem {
  CString name;
  CString value;
  bool mismatched = false;  // a quoted value without its closing quote: read as empty
  // The item's text after its "=": up to its blank, past its closing quote,
  // or to the end of the parameters text.
  int valueStart = 0;
  int valueEnd = 0;
};

// The items of `parameters` in the order they are written: names up to their
// "=", values up to the next blank or between double quotes. A mismatched
// item is the last one.
std::vector<ParameterItem> ReadParameterItems(const CString& parameters);

// Stores the name=value items of `parameters` in the request's table and
// returns how many items were read. A value holding blanks is written in
// double quotes.
int updateParametersOnRequestService(CRequestInterface& request, CString parameters);

#endif  // QEL_SERVICE_SERVICE_RUN_H_
