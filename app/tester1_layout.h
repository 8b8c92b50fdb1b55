#pragma once
#include "ui/form_def.h"

// The main window's description: every control of Form1.
const ui::FormDef& Form1Description();
