// The header region, which may not reach up into the panel that holds it.
#include "app/panel/RNVPanel.h"
