#pragma once

// The steps of an update, in the order an attempt passes them. kNone: a call that only
// looks or closes; kOpen: finding and opening the reader, before the steps that change it.
enum class UpdateStep { kNone, kOpen, kReset, kErase, kWrite, kVerify, kRestart };

// "open", "reset", "erase", "write", "verify" or "restart"; "" for kNone.
const char* StepName(UpdateStep step);
