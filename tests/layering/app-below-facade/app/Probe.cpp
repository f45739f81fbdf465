#include "crosspromo/core/CVCrossSelling2State.h"
