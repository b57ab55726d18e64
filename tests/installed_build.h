// `cmake --install` of this build (marl, marl-door, marl-nightly and the rest)
// for the end-to-end tests that run the programs as they are installed. Only
// for the sources of marl_e2e_tests, which know the cmake and the build
// directory (MARL_CMAKE, MARL_BUILD_DIR).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace marl_e2e {

// A fresh install of the build in a world-traversable directory under /tmp,
// removed when the tests end: its prefix, or an empty string when the
// install failed.
inline std::string install_the_build() {
  // Never destroyed, so that the removal at exit still has the names.
  static std::vector<std::string>* const made = new std::vector<std::string>;
  char name[] = "/tmp/marl-e2e-install-XXXXXX";
  if (mkdtemp(name) == nullptr) return "";
  if (made->empty()) {
    std::atexit([] {
      for (const std::string& directory : *made) {
        std::system(("rm -rf '" + directory + "'").c_str());
      }
    });
  }
  made->push_back(name);
  const std::string command = std::string("'") + MARL_CMAKE + "' --install '" +
                              MARL_BUILD_DIR + "' --prefix '" + name +
                              "' > /dev/null";
  if (chmod(name, 0755) != 0 || std::system(command.c_str()) != 0) return "";
  return name;
}

// One install of the build made for all the tests that leave it as it is:
// its prefix, or an empty string when the install failed.
inline const std::string& installed_build() {
  static const std::string prefix = install_the_build();
  return prefix;
}

}  // namespace marl_e2e
