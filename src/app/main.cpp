#include <cstdio>

int main() {
  std::puts("Welcome to Tarvelin");
  return 0;
}
