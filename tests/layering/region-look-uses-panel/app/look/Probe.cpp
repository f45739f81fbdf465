// A shared look piece that reaches up into the panel.
#include "app/panel/RNVPanel.h"
