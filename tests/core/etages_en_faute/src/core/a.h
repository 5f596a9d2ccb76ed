#include "core/ok.h"
#include "hr/personnel.h"
