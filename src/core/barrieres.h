// The administrative-platform switch: while it is off, every page of the
// platform answers 404, even to anonymous visitors.
#pragma once
#include <string>

namespace solvenar {
class App;

bool plateforme_administrative_active();
bool _endpoint_appartient_plateforme_administrative(const std::string& endpoint);

// The platform barrier and the template value plateforme_administrative_active.
void installer_barriere_plateforme(App& app);

}  // namespace solvenar
