/*
 * Keeps one logind inhibitor for the whole process, acquired before an update and released after
 * it.
 */
#include "app/ctl/session_block.h"

#include "platform/logind_inhibitor.h"

namespace ctl {
namespace {

LogindInhibitor g_inhibitor;

}  // namespace

void BlockSessionEnd() {
    g_inhibitor.Acquire(SystemBusAddress(), kInhibitLimit);
}

void UnblockSessionEnd() {
    g_inhibitor.Release();
}

}  // namespace ctl
