#pragma once

#include "reader/messages.h"

// Something that accepts posted messages (the main dialog). Posting never blocks and never
// waits for the message to be handled.
class IMessageTarget {
  public:
    virtual void PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) = 0;

  protected:
    ~IMessageTarget() = default;
};
