// Purchasing: purchase requests and bid evaluation, orders, receipts, invoices and payment requests.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_achats();

}  // namespace solvenar
