#include "hr/routes_propres.h"
#include "payroll/paie.h"
