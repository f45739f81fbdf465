#include "data/model/DataModel.h"
