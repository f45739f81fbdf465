#include "data/database/SqliteArgument.h"
