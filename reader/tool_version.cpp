/*
 * Holds the version texts, which the build supplies as string-literal macros.
 */
#include "reader/tool_version.h"

const char kToolVersion[] = VELQUIN_VERSION;
const char kToolBuild[] = VELQUIN_BUILD;
