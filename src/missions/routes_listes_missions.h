// The mission-funder section of the reference lists: its place in the ribbon,
// view and creation kind, its change and delete entries.
#pragma once

namespace solvenar {
class App;
void enregistrer_listes_missions(App& app);
}  // namespace solvenar
