// The caller's texts checked before a run starts. The request text has no
// escape for its separator "@@@": a separator inside the service name, a
// parameter name or a value, or an "@" standing next to a separator, would be
// read back by the plugin as other names and values, and a caller's value
// could then set the request's log settings.
#ifndef QEL_SERVICE_REQUEST_CHECK_H_
#define QEL_SERVICE_REQUEST_CHECK_H_

#include <qel/cstring.h>

#include <vector>

struct RequestCheck {
  // Why the request would not reach the plugin as given, naming the text:
  // "Value of parameter A holds the separator @@@: x@@@B=1". Empty when it
  // would.
  CString rejection;
  // Parameter names holding a blank or a double quote: the parameters text
  // probably did not say what was meant ("A=1 junk B=2" names "junk B").
  std::vector<CString> oddNames;
};

// Checks the request a run of `serviceName` with the `parameters` text
// ("NONE" or empty for none) would send: the log settings, then the caller's
// items, as the run stores them.
RequestCheck CheckRequest(const CString& serviceName, const CString& parameters);

#endif  // QEL_SERVICE_REQUEST_CHECK_H_
