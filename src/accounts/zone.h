// Accounts: users, sign-in, roles and module permissions, user administration.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_comptes();

}  // namespace solvenar
