// Files written by cairo's PDF surface for one document, joined into one file. Inside the
// drawing side of the PDF layer only.
#pragma once

#include <string>
#include <vector>

namespace solvenar::pdf::moteur {

// One file of the pages of `fichiers` (each as cairo writes it: one page tree, a catalogue, an
// information dictionary, a cross-reference table): the first `en_tete` pages of the first file,
// then the others taken one from each file in turn, the first file's first. The objects keep
// their bytes, their streams untouched, renumbered one file after the other; the information
// dictionary is the first file's. Throws std::runtime_error on a file not of that form.
std::string joindre(const std::vector<const std::string*>& fichiers, int en_tete);

}  // namespace solvenar::pdf::moteur
