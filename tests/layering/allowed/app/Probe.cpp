#include "crosspromo/CVCrossSelling2.h"
#include "services/Probe.h"
#include <QWidget>
