/*
 * Hands out paths fixed at compile time by macros; SOLVENAR_SOURCE_DIR must be a string literal,
 * since "/tests" is joined to it.
 */
#include "chemins.h"

namespace solvenar::test::chemins {

std::string source() {
  return SOLVENAR_SOURCE_DIR;
}
std::string donnees_test() {
  return SOLVENAR_SOURCE_DIR "/tests";
}
std::string serveur() {
  return SOLVENAR_SERVER_BIN;
}
std::string bureau() {
  return SOLVENAR_BUREAU_BIN;
}
std::string artefacts() {
  return SOLVENAR_ARTEFACTS;
}

}  // namespace solvenar::test::chemins
