// Lets a test plugin read its parameters and leave a trace of its entry
// points for the tests to read.
#ifndef QEL_TESTS_PLUGINS_RECORD_H_
#define QEL_TESTS_PLUGINS_RECORD_H_

#include <qel/cstring.h>

#include <string>

class CRequestInterface;

namespace qel_test {

// The value of the RECORD parameter of a request or response text, as a
// narrow file path; false when the text has none or it does not fit `path`.
bool FindRecordPath(const CString& text, char (&path)[4096]);

// Appends "<label>:<text>" and a newline to the file at `path`. Characters
// from U+0080 on are written as "?": the tests use ASCII texts.
void AppendRecord(const char* path, const char* label, const CString& text);

// The value of `key` in `request` as ASCII text, other characters as "?";
// empty when absent.
std::string Parameter(const CRequestInterface& request, const wchar_t* key);

}  // namespace qel_test

#endif  // QEL_TESTS_PLUGINS_RECORD_H_
