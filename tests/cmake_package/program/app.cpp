// Prints what the entry received and the DLL's greeting, and returns the status that
// settings/status.txt holds.
#include <zamrik_onefile.h>

#include <cstdio>
#include <fstream>
#include <string>

extern "C" const char* greeting();

int zamrik_onefile_main(int argc, wchar_t** argv, const wchar_t* library_path) {
  std::wstring folder(library_path);
  folder.resize(folder.rfind(L'\\'));
  std::ifstream file((folder + L"\\settings\\status.txt").c_str());
  int status = -1;
  file >> status;
  std::printf("%s; %d arguments, the last '%ls'\n", greeting(), argc, argv[argc - 1]);
  return status;
}
