// Where the tests find the source tree and the programs they drive.
// The absolute paths are compiled into chemins.cpp alone: every other file
// then compiles the same in any checkout, and the compiler cache serves it.
#pragma once
#include <string>

namespace solvenar::test::chemins {

// The checkout's root folder (resources/, tests/ ...).
std::string source();
// tests/ in the checkout: the data files of the tests.
std::string donnees_test();
// The built server program.
std::string serveur();
// The built desktop launcher.
std::string bureau();
// The build's folder for screenshots and other leftovers worth a look.
std::string artefacts();

}  // namespace solvenar::test::chemins
