#pragma once

// This program's version ("1.0") and its build: the build type and the compiler
// ("RelWithDebInfo GNU 12.2.0").
extern const char kToolVersion[];
extern const char kToolBuild[];
