#include "detect/every_three_bytes.h"

namespace sqlsift::testing_bytes {

std::string everyThreeBytes() {
  constexpr int k = 256, n = 3;
  std::string out;
  int a[2 * n + 1] = {};
  // The FKM algorithm: the Lyndon words whose length divides n, in order.
  auto db = [&](auto&& self, int t, int p) -> void {
    if (t > n) {
      if (n % p == 0) {
        for (int j = 1; j <= p; ++j) out += static_cast<char>(a[j]);
      }
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int j = a[t - p] + 1; j < k; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  db(db, 1, 1);
  out += out.substr(0, n - 1);  // the sequence is cyclic: its last triples wrap around
  return out;
}

}  // namespace sqlsift::testing_bytes
