/*
 * Looks a control up by name in the window's description; the first match wins, or nullptr.
 */
#include "ui/form_def.h"

namespace ui {

const ControlDef* FormDef::find(const std::string& controlName) const {
  for (const auto& c : controls) {
    if (c.name == controlName) return &c;
  }
  return nullptr;
}

}  // namespace ui
