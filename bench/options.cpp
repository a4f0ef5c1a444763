// Command lines of the benchmark drivers: "--name value" pairs read into the drivers' settings.
#include "options.h"

#include <cstdlib>
#include <sstream>

#include "fail.h"

namespace bench {

namespace {

std::vector<int> parseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::atoi(item.c_str()));
  return out;
}

// Reads a value into its target, as options.h says.
struct Store {
  const char* value;
  void operator()(std::string* s) const { *s = value; }
  void operator()(int* i) const { *i = std::atoi(value); }
  void operator()(size_t* z) const { *z = std::strtoul(value, nullptr, 10); }
  void operator()(double* d) const { *d = std::atof(value); }
  void operator()(std::vector<int>* list) const { *list = parseList(value); }
};

}  // namespace

void parseOptions(int argc, char** argv, std::initializer_list<Option> options) {
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 == argc) fail(name + " needs a value");
    const Option* option = nullptr;
    for (const Option& o : options) {
      if (o.name == name) option = &o;
    }
    if (option == nullptr) fail("unknown option " + name);
    std::visit(Store{argv[i + 1]}, option->target);
  }
}

}  // namespace bench
