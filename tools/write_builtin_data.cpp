// Writes the built-in data text from the layout file.
// Usage: write_builtin_data LAYOUTS OUTPUT   (writes OUTPUT)
//        write_builtin_data --check LAYOUTS OUTPUT   (exit 1 when OUTPUT differs)
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/layout.h"

// Writes the text builtin_data_text_for makes from the layout file to OUTPUT, or with --check
// compares OUTPUT with it byte for byte and exits 1 on a difference. --check is recognised only as
// the first of three arguments. Errors print a message and exit 1; any other argument count exits
// 2.
int main(int argc, char** argv) {
  const bool check = argc == 4 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 3 && !check) {
    std::cerr << "usage: write_builtin_data [--check] LAYOUTS OUTPUT\n";
    return 2;
  }
  const std::string layouts_path = argv[check ? 2 : 1], output_path = argv[check ? 3 : 2];
  try {
    const std::string text = stages::builtin_data_text_for(stages::read_stage_file(layouts_path));
    if (check) {
      // Binary mode avoids line-ending translation. A missing OUTPUT reads as empty, so it fails
      // the comparison unless the text is empty too.
      std::ifstream in(output_path, std::ios::binary);
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() != text) {
        std::cerr << output_path << " is not what " << layouts_path << " gives\n";
        return 1;
      }
      return 0;
    }
    std::ofstream out(output_path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + output_path);
    std::cout << "wrote " << text.size() << " characters to " << output_path << "\n";
  } catch (const std::exception& e) {
    std::cerr << "write_builtin_data: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
