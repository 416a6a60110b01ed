#pragma once

// This program's version ("1.0") and its build: the day it was configured and the build type
// ("2026-12-18 RelWithDebInfo").
extern const char kToolVersion[];
extern const char kToolBuild[];
