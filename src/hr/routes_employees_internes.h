// The employee pages are registered by one module, file by file.
#pragma once

namespace solvenar {
class Module;

void enregistrer_routes_employees_fiche(Module& m);      // new and edit pages
void enregistrer_routes_employees_liste(Module& m);      // list, contracts, suspension, deletion
void enregistrer_routes_employees_documents(Module& m);  // documents, photo, reviews, trainings
void enregistrer_routes_employees_enfants(Module& m);    // tracked children
void enregistrer_routes_employees_classeurs(Module& m);  // template, import, export

}  // namespace solvenar
