// Runs the given actions at once, one thread each, and waits for all. An
// exception in one (a request without an answer) is rethrown once every
// thread has ended, so that it fails the test instead of ending the program.
#pragma once
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace solvenar::test {

inline void simultanement(const std::vector<std::function<void()>>& actions) {
  std::exception_ptr premiere;
  std::mutex garde;
  std::vector<std::thread> fils;
  for (auto& a : actions)
    fils.emplace_back([&a, &premiere, &garde] {
      try {
        a();
      } catch (...) {
        std::lock_guard<std::mutex> l(garde);
        if (!premiere) premiere = std::current_exception();
      }
    });
  for (auto& f : fils) f.join();
  if (premiere) std::rethrow_exception(premiere);
}

// The same action `n` times at once, given its index.
inline void simultanement(int n, const std::function<void(int)>& action) {
  std::vector<std::function<void()>> actions;
  for (int i = 0; i < n; ++i) actions.push_back([&action, i] { action(i); });
  simultanement(actions);
}

}  // namespace solvenar::test
