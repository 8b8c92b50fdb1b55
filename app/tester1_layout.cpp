#include "app/tester1_layout.h"

const ui::FormDef& Form1Description() {
  static const ui::FormDef def{};
  return def;
}
