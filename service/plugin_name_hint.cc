#include "service/plugin_name_hint.h"

#include "platform/files.h"
#include "platform/platform.h"

CString AbsolutePluginNameHint(const CString& workingDirectory, const CString& pluginName) {
  using qel::platform::FileKind;
  using qel::platform::FilePath;
  using qel::platform::KindOfFile;
  // A joined path that names a file failed for another reason, which the
  // load diagnosis tells; a name that is no file (a folder, nothing) would
  // fail from any folder.
  if (!qel::platform::IsAbsolutePath(pluginName) ||
      KindOfFile(FilePath(workingDirectory + pluginName)) != FileKind::kMissing ||
      KindOfFile(FilePath(pluginName)) != FileKind::kFile) {
    return CString();
  }
  const int folder = qel::platform::FolderPartLength(pluginName);
  return L"the plugin name " + pluginName +
         L" is an absolute path, but the plugin path is the -w value " + workingDirectory +
         L" followed by the name: give the folder with -w (-w " + pluginName.Left(folder) + L" " +
         pluginName.Mid(folder) + L")";
}
