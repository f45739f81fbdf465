#include "player/core/RNVStreamPlayer.h"
#include "tests/support/TempDir.h"
