// What the files tell about a plugin the program could not call, asked of
// QelCheckPlugin (beside the program) after the plugin is gone: the reader of
// library files and the load model live in that program alone, so a run that
// loads its plugin maps none of them.
#ifndef QEL_SERVICE_LOAD_EXPLANATION_H_
#define QEL_SERVICE_LOAD_EXPLANATION_H_

#include <qel/cstring.h>

namespace qel {
namespace service {

// `failure` (the loader's own text) with the explanation's clauses after
// it, each after "; ". The whole text is printable: a control character of
// a file name (a line break, ESC) is written as \xNN. The explanation is
// bounded in size and time; without it the loader's text stands alone.
CString ExplainCallFailure(const CString& failure, const CString& pluginPath);

// `text` with what is not printable (controls, line separators,
// bidirectional overrides, bytes of no character) written as \xNN, byte by
// byte as platform::Printable writes a path.
CString PrintableText(const CString& text);

}  // namespace service
}  // namespace qel

#endif  // QEL_SERVICE_LOAD_EXPLANATION_H_
