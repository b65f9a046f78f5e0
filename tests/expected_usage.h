// The program's usage text, byte for byte, as the parser's tests and the
// end-to-end tests expect it.
#ifndef QEL_TESTS_EXPECTED_USAGE_H_
#define QEL_TESTS_EXPECTED_USAGE_H_

inline constexpr char kExpectedProgramUsage[] =
    "Usage: QelRunPluginService [-h] [-w [workingdir]] ServiceNameToCall PluginNameToCall "
    "[parameters] [returns]\n"
    "\n"
    "Options:\n"
    "\t-h\t  display usage help\n"
    "\t-w\t  \n"
    "\t workingdir\t= working directoy\n"
    "\t\t  optional argument (default='./')\n"
    "\n"
    "Arguments:\n"
    "\tServiceNameToCall\t= service name to call\n"
    "\tPluginNameToCall\t= plugin name to use\n"
    "\tparameters\t= parameters of the service\n"
    "\t\t  optional argument (default='NONE')\n"
    "\treturns\t= returns parameters of the service\n"
    "\t\t  optional argument (default='QEL_PLUGIN_RESPONSE_MESSAGE')\n"
    "\n"
    "Copyright (C) 2026 QelRunPluginService authors\n";

#endif  // QEL_TESTS_EXPECTED_USAGE_H_
