#include "service/plugin_name_hint.h"

#include "platform/platform.h"

CString AbsolutePluginNameHint(const CString& workingDirectory, const CString& pluginName) {
  if (!qel::platform::IsAbsolutePath(pluginName)) return CString();
  const int folder = qel::platform::FolderPartLength(pluginName);
  return L"the plugin name " + pluginName +
         L" is an absolute path, but the plugin path is the -w value " + workingDirectory +
         L" followed by the name: give the folder with -w (-w " + pluginName.Left(folder) + L" " +
         pluginName.Mid(folder) + L")";
}
