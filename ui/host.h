#pragma once
// One window built from a FormDef by a backend, and the services of its
// window system. The window class looks its controls up by name.
#include <stdexcept>
#include <string>

#include "loop/system.h"
#include "ui/controls.h"
#include "ui/form_def.h"

namespace ui {

class FormHost {
 public:
  virtual ~FormHost() = default;
  virtual loop::System& system() = 0;
  virtual Control* findControl(const std::string& name) = 0;
  virtual void show() = 0;

  template <class T>
  T& get(const std::string& name) {
    T* c = dynamic_cast<T*>(findControl(name));
    if (c == nullptr) throw std::logic_error("window has no control " + name + " of that kind");
    return *c;
  }
};

}  // namespace ui
