/*
 * Reports each key with the current page version, then queues it for the program thread.
 */
#include "platform/window/input_signals.h"

namespace win {

void InputSignals::push_key(std::int32_t event) {
  if (on_key_pushed) on_key_pushed(event, runtime_.page.version());
  runtime_.keys.push(event);
}

}  // namespace win
