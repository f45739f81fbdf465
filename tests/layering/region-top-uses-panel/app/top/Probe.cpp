// A region folder named like the top of the layer: still a region, and one the table must list.
#include "app/panel/RNVPanel.h"
