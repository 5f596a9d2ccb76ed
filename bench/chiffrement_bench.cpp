// Decrypting encrypted amounts: 100 000 tokens, time per token (goal: under 2 µs).
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/chiffrement.h"

// Encrypts 100 000 amounts under a fresh key, times one decrypting pass, then times a second
// encrypting pass into the same vector.
int main() {
  using namespace solvenar;
  chiffrement::definir_cle(chiffrement::generer_cle());
  std::vector<std::string> jetons;
  for (int i = 0; i < 100000; ++i) jetons.push_back(*chiffrement::encrypt_float(1000.0 + i * 0.5));
  auto t0 = std::chrono::steady_clock::now();
  double somme = 0;
  // The printed sum shows that the values came back: 100 000 × 1000 plus 0.5 × 4 999 950 000 gives
  // 2599975000.0 when each amount survives exactly.
  for (auto& j : jetons) somme += chiffrement::decrypt_float(j);
  auto t1 = std::chrono::steady_clock::now();
  double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
  std::printf("decrypt EncryptedFloat: %zu tokens in %.1f ms, %.3f us/token (checksum %.1f)\n", jetons.size(),
              us / 1000, us / jetons.size(), somme);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 100000; ++i) jetons[i] = *chiffrement::encrypt_float(i * 1.5);
  t1 = std::chrono::steady_clock::now();
  us = std::chrono::duration<double, std::micro>(t1 - t0).count();
  std::printf("encrypt EncryptedFloat: %.3f us/token\n", us / 100000);
}
