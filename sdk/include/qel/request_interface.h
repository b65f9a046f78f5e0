// CRequestInterface: a request to a plugin library, and the reading of its
// response.
//
// The request text is the service name, then, when the table holds pairs,
// "@@@" and the pairs, each "key=value", joined by "@@@":
//   Backup@@@Mode=full@@@Target=
// A plugin decodes its request with the text constructor and GetParameter,
// and builds its response with SetServiceName, SetParameter and
// GetRequestText. The host also uses SetLogParameters and CallPlugin.
#ifndef QEL_REQUEST_INTERFACE_H_
#define QEL_REQUEST_INTERFACE_H_

#include <qel/cstring.h>
#include <qel/parameter_list.h>

#include <memory>

class CLog;

class CRequestInterface : public CParameterList {
 public:
  CRequestInterface();
  // Decodes a request or response text: the text before the first "@@@" is
  // the service name, each following "key=value" item a pair. The 101st and
  // later distinct keys are dropped.
  explicit CRequestInterface(const CString& text);
  ~CRequestInterface() override;
  // Neither copied nor moved: a request owns its logger.
  CRequestInterface(const CRequestInterface&) = delete;
  CRequestInterface& operator=(const CRequestInterface&) = delete;

  void SetServiceName(const CString& name) { serviceName = name; }
  const CString& GetServiceName() const { return serviceName; }
  void SetPluginPath(const CString& path) { pluginPath = path; }
  const CString& GetPluginPath() const { return pluginPath; }

  // Each stores its QEL_PLUGIN_LOG* key (numbers in decimal), then answers
  // CheckParameter for it: -1 when the value is empty or the table is full.
  int SetLogPathName(const CString& logPathName);
  int SetLogFileName(const CString& logFileName);
  int SetLogLevel(int logLevel);
  int SetLogSize(int logSize);
  int SetNbLogFile(int nbLogFile);
  // 0 when the key holds a non-empty value, -1 otherwise.
  int CheckParameter(const CString& key) const;
  // Stores the five log settings (directory, file name, level, number of
  // files, size: slots 0 to 4 of a new request) and makes the request's own
  // logger from them. Returns -1 for each setting left empty or not stored,
  // else 0; without memory for the logger the request has none.
  int SetLogParameters(const CString& logPathName, const CString& logFileName,
                       const CString& logName, int logLevel, int logSize, int nbLogFile);

  // The request text; empty, with `error` set to 1, when the service name is
  // empty, else `error` is 0.
  CString GetRequestText(int& error) const;

  // The program's own, not in the SDK's library: a plugin cannot call it.
  // Loads the plugin library, calls Initialize, RequestService and Release,
  // unloads it, and returns what RequestService returned, with the response
  // text in `response`. Without calling anything (and leaving `response`
  // alone) it returns 3 for an empty plugin path, 1 for an empty service
  // name, 2 when the library does not load and 4 when it lacks an entry point.
  int CallPlugin(CString& response);
  // Why the last CallPlugin called no entry point (the loader's own text, or
  // the empty field); empty when it called the plugin, or before any call.
  const CString& GetCallFailure() const { return callFailure; }

 private:
  CString serviceName;
  CString pluginPath;
  CString callFailure;
  std::unique_ptr<CLog> logger;
};

#endif  // QEL_REQUEST_INTERFACE_H_
