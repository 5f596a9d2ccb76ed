#include "hr/personnel.h"
#include "hr/routes_employes.h"
#include "leave/conges.h"
